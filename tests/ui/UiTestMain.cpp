// The widget tests run real widgets on Qt's offscreen platform (a 1920 x 1080
// screen at 96 dpi, see offscreen-screen.json) unless QT_QPA_PLATFORM names
// another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include "UiTestPaths.h"
#include "common/FormatSettings.h"

namespace {

QtMessageHandler QtDefaultHandler = nullptr;

// The offscreen platform says so for each window that asks it to raise itself
// or grab the keyboard; those notices only bury real warnings.
void DropPlatformNotices(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  QtDefaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  QtDefaultHandler = qInstallMessageHandler(DropPlatformNotices);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", corvanta::test::UiTestPlatform());
  }
  QApplication application(argc, argv);
  corvanta::SetFormatSettings(corvanta::TFormatSettings::Invariant());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
