// The widget tests run real widgets on Qt's offscreen platform (a 1920 x 1080
// screen at 96 dpi, see offscreen-screen.json) unless QT_QPA_PLATFORM names
// another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include "common/FormatSettings.h"

namespace {

QtMessageHandler QtDefaultHandler = nullptr;

// The offscreen platform cannot raise windows and says so at every show of a
// value window; other messages pass on.
void QuietOffscreenRaise(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  if (message == QLatin1String("This plugin does not support raise()")) return;
  QtDefaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  QtDefaultHandler = qInstallMessageHandler(QuietOffscreenRaise);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", CORVANTA_UI_TEST_PLATFORM);
  }
  QApplication application(argc, argv);
  corvanta::SetFormatSettings(corvanta::TFormatSettings::Invariant());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
