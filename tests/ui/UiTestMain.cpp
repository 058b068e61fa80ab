// The window tests drive real widgets on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another, so they need no display.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/FormatSettings.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  corvanta::SetFormatSettings(corvanta::TFormatSettings::Invariant());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
