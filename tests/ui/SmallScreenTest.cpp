// The windows on a small screen: 1280 x 800 at a scale factor of 2, which
// leaves 640 x 400 logical pixels. Every window opens inside the screen's
// available area, title bar and all. The test `ui.small-screen` runs these
// on that screen (offscreen-small-screen.json with QT_SCALE_FACTOR=2); on
// the tests' usual screen they are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "common/ProgramFolders.h"
#include "ui/AboutBox.h"
#include "ui/CorvantaMainForm.h"
#include "ui/frames/ManualUsageEstimatorForm.h"
#include "ui/settings/CorvantaSettingsForm.h"

namespace corvanta {
namespace {

class SmallScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->availableGeometry().size() != QSize(640, 400)) {
      GTEST_SKIP() << "needs the small screen of the test ui.small-screen";
    }
    SetProgramFolder(FFolder.Path());
    RegisterComponentClasses();
  }
  void TearDown() override { SetProgramFolder(""); }

  // The window's frame, placed and sized, lies inside the available area.
  static void ExpectInsideTheScreen(const QWidget& window) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.objectName().toStdString() << " at " << window.frameGeometry().x() << ","
        << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x"
        << window.frameGeometry().height() << " on " << area.width() << "x" << area.height();
  }

  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
};

TEST_F(SmallScreenTest, TheMainWindowFitsTheScreen) {
  TCorvantaMainForm window([](QWidget*) { return false; }, {});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ExpectInsideTheScreen(window);
  EXPECT_GE(window.width(), window.minimumSizeHint().width());
}

TEST_F(SmallScreenTest, TheSettingsDialogFitsTheScreen) {
  bool shown = false;
  test::WhenModal<TCorvantaSettingsForm>([&](TCorvantaSettingsForm& form) {
    shown = true;
    ExpectInsideTheScreen(form);
    form.reject();
  });
  TCorvantaSettingsForm::EditCorvantaConfig(nullptr);
  EXPECT_TRUE(shown);
}

TEST_F(SmallScreenTest, TheUsageEditorFitsTheScreen) {
  TManualUsageEstimatorForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ExpectInsideTheScreen(form);
}

TEST_F(SmallScreenTest, TheAboutBoxFitsTheScreen) {
  TAboutBox about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  ExpectInsideTheScreen(about);
}

}  // namespace
}  // namespace corvanta
