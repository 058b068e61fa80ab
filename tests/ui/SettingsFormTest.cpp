// The settings dialog against real Settings.ini files in a scratch program
// folder, driven as the user drives it: tabs and type lists, OK, Cancel,
// Escape, the "Validation Error" question, switching types, and what the
// file holds afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <map>

#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "framework/CredentialProtection.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/LocalVoltsPriceDataSource.h"
#include "ui/settings/CorvantaSettingsForm.h"
#include "ui/widgets/ButtonList.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/GenericDialog.h"
#include "ui/widgets/MyComboBox.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {
namespace {

// Has no [Publisher] section, so that role shows "Not Configured". Both keys contain the word
// "secret", which the leak checks search for. Several tests edit this text with ReplaceAll, so the
// exact spelling matters, as does "MaxExportPower=5" standing right under "Type=Sigenergy": a
// phrase that no longer matches would leave the settings unchanged.
const char* const FilledSettings =
    "[BatteryManager]\n"
    "Type=StandardBatteryManager\n"
    "NormalReserve=30\n"
    "[PriceDataSource]\n"
    "Type=Amber\n"
    "GetPriceDelay=20\n"
    "APIKey=psk_amber_secret_42\n"
    "SiteID=01HSITE\n"
    "[GenerationEstimator]\n"
    "Type=SolcastPowerEstimator\n"
    "APIKey=solcast_secret_77\n"
    "ResourceID1=aaaa-1111\n"
    "ArrayName1=Roof\n"
    "ResourceID2=bbbb-2222\n"
    "ArrayName2=Shed\n"
    "Percentile=50\n"
    "[UsageEstimator]\n"
    "Type=ManualUsageEstimator\n"
    "Data=0,500|21600,800\n"
    "[BatteryController]\n"
    "Type=Sigenergy\n"
    "MaxExportPower=5\n"
    "Address=127.0.0.1\n"
    "SlaveAddress=0\n";

// Each test gets a new fixture object and so a scratch folder of its own, but the program folder
// and the number format are global to the process. They are therefore set before each test and put
// back after it.
class SettingsFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts, such as "30.0", depend on a '.' as the decimal separator.
    SetFormatSettings(TFormatSettings::Invariant());
    SetProgramFolder(FFolder.Path());
    RegisterComponentClasses();
  }
  // Runs after a failed ASSERT too, and before FFolder is destroyed, so the program folder does
  // not go on naming a scratch folder that is no longer in use. The format is reset because a test
  // may have switched it to a decimal comma.
  void TearDown() override {
    SetProgramFolder("");
    SetFormatSettings(TFormatSettings::Invariant());
  }

  void WriteSettings(const std::string& text) {
    test::WriteWholeFile(FFolder.File("Settings.ini"), text);
  }
  std::string SettingsFile() const { return test::ReadWholeFile(FFolder.File("Settings.ini")); }
  // The file's sections, each a map of its keys.
  std::map<std::string, std::map<std::string, std::string>> Sections() const {
    // Returned by value, so a caller can index it with operator[]. That gives an empty string for
    // a section or key that the file does not have.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section;
    for (const std::string& line : SplitLines(SettingsFile())) {
      // "[BatteryManager]" has 16 characters, so the 14 from index 1 are the name. The size check
      // keeps a bare "[]" from counting as a section.
      if (line.size() > 2 && line.front() == '[') {
        section = line.substr(1, line.size() - 2);
      } else if (const size_t equals = line.find('='); equals != std::string::npos) {
        // Splits at the first '=', so a value may itself contain that character, as a protected
        // key's text might.
        sections[section][line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
    return sections;
  }

  // Opens the dialog as the main window does, with `drive` acting on it
  // once it is up; the dialog's answer.
  static bool RunDialog(std::function<void(TCorvantaSettingsForm&)> drive) {
    // Arranged before the dialog opens, because EditCorvantaConfig does not return until the
    // dialog is closed. `drive` must therefore end by closing the form, with OK, Cancel, Escape or
    // its close box.
    test::WhenModal<TCorvantaSettingsForm>([drive](TCorvantaSettingsForm& form) {
      test::ActivateWindow(&form);
      drive(form);
    });
    return TCorvantaSettingsForm::EditCorvantaConfig(nullptr);
  }
  static QWidget* Panel(const TCorvantaSettingsForm& form, const QString& name) {
    return test::Child(&form, name);
  }
  // The search has two steps because a name can occur on more than one page: the retailer's and
  // the generation estimator's frames both have an "APIKey". `panel` may also name a whole tab,
  // which is how the type lists outside the panels are reached.
  static QWidget* Control(const TCorvantaSettingsForm& form, const QString& panel,
                          const QString& name) {
    return test::Child(Panel(form, panel), name);
  }
  // Chooses `text` in the type list and answers the question about the
  // settings that the change drops with the button named `answer`; the
  // question's text.
  static QString ChooseAndAnswer(QWidget* list, const QString& text, const QString& answer) {
    QString question;
    // The handler has to be in place before the item is chosen, since the question is modal and is
    // answered while ChooseItem is still running. By the time ChooseItem returns, `question` holds
    // the text, or is still empty if no box came up.
    test::WhenModal<QMessageBox>([&](QMessageBox& box) {
      EXPECT_EQ(box.objectName(), "ConfirmClassChange");
      question = box.text();
      QTest::mouseClick(test::Child<QPushButton>(&box, answer), Qt::LeftButton);
    });
    test::ChooseItem(list, text);
    EXPECT_FALSE(question.isEmpty()) << "no question about the dropped settings";
    return question;
  }
  // One notch of the wheel over the middle of `control`, as the mouse sends it.
  static void WheelNotch(QWidget* control, int direction) {
    const QPointF middle = QRectF(control->rect()).center();
    // Qt counts wheel angles in eighths of a degree, so 120 is the 15 degrees of one ordinary
    // notch; a positive value turns the wheel up, away from the user. sendEvent delivers at once
    // and straight to the control, whether it has the focus or not.
    QWheelEvent notch(middle, control->mapToGlobal(middle), QPoint(), QPoint(0, 120 * direction),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &notch);
  }
  static void ClickGenericButton(TGenericDialog& dialog, const QString& caption) {
    for (TAutoSizeButton* button : dialog.ButtonList().Buttons()) {
      if (button->text() == caption) {
        QTest::mouseClick(button, Qt::LeftButton);
        // Leaves right after the click, because the click may close the dialog and the loop should
        // not touch its buttons again.
        return;
      }
    }
    // The test is marked as failed, but the dialog is left unanswered.
    ADD_FAILURE() << "no button " << caption.toStdString();
  }

  test::TTempDirectory FFolder;
  // Must stay below FFolder: members are initialized in the order of declaration, and this one
  // takes its path from the folder. It keeps the user's own configuration folder out of the tests.
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
};

TEST_F(SettingsFormTest, ShowsOneTabPerRoleWithTheRolesClasses) {
  WriteSettings(FilledSettings);
  // Built and filled without the modal loop of RunDialog, so the test can look at the controls
  // directly from its own body.
  TCorvantaSettingsForm form;
  ASSERT_TRUE(form.LoadAndFill());
  EXPECT_EQ(form.windowTitle(), "Configure Corvanta Settings");
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_GE(form.width(), ScalePixels(433));
  EXPECT_GE(form.height(), ScalePixels(421));

  struct TTab {
    QString Name, Caption, Label, List, Panel;
    QStringList Items;
    QString Selected;
  };
  // One row for each page, in the order of the pages, so the page index also selects the row. The
  // items are compared in order, and the lists are expected alphabetically, which puts "Not
  // Configured" before "Solcast Power Estimator" but after "Manual Usage Estimator". An '&' stands
  // before the mnemonic letter.
  const TTab tabs[] = {
      {"BatteryManagerTab",
       "&Battery Manager",
       "T&ype:",
       "BatteryManager",
       "BatteryManagerPanel",
       {"Standard Battery Manager"},
       "Standard Battery Manager"},
      {"BatteryTab",
       "Ba&ttery",
       "B&attery Brand:",
       "Battery",
       "BatteryPanel",
       {"Sigenergy", "Sungrow"},
       "Sigenergy"},
      {"RetailerTab",
       "&Retailer",
       "R&etailer:",
       "Retailer",
       "RetailerPanel",
       {"Amber", "Local Volts"},
       "Amber"},
      {"GenerationTab",
       "&Generation",
       "&Data Source:",
       "GenerationEstimator",
       "GenerationEstimatorPanel",
       {"Not Configured", "Solcast Power Estimator"},
       "Solcast Power Estimator"},
      {"UsageTab",
       "&Usage",
       "&Data Source:",
       "UsageEstimator",
       "UsageEstimatorPanel",
       {"Manual Usage Estimator", "Not Configured"},
       "Manual Usage Estimator"},
      {"PublisherTab",
       "&Publishing",
       "Pub&lish To:",
       "Publisher",
       "PublisherPanel",
       {"MQTT (Home Assistant)", "Not Configured"},
       "Not Configured"},
  };
  auto* pages = test::Child<QTabWidget>(&form, "SettingsPageControl");
  // Fatal, because the loop below uses the page index to read `tabs`.
  ASSERT_EQ(pages->count(), static_cast<int>(std::size(tabs)));
  EXPECT_EQ(pages->currentIndex(), 0) << "the battery manager's tab is in front";
  for (int index = 0; index < pages->count(); ++index) {
    const TTab& tab = tabs[index];
    const std::string what = tab.Name.toStdString();
    EXPECT_EQ(pages->widget(index)->objectName(), tab.Name);
    EXPECT_EQ(pages->tabText(index), tab.Caption) << what;
    auto* list = test::Child<TMyComboBox>(pages->widget(index), tab.List);
    ASSERT_NE(list, nullptr) << what;
    QStringList items;
    for (int item = 0; item < list->count(); ++item) items << list->itemText(item);
    EXPECT_EQ(items, tab.Items) << what;
    EXPECT_EQ(list->currentText(), tab.Selected) << what;
    // The caption is found through its buddy rather than its text. The buddy is what a label's
    // mnemonic focuses, so this also proves that the label is tied to its list.
    QLabel* label = nullptr;
    for (QLabel* candidate : pages->widget(index)->findChildren<QLabel*>()) {
      if (candidate->buddy() == list) label = candidate;
    }
    ASSERT_NE(label, nullptr) << what;
    EXPECT_EQ(label->text(), tab.Label) << what;
    QWidget* panel = test::Child(pages->widget(index), tab.Panel);
    ASSERT_NE(panel, nullptr);
    auto* frame = test::FrameIn(panel);
    ASSERT_NE(frame, nullptr) << what;
    // The frame in the panel must belong to the class selected in the list, or the user would edit
    // the settings of another one.
    EXPECT_EQ(frame->FrameIsForClass()->TypeDescription(), tab.Selected.toStdString());
  }
  // Every tab caption shows in full.
  form.show();
  // tabRect is in the tab bar's own coordinates, so a tab that was scrolled or cut off would reach
  // outside the bar's rectangle.
  QTabBar* tabBar = pages->tabBar();
  for (int index = 0; index < 5; ++index) {
    EXPECT_TRUE(tabBar->rect().contains(tabBar->tabRect(index))) << index;
    EXPECT_GE(tabBar->tabRect(index).width(),
              tabBar->fontMetrics().horizontalAdvance(tabBar->tabText(index)))
        << index;
  }
  EXPECT_LE(tabBar->geometry().right(), pages->width());
  // On every page each control has its full height and lies inside the page.
  for (int index = 0; index < 5; ++index) {
    pages->setCurrentIndex(index);
    // The page that was just brought to the front gets its layout from pending events; sizes read
    // before that could be stale.
    QCoreApplication::processEvents();
    QWidget* page = pages->widget(index);
    for (QWidget* control : page->findChildren<QWidget*>()) {
      // Unnamed controls and those named "qt_..." are Qt's own inner parts, such as the edit
      // inside a spin box, whose sizes are not the form's concern.
      if (control->objectName().isEmpty() || control->objectName().startsWith("qt_") ||
          !control->isVisible() ||
          !(qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractSpinBox*>(control))) {
        continue;
      }
      const std::string what = control->objectName().toStdString();
      EXPECT_GE(control->height(), control->minimumSizeHint().height()) << what << " squashed";
      // The edits sit in a frame inside a panel, and geometry() would be relative to their direct
      // parent. mapTo turns the position into the page's coordinates.
      const QRect inPage(control->mapTo(page, QPoint(0, 0)), control->size());
      EXPECT_TRUE(page->rect().contains(inPage)) << what << " clipped";
    }
  }
  EXPECT_EQ(test::Child<QLineEdit>(Panel(form, "BatteryPanel"), "Address")->text(), "127.0.0.1");
  // The file says 30; this field shows one decimal.
  EXPECT_EQ(test::Child<QLineEdit>(Panel(form, "BatteryManagerPanel"), "NormalReserve")->text(),
            "30.0");
}

TEST_F(SettingsFormTest, OkAndCancelSitAroundTheMiddleBelowThePages) {
  // No file is written first, so this also shows that LoadAndFill succeeds when Settings.ini does
  // not exist.
  TCorvantaSettingsForm form;
  ASSERT_TRUE(form.LoadAndFill());
  auto* ok = test::Child<QPushButton>(&form, "OK");
  auto* cancel = test::Child<QPushButton>(&form, "Cancel");
  auto* pages = test::Child(&form, "SettingsPageControl");
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_TRUE(ok->isDefault());
  // The first pass uses the size the form opens with, the second a larger one, so the buttons must
  // follow a resize and not just start in the right place.
  for (const QSize size : {form.size(), QSize(700, 560)}) {
    form.resize(size);
    form.show();
    // At a scale of 1 and a width of 700, OK starts at 350 - 85 = 265 and Cancel at 350 + 3 = 353.
    EXPECT_EQ(ok->x(), form.width() / 2 - ScalePixels(85));
    EXPECT_EQ(cancel->x(), form.width() / 2 + ScalePixels(3));
    EXPECT_EQ(ok->y(), cancel->y());
    EXPECT_GT(ok->y(), pages->geometry().bottom()) << "below the pages";
    EXPECT_LE(ok->geometry().bottom(), form.height()) << "inside the window";
    EXPECT_GT(pages->width(), form.width() * 9 / 10) << "the pages fill the window's width";
  }
}

TEST_F(SettingsFormTest, OkWritesTheWholeConfigurationWithTheKeysProtected) {
  WriteSettings(FilledSettings);
  const bool saved = RunDialog([](TCorvantaSettingsForm& form) {
    test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(1);
    // One field is edited; the expectations below also cover values nobody touched, since OK
    // writes every role and not just the page in front.
    test::ReplaceText(Control(form, "BatteryPanel", "Address"), "192.168.1.50");
    test::ClickButton(&form, "OK");
  });
  EXPECT_TRUE(saved);
  const std::string file = SettingsFile();
  EXPECT_EQ(file.find("psk_amber_secret_42"), std::string::npos) << "no key in clear";
  EXPECT_EQ(file.find("solcast_secret_77"), std::string::npos) << "no key in clear";
  auto sections = Sections();
  EXPECT_EQ(sections["BatteryController"]["Address"], "192.168.1.50");
  EXPECT_EQ(sections["BatteryController"]["SlaveAddress"], "1") << "0 was shown and saved as 1";
  EXPECT_EQ(sections["BatteryController"]["MaxExportPower"], "5");
  EXPECT_EQ(sections["UsageEstimator"]["Data"], "0,500|21600,800");
  EXPECT_EQ(sections["BatteryManager"]["NormalReserve"], "30");
  for (const char* section : {"PriceDataSource", "GenerationEstimator"}) {
    EXPECT_TRUE(IsProtectedCredential(sections[section]["APIKey"])) << section;
  }
  // The sections in file order, and the keys back as the user typed them.
  size_t previous = 0;
  // Each header must be found at or after the position of the one before it, which fixes the order
  // of the sections.
  for (const char* section : {"[BatteryManager]", "[PriceDataSource]", "[GenerationEstimator]",
                              "[UsageEstimator]", "[BatteryController]"}) {
    const size_t at = file.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GE(at, previous) << section;
    previous = at;
  }
  // A fresh configuration reads the same file, which proves that the protected text can be turned
  // back into the key. The check on the file alone would also pass if the key had been damaged.
  TCorvantaConfig reloaded;
  reloaded.LoadSettings();
  auto* amber = dynamic_cast<TAmberPriceDataSource*>(reloaded.ComponentOf("PriceDataSource"));
  ASSERT_NE(amber, nullptr);
  EXPECT_EQ(amber->APIKey(), "psk_amber_secret_42");
}

TEST_F(SettingsFormTest, CancelAndEscapeWriteNothing) {
  for (const char* way : {"Cancel", "Escape", "close box"}) {
    WriteSettings(FilledSettings);
    const bool saved = RunDialog([way](TCorvantaSettingsForm& form) {
      test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(2);
      // Makes a real change first, so that leaving the dialog has something to discard. The
      // question is answered with "Change", and still the file must not follow.
      ChooseAndAnswer(Control(form, "RetailerTab", "Retailer"), "Local Volts", "Change");
      if (std::string(way) == "Cancel") {
        test::ClickButton(&form, "Cancel");
      } else if (std::string(way) == "Escape") {
        QTest::keyClick(&form, Qt::Key_Escape);
      } else {
        form.close();
      }
    });
    EXPECT_FALSE(saved) << way;
    // Compares the whole text. The file holds its keys in clear and a save would protect them, so
    // even a save without any edit would be noticed here.
    EXPECT_EQ(SettingsFile(), FilledSettings) << way;
  }
  // With no file to begin with, cancelling must not create one.
  std::filesystem::remove(FFolder.File("Settings.ini"));
  EXPECT_FALSE(RunDialog([](TCorvantaSettingsForm& form) { test::ClickButton(&form, "Cancel"); }));
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("Settings.ini")));
}

// An empty IP address on the Battery tab and an empty key on the Retailer
// tab: only the battery is reported, on its own tab, with its edit focused.
TEST_F(SettingsFormTest, ValidationStopsAtTheFirstFailingRoleAndShowsIt) {
  std::string settings = FilledSettings;
  // "SlaveAddress=0" is left alone, because the phrase includes the IP address.
  settings = ReplaceAll(settings, "Address=127.0.0.1", "Address=");
  settings = ReplaceAll(settings, "APIKey=psk_amber_secret_42", "APIKey=");
  WriteSettings(settings);
  bool questionAsked = false;
  const bool saved = RunDialog([&](TCorvantaSettingsForm& form) {
    auto* pages = test::Child<QTabWidget>(&form, "SettingsPageControl");
    // Starts on the usage page, so the battery page can be in front later only if the validation
    // brought it there.
    pages->setCurrentIndex(4);
    QWidget* address = Control(form, "BatteryPanel", "Address");
    // A second modal dialog inside the first: its handler is set up before OK is clicked, and the
    // click returns once the question has been answered.
    test::WhenModal<TGenericDialog>([&](TGenericDialog& dialog) {
      questionAsked = true;
      EXPECT_EQ(dialog.windowTitle(), "Validation Error");
      EXPECT_EQ(dialog.Label()->text(), "Please enter Address");
      EXPECT_GE(dialog.width(), ScalePixels(400));
      // Guards the two index reads below. A fatal failure in a lambda leaves just the lambda, not
      // the test.
      ASSERT_EQ(dialog.ButtonList().Buttons().size(), 2u);
      EXPECT_EQ(dialog.ButtonList().Buttons()[0]->text(), "OK");
      EXPECT_EQ(dialog.ButtonList().Buttons()[1]->text(), "Save Anyway");
      EXPECT_EQ(pages->currentWidget()->objectName(), "BatteryTab");
      EXPECT_EQ(form.focusWidget(), address);
      ClickGenericButton(dialog, "OK");
    });
    test::ClickButton(&form, "OK");
    EXPECT_TRUE(form.isVisible()) << "OK on the question leaves the settings open";
    EXPECT_EQ(form.focusWidget(), address);
    // The settings are still open after the question, so they have to be closed here for RunDialog
    // to return.
    test::ClickButton(&form, "Cancel");
  });
  EXPECT_TRUE(questionAsked);
  EXPECT_FALSE(saved);
  EXPECT_EQ(SettingsFile(), settings);
}

// A value outside its setting's bounds is asked about as a missing one is:
// the prompt names the range, on the setting's own tab with its edit
// focused, and nothing is written.
TEST_F(SettingsFormTest, AValueOutsideItsBoundsIsAskedAboutWithTheRange) {
  // Each row gives one bad value, the page and field it belongs to and the exact prompt. 120 is
  // above an inclusive limit of 100, 0 fails because the rate must be greater than 0, -1 is
  // negative, and 99999 is above the highest port, 65535.
  const struct {
    const char* Tab;
    const char* Panel;
    const char* Field;
    const char* Text;
    const char* Prompt;
  } cases[] = {
      {"BatteryManagerTab", "BatteryManagerPanel", "NormalReserve", "120",
       "Please enter Normal Reserve from 0 to 100 %"},
      {"BatteryManagerTab", "BatteryManagerPanel", "HighPriceExportRate", "0",
       "Please enter High Price Export Rate above 0 kW, up to 500 kW"},
      {"BatteryTab", "BatteryPanel", "MaxExportPower", "-1",
       "Please enter Max Export Power above 0 kW, up to 500 kW"},
      {"BatteryTab", "BatteryPanel", "Address", "127.0.0.1:99999",
       "Please enter Address as a host name or IP address with an optional :port from 1 to 65535 "
       "(an IPv6 address with a port in brackets)"},
  };
  for (const auto& c : cases) {
    // Adds the field's name to a failure message, as the rows share the same lines of code.
    SCOPED_TRACE(c.Field);
    WriteSettings(FilledSettings);
    bool questionAsked = false;
    const bool saved = RunDialog([&](TCorvantaSettingsForm& form) {
      auto* pages = test::Child<QTabWidget>(&form, "SettingsPageControl");
      QWidget* edit = Control(form, c.Panel, c.Field);
      test::ReplaceText(edit, c.Text);
      // The retailer page belongs to none of the rows, so the dialog itself has to move to the
      // page of the failing field.
      pages->setCurrentIndex(2);
      test::WhenModal<TGenericDialog>([&](TGenericDialog& dialog) {
        questionAsked = true;
        EXPECT_EQ(dialog.windowTitle(), "Validation Error");
        EXPECT_EQ(dialog.Label()->text().toStdString(), c.Prompt);
        EXPECT_EQ(pages->currentWidget()->objectName().toStdString(), c.Tab);
        EXPECT_EQ(form.focusWidget(), edit);
        ClickGenericButton(dialog, "OK");
      });
      test::ClickButton(&form, "OK");
      EXPECT_TRUE(form.isVisible());
      test::ClickButton(&form, "Cancel");
    });
    EXPECT_TRUE(questionAsked);
    EXPECT_FALSE(saved);
    EXPECT_EQ(SettingsFile(), FilledSettings);
  }
}

TEST_F(SettingsFormTest, SaveAnywayWritesTheInvalidConfiguration) {
  std::string settings = ReplaceAll(FilledSettings, "Address=127.0.0.1", "Address=");
  WriteSettings(settings);
  const bool saved = RunDialog([&](TCorvantaSettingsForm& form) {
    test::WhenModal<TGenericDialog>(
        [](TGenericDialog& dialog) { ClickGenericButton(dialog, "Save Anyway"); });
    test::ClickButton(&form, "OK");
  });
  // The dialog answers true although validation failed: for the caller, "Save Anyway" is a save
  // like any other.
  EXPECT_TRUE(saved);
  auto sections = Sections();
  EXPECT_EQ(sections["BatteryController"]["Type"], "Sigenergy");
  EXPECT_EQ(sections["BatteryController"]["Address"], "");
  // Skipping the validation must not skip the protection of the keys.
  EXPECT_TRUE(IsProtectedCredential(sections["PriceDataSource"]["APIKey"]));
}

TEST_F(SettingsFormTest, SwitchingToAnotherClassAndBackGivesDefaults) {
  WriteSettings(FilledSettings);
  const bool saved = RunDialog([](TCorvantaSettingsForm& form) {
    test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(2);
    QWidget* list = Control(form, "RetailerTab", "Retailer");
    QWidget* panel = Panel(form, "RetailerPanel");
    EXPECT_EQ(test::Child<QLineEdit>(panel, "SiteID")->text(), "01HSITE");

    ChooseAndAnswer(list, "Local Volts", "Change");
    // The class is checked in three places that must agree after a change: the frame's class, the
    // number of frames in the panel, and the component in the form's configuration.
    EXPECT_EQ(test::FrameIn(panel)->FrameIsForClass(),
              TLocalVoltsPriceDataSource::StaticClassType());
    EXPECT_EQ(test::FramesIn(panel).size(), 1) << "the old frame is gone";
    EXPECT_EQ(form.CorvantaConfig().ComponentOf("PriceDataSource")->TypeStr(), "LocalVolts");

    // Local Volts holds only its defaults: nothing to drop, nothing asked
    // (a question would fail the test).
    test::ChooseItem(list, "Amber");
    EXPECT_EQ(test::FrameIn(panel)->FrameIsForClass(), TAmberPriceDataSource::StaticClassType());
    // The earlier component was dropped on the first change, so returning to Amber creates a new
    // one; "01HSITE" from the file does not come back.
    EXPECT_EQ(test::Child<QLineEdit>(panel, "SiteID")->text(), "") << "defaults, not the file's";
    EXPECT_EQ(test::Child<QLineEdit>(panel, "APIKey")->text(), "");
    test::ClickButton(&form, "Cancel");
  });
  EXPECT_FALSE(saved);
  // Both changes of class took place in the dialog's own configuration, so Cancel leaves the file
  // as it was.
  EXPECT_EQ(SettingsFile(), FilledSettings);
}

// Tab runs from the tab bar through the page's type list and fields, in
// their order, to OK and Cancel, also after another class brought a new
// frame; every caption and tab has its own mnemonic, which focuses its
// control.
TEST_F(SettingsFormTest, TabRunsThroughTheFieldsFirstAndCaptionsHaveMnemonics) {
  WriteSettings(FilledSettings);
  const bool saved = RunDialog([](TCorvantaSettingsForm& form) {
    auto* pages = test::Child<QTabWidget>(&form, "SettingsPageControl");
    pages->setCurrentIndex(1);
    QWidget* panel = Panel(form, "BatteryPanel");
    QWidget* list = Control(form, "BatteryTab", "Battery");
    // Puts the focus on the tab bar, presses Tab the given number of times and notes where the
    // focus lands after each press. Every call starts from the same place, so the chain before and
    // after a change of class can be compared.
    const auto tabChain = [&form, pages](int presses) {
      QStringList names;
      test::MoveFocusTo(pages->tabBar());
      for (int press = 0; press < presses; ++press) {
        // The key goes to the control that has the focus, as a real one would; the form takes it
        // when no control has.
        QTest::keyClick(form.focusWidget() ? form.focusWidget() : &form, Qt::Key_Tab);
        QWidget* focused = form.focusWidget();
        names << (!focused                     ? QString("nothing")
                  : focused == pages->tabBar() ? QString("tab bar")
                                               : focused->objectName());
      }
      return names;
    };
    // Seven presses make the full circle: the list and three fields, then the two buttons, then
    // the tab bar again.
    EXPECT_EQ(tabChain(7), (QStringList{"Battery", "Address", "SlaveAddress", "MaxExportPower",
                                        "OK", "Cancel", "tab bar"}));

    // Each mnemonic once on the page, tabs included; Alt and the letter
    // focus the caption's control.
    QStringList taken;
    // All the tabs' letters are reserved first, because the tabs stay reachable whichever page is
    // in front. Labels on other pages are hidden and may use the same letters, as the two "&Data
    // Source:" captions do.
    for (int tab = 0; tab < pages->count(); ++tab) taken << MnemonicOf(pages->tabText(tab));
    for (QLabel* label : pages->currentWidget()->findChildren<QLabel*>()) {
      // A label without a buddy has no control to focus, so it needs no mnemonic.
      if (!label->buddy() || !label->isVisible()) continue;
      const QString letter = MnemonicOf(label->text());
      EXPECT_FALSE(letter.isEmpty()) << label->text().toStdString();
      EXPECT_FALSE(taken.contains(letter)) << label->text().toStdString();
      taken << letter;
    }
    QLabel* slaveCaption = nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
      if (label->buddy() == test::Child(panel, "SlaveAddress")) slaveCaption = label;
    }
    ASSERT_NE(slaveCaption, nullptr);
    const QString letter = MnemonicOf(slaveCaption->text());
    // Fatal, because the next step reads the first character.
    ASSERT_FALSE(letter.isEmpty());
    QTest::keyClick(&form, letter[0].toLatin1(), Qt::AltModifier);
    // The application's focus widget exists only in an active window, which is why RunDialog
    // activates the form before driving it.
    EXPECT_EQ(QApplication::focusWidget(), test::Child(panel, "SlaveAddress"));

    ChooseAndAnswer(list, "Sungrow", "Change");
    // Sungrow has no export power field, so there are five stops up to Cancel. Qt puts newly
    // created widgets at the end of the focus chain; without an explicit tab order the new frame's
    // fields would come after the buttons.
    EXPECT_EQ(tabChain(5), (QStringList{"Battery", "Address", "SlaveAddress", "OK", "Cancel"}));
    test::ClickButton(&form, "Cancel");
  });
  EXPECT_FALSE(saved);
}

// A notch of the wheel over a list or a spin box that the user has not
// focused changes nothing; once focused, the wheel works as usual.
TEST_F(SettingsFormTest, TheWheelOverAnUnfocusedListOrSpinBoxChangesNothing) {
  WriteSettings(FilledSettings);
  const bool saved = RunDialog([](TCorvantaSettingsForm& form) {
    test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(1);
    auto* list = qobject_cast<TMyComboBox*>(Control(form, "BatteryTab", "Battery"));
    QWidget* panel = Panel(form, "BatteryPanel");
    // Kept to compare the pointer later: the same address means that the frame was not replaced by
    // a new one with similar contents.
    TEditFrame<>* frame = test::FrameIn(panel);
    auto* slaveAddress = test::Child<TSpinEdit>(panel, "SlaveAddress");
    test::ReplaceText(test::Child(panel, "Address"), "10.0.0.9");
    const QString battery = list->currentText();
    // The file's 0 is shown as 1, so this is 1.
    const int unit = slaveAddress->Value();

    // Sigenergy is the first item, so a notch up has nowhere to go in the list; a notch down is
    // the one that would select Sungrow.
    for (int direction : {1, -1}) {
      WheelNotch(list, direction);
      WheelNotch(slaveAddress, direction);
    }
    EXPECT_EQ(list->currentText(), battery);
    EXPECT_EQ(test::FrameIn(panel), frame);
    EXPECT_EQ(slaveAddress->Value(), unit);
    // A change of class would have dropped the typed address along with its frame.
    EXPECT_EQ(test::Child<QLineEdit>(panel, "Address")->text(), "10.0.0.9");
    EXPECT_EQ(form.CorvantaConfig().ComponentOf("BatteryController")->TypeStr(), "Sigenergy");

    // The counterpart to the checks above: the same notch does work with the focus in place, so
    // the earlier ones were not ignored for being malformed.
    test::MoveFocusTo(slaveAddress);
    WheelNotch(slaveAddress, 1);
    EXPECT_EQ(slaveAddress->Value(), unit + 1) << "a focused spin box follows the wheel";
    test::ClickButton(&form, "OK");
  });
  EXPECT_TRUE(saved);
  auto sections = Sections();
  EXPECT_EQ(sections["BatteryController"]["Type"], "Sigenergy");
  EXPECT_EQ(sections["BatteryController"]["Address"], "10.0.0.9");
}

// Choosing another class where settings were typed or loaded asks first,
// naming what would go; keeping the old class keeps its frame, its list
// item and everything typed, which OK then saves.
TEST_F(SettingsFormTest, AChangeOfClassThatDropsSettingsAsksAndKeepingRestoresEverything) {
  WriteSettings(FilledSettings);
  const bool saved = RunDialog([](TCorvantaSettingsForm& form) {
    test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(1);
    auto* list = qobject_cast<TMyComboBox*>(Control(form, "BatteryTab", "Battery"));
    QWidget* panel = Panel(form, "BatteryPanel");
    TEditFrame<>* frame = test::FrameIn(panel);
    // Both edits differ from the file, so restoring the loaded values instead of the typed ones
    // would show up below.
    test::ReplaceText(test::Child(panel, "Address"), "10.0.0.9");
    test::ReplaceText(test::Child(panel, "MaxExportPower"), "4.50");

    // The new class and the two typed settings must be named in the question, so the user can see
    // what "Change" would cost before choosing.
    const QString question = ChooseAndAnswer(list, "Sungrow", "Keep");
    EXPECT_TRUE(question.contains("Sigenergy")) << question.toStdString();
    EXPECT_TRUE(question.contains("Sungrow")) << question.toStdString();
    EXPECT_TRUE(question.contains("Address")) << question.toStdString();
    EXPECT_TRUE(question.contains("Max Export Power")) << question.toStdString();
    EXPECT_EQ(list->currentText(), "Sigenergy");
    // Keeping means that the frame was not touched, rather than rebuilt from the stored settings,
    // which could lose text that had not been taken over yet.
    EXPECT_EQ(test::FrameIn(panel), frame);
    EXPECT_EQ(test::Child<QLineEdit>(panel, "Address")->text(), "10.0.0.9");
    // The text stays exactly as typed, trailing zero included. The file further down has 4.5,
    // because what is saved is the number and not the text.
    EXPECT_EQ(test::Child<QLineEdit>(panel, "MaxExportPower")->text(), "4.50");
    test::ClickButton(&form, "OK");
  });
  EXPECT_TRUE(saved);
  auto sections = Sections();
  EXPECT_EQ(sections["BatteryController"]["Type"], "Sigenergy");
  EXPECT_EQ(sections["BatteryController"]["Address"], "10.0.0.9");
  EXPECT_EQ(sections["BatteryController"]["MaxExportPower"], "4.5");
}

TEST_F(SettingsFormTest, ChoosingTheSameClassKeepsTheFrameAndWhatWasTyped) {
  WriteSettings(FilledSettings);
  const bool saved = RunDialog([](TCorvantaSettingsForm& form) {
    test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(2);
    QWidget* panel = Panel(form, "RetailerPanel");
    TEditFrame<>* frame = test::FrameIn(panel);
    test::ReplaceText(test::Child(panel, "SiteID"), "typed-site");
    // No answer is prepared here: choosing the class that is already selected drops nothing and
    // must not ask.
    test::ChooseItem(Control(form, "RetailerTab", "Retailer"), "Amber");
    EXPECT_EQ(test::FrameIn(panel), frame);
    EXPECT_EQ(test::Child<QLineEdit>(panel, "SiteID")->text(), "typed-site");
    test::ClickButton(&form, "OK");
  });
  EXPECT_TRUE(saved);
  EXPECT_EQ(Sections()["PriceDataSource"]["SiteID"], "typed-site");
}

TEST_F(SettingsFormTest, NotConfiguredShowsAnEmptyFrameAndAlwaysValidates) {
  WriteSettings(FilledSettings);
  const bool saved = RunDialog([](TCorvantaSettingsForm& form) {
    test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(3);
    ChooseAndAnswer(Control(form, "GenerationTab", "GenerationEstimator"), "Not Configured",
                    "Change");
    QWidget* panel = Panel(form, "GenerationEstimatorPanel");
    // The null class has a frame like the others, just without any edits in it.
    ASSERT_NE(test::FrameIn(panel), nullptr);
    EXPECT_TRUE(panel->findChildren<QLineEdit*>().isEmpty());
    // A question would fail the test: none may come up.
    test::ClickButton(&form, "OK");
  });
  EXPECT_TRUE(saved);
  auto sections = Sections();
  // Compares the section as a whole, so a key left over from Solcast, such as APIKey or
  // ResourceID1, would fail the test.
  EXPECT_EQ(sections["GenerationEstimator"],
            (std::map<std::string, std::string>{{"Type", "Null"}}));
}

TEST_F(SettingsFormTest, APercentileBeyondTheRangeIsSavedClamped) {
  WriteSettings(FilledSettings);
  EXPECT_TRUE(RunDialog([](TCorvantaSettingsForm& form) {
    test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(3);
    // 95 is above the limit of 90. Unlike the bounds that the validation asks about, this one is
    // applied without a question, so none is prepared and OK closes the dialog.
    test::ReplaceText(Control(form, "GenerationEstimatorPanel", "Percentile"), "95");
    test::ClickButton(&form, "OK");
  }));
  EXPECT_EQ(Sections()["GenerationEstimator"]["Percentile"], "90");
}

// The Sungrow controller ignores a stored export power (it reads its own
// from the inverter): the dialog shows none and saves what it holds.
TEST_F(SettingsFormTest, SungrowShowsNoExportPowerAndSavesWhatTheControllerHolds) {
  // The replaced phrase spans two lines, so that the type and its export power change together.
  // The address below them stays, as both classes have one.
  std::string settings = ReplaceAll(FilledSettings, "Type=Sigenergy\nMaxExportPower=5",
                                    "Type=Sungrow\nMaxExportPower=7.5");
  WriteSettings(settings);
  EXPECT_TRUE(RunDialog([](TCorvantaSettingsForm& form) {
    EXPECT_EQ(test::Child<TMyComboBox>(&form, "Battery")->currentText(), "Sungrow");
    EXPECT_EQ(Panel(form, "BatteryPanel")->findChild<QWidget*>("MaxExportPower"), nullptr);
    test::ClickButton(&form, "OK");
  }));
  auto sections = Sections();
  EXPECT_EQ(sections["BatteryController"]["Type"], "Sungrow");
  EXPECT_EQ(sections["BatteryController"]["Address"], "127.0.0.1");
  // The 7.5 from the file must not survive the save, since the controller did not take it over
  // when loading.
  EXPECT_EQ(sections["BatteryController"]["MaxExportPower"], "0")
      << "unknown until the inverter tells it";
}

TEST_F(SettingsFormTest, NumbersUseTheRegionalDecimalSeparator) {
  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = ',';
  // Replaces the format chosen by SetUp before the file is read, because both loading and showing
  // numbers depend on it.
  SetFormatSettings(comma);
  WriteSettings(ReplaceAll(FilledSettings, "NormalReserve=30", "NormalReserve=30,5"));
  EXPECT_TRUE(RunDialog([](TCorvantaSettingsForm& form) {
    QWidget* reserve = Control(form, "BatteryManagerPanel", "NormalReserve");
    EXPECT_EQ(qobject_cast<QLineEdit*>(reserve)->text(), "30,5");
    // The file's plain "5" gets this field's two decimals and the user's comma.
    EXPECT_EQ(test::Child<QLineEdit>(Panel(form, "BatteryPanel"), "MaxExportPower")->text(),
              "5,00");
    test::ReplaceText(reserve, "25,5");
    test::ClickButton(&form, "OK");
  }));
  // The dialog speaks the user's form; the file stays '.'-text (the "30,5"
  // above is what earlier versions wrote, and still reads).
  EXPECT_EQ(Sections()["BatteryManager"]["NormalReserve"], "25.5");
}

TEST_F(SettingsFormTest, ApiKeysAreNeverShownInClearInAnyControl) {
  WriteSettings(FilledSettings);
  EXPECT_FALSE(RunDialog([](TCorvantaSettingsForm& form) {
    auto checkNoKeyShown = [&form] {
      for (QLineEdit* edit : form.findChildren<QLineEdit*>()) {
        // The word "secret" is part of both keys, so a control showing just a piece of one is
        // likely to be caught as well. displayText is what the edit paints, which for a password
        // edit is the mask.
        for (const char* key : {"psk_amber_secret_42", "solcast_secret_77", "secret"}) {
          EXPECT_FALSE(edit->displayText().contains(key)) << edit->objectName().toStdString();
        }
        if (edit->objectName() == "APIKey") {
          EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
          EXPECT_FALSE(edit->text().isEmpty()) << "the key is there, masked";
        }
      }
      for (QLabel* label : form.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("secret")) << label->text().toStdString();
      }
    };
    // Runs once before any page is chosen and again after each switch, in case showing a page
    // changes how its edits display. findChildren also returns the controls on hidden pages.
    checkNoKeyShown();
    for (int index = 0; index < 5; ++index) {
      test::Child<QTabWidget>(&form, "SettingsPageControl")->setCurrentIndex(index);
      checkNoKeyShown();
    }
    test::ClickButton(&form, "Cancel");
  }));
}

// A file that is there but cannot be read (here: no file descriptor left)
// is reported, and nothing is shown to be saved over it.
TEST_F(SettingsFormTest, ASettingsFileThatCannotBeReadIsReportedAndNotOverwritten) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime opens a pipe to check each object's type, and
  // takes the missing descriptor for a broken object.
  GTEST_SKIP() << "needs every file descriptor for the sanitizers' own checks";
#endif
  WriteSettings(FilledSettings);
  TCorvantaSettingsForm form;
  // Everything the question needs is loaded before the descriptors run out.
  TGenericDialog warmUp("Text", "Title", 400, {"OK"});
  // Showing a dialog once makes Qt load fonts and other resources that it could not open later,
  // when no descriptor is left.
  warmUp.show();
  QCoreApplication::processEvents();
  warmUp.hide();

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  QString title;
  QString message;
  test::WhenModal<TGenericDialog>([&](TGenericDialog& dialog) {
    // Raises the limit again before anything else, so that answering the question is free to open
    // files.
    setrlimit(RLIMIT_NOFILE, &saved);
    title = dialog.windowTitle();
    message = dialog.Label()->text();
    ClickGenericButton(dialog, "OK");
  });
  // The lowest free descriptor becomes the limit: the next open fails.
  const int next = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(next, 0);
  ::close(next);
  rlimit limited = saved;
  // The limit is one more than the highest descriptor that may be opened. If open returned 12,
  // then 0 to 11 are taken, and a limit of 12 leaves no free number. The descriptors already open
  // keep working.
  limited.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
  const bool loaded = form.LoadAndFill();
  // Repeated outside the handler, which does not run if no question comes up. The file read below
  // and the tests after this one need their descriptors back.
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_FALSE(loaded);
  EXPECT_EQ(title, "Settings Not Read");
  EXPECT_TRUE(message.startsWith("The settings could not be read.")) << message.toStdString();
  EXPECT_EQ(SettingsFile(), FilledSettings);
}

TEST_F(SettingsFormTest, AFailedWriteIsReportedAndTheDialogStaysOpen) {
  // A folder inside the scratch folder, so it can be removed while the fixture's own folder and
  // the configuration home in it remain.
  const std::string folder = FFolder.File("program");
  std::filesystem::create_directory(folder);
  test::WriteWholeFile(folder + "/Settings.ini", FilledSettings);
  // Takes the place of the folder set by SetUp; TearDown clears it again.
  SetProgramFolder(folder);
  QString title;
  QString message;
  const bool saved = RunDialog([&](TCorvantaSettingsForm& form) {
    // The folder goes while the dialog is open: the file cannot be written.
    std::filesystem::remove_all(folder);
    // Answers the error message that OK brings up in place of closing the dialog.
    test::WhenModal<TGenericDialog>([&](TGenericDialog& dialog) {
      title = dialog.windowTitle();
      message = dialog.Label()->text();
      ClickGenericButton(dialog, "OK");
    });
    test::ClickButton(&form, "OK");
    EXPECT_TRUE(form.isVisible()) << "the user's edits are not lost";
    test::ClickButton(&form, "Cancel");
  });
  // The dialog was left with Cancel after the failure, so the caller is not told that anything was
  // saved.
  EXPECT_FALSE(saved);
  EXPECT_EQ(title, "Settings Not Saved");
  EXPECT_TRUE(message.startsWith("The settings could not be saved.")) << message.toStdString();
  EXPECT_FALSE(message.contains("secret")) << "no key in the message";
}

}  // namespace
}  // namespace corvanta
