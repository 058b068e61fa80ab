// The status window as a person uses it: real widgets on the offscreen
// platform, menus opened with keys or picked by their text, the window
// closed with a close event, and the simulated home (a pymodbus inverter and
// the web services on a local HTTPS server) behind the controller.
#include "ui/CorvantaMainForm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HomeSettings.h"
#include "LoopbackPorts.h"
#include "SimulatedHome.h"
#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "app/ValidationFailureText.h"
#include "common/DateUtils.h"
#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "common/InstanceLock.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "runtime/TimeSources.h"
#include "ui/AboutBox.h"
#include "ui/bridge/QtMainThreadBridge.h"

namespace corvanta {
namespace {

using test::MenuAction;

using namespace std::chrono_literals;
using test::TInverterKind;
using test::TSimulatedHome;

// Generous: the sanitizer builds of several developers may share two cores.
// Waits end as soon as what they wait for is there.
constexpr int Patience = 60000;  // ms

using test::ExportPrice;

constexpr int SigenergyModeRegister = 40031;

const QStringList Captions = {
    "Battery Status",   "Current Command", "Export Limit", "State Of Charge", "Current Capacity",
    "Solar Generation", "Inverter Power",  "Grid Power",   "Battery Power",   "Load Power"};

// The item `itemText` of the menu bar's menu `menuText`, found as a person
// finds it: by its caption.
// A controller whose live values the test sets directly.
class TValuesController : public TMainsBatteryController {
 public:
  void GetStateOfCharge() override {}
  using TMainsBatteryController::SetExportLimit;
  using TMainsBatteryController::SetLoadPower;
  using TMainsBatteryController::SetStateOfCharge;
};

class CorvantaMainFormTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramFolder(FFolder.Path()); }
  void TearDown() override {
    FWindow.reset();
    SetProgramFolder("");
  }

  // A simulated home the window's settings point at.
  TSimulatedHome& StartHome(const test::TSimulatedHomeOptions& options) {
    FHomes.push_back(std::make_unique<TSimulatedHome>(options));
    for (const std::string& entry : FHomes.back()->ServiceEnvironment()) {
      const size_t equals = entry.find('=');
      FEnvironment.push_back(std::make_unique<test::TScopedEnvironmentVariable>(
          entry.substr(0, equals), entry.substr(equals + 1)));
    }
    return *FHomes.back();
  }
  void WriteSettings(const std::string& inverterAddress,
                     TInverterKind inverter = TInverterKind::Sigenergy) {
    test::WriteWholeFile(FFolder.File("Settings.ini"),
                         test::HomeSettings(inverterAddress, inverter));
  }

  TCorvantaMainForm& OpenWindow(TSettingsEditor editor = {}, TSessionOptions options = {}) {
    if (!editor) {
      editor = [](QWidget*) {
        ADD_FAILURE() << "the settings dialog was not expected to open";
        return false;
      };
    }
    FWindow = std::make_unique<TCorvantaMainForm>(std::move(editor), options);
    return *FWindow;
  }
  void ShowWindow() {
    FWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
  }

  QTreeWidget& ListView() const {
    auto* list = FWindow->findChild<QTreeWidget*>("ListView");
    EXPECT_NE(list, nullptr);
    return *list;
  }
  QPlainTextEdit& LastUpdate() const {
    auto* text = FWindow->findChild<QPlainTextEdit*>("LastUpdate");
    EXPECT_NE(text, nullptr);
    return *text;
  }
  QStringList Column(int column) const {
    QStringList texts;
    for (int row = 0; row < ListView().topLevelItemCount(); ++row) {
      texts << ListView().topLevelItem(row)->text(column);
    }
    return texts;
  }
  QString Value(TBatteryData row) const {
    QTreeWidgetItem* item = ListView().topLevelItem(row);
    return item ? item->text(1) : QString();
  }
  // Waits, running Qt's loop (and so the queued row updates), until the row
  // shows `wanted`.
  bool WaitForValue(TBatteryData row, const QString& wanted) const {
    return QTest::qWaitFor([&] { return Value(row) == wanted; }, Patience);
  }
  bool WaitForAllValues() const {
    return QTest::qWaitFor([&] { return !Column(1).contains(QString()); }, Patience);
  }

  // Writes of `mode` to the Sigenergy plant's control mode register (5 force
  // export, 2 self consumption) that `home` received.
  static size_t ModeWrites(const TSimulatedHome& home, uint16_t mode) {
    const std::vector<test::TModbusRequest> writes = home.InverterWrites();
    return static_cast<size_t>(
        std::count_if(writes.begin(), writes.end(), [&](const test::TModbusRequest& write) {
          return write.Address == SigenergyModeRegister && write.Values == std::vector{mode};
        }));
  }

  std::string LogText() const { return test::ReadWholeFile(FFolder.File("log.txt")); }
  std::string LastLogLine() const {
    const std::vector<std::string> lines = SplitLines(LogText());
    return lines.empty() ? "" : lines.back();
  }

  test::TTempDirectory FFolder;
  test::TTempDirectory FScratch;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FScratch.File("config")};
  std::vector<std::unique_ptr<TSimulatedHome>> FHomes;
  std::vector<std::unique_ptr<test::TScopedEnvironmentVariable>> FEnvironment;
  TQtMainThreadBridge FBridge;
  // Last, so the components stop before the bridge and the homes go.
  std::unique_ptr<TCorvantaMainForm> FWindow;
};

// The tests that show the window; see tests/CMakeLists.txt for why the
// thread sanitizer build leaves them out.
class ShownCorvantaMainFormTest : public CorvantaMainFormTest {};

TEST_F(CorvantaMainFormTest, AFirstStartInAnEmptyFolderShowsTheRowsEmptyAndWhyNothingRuns) {
  TCorvantaMainForm& window = OpenWindow();
  EXPECT_EQ(window.objectName(), "CorvantaMainForm");
  EXPECT_EQ(window.windowTitle(), "Corvanta");
  EXPECT_EQ(Column(0), Captions);
  EXPECT_EQ(Column(1), QStringList(BatteryDataRowCount, QString()));
  // What to do, and the first setting that stops it.
  ASSERT_NE(window.Session().Config(), nullptr);
  const std::vector<TValidationFailure> failures = window.Session().Config()->ValidationFailures();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(LastUpdate().toPlainText().toStdString(),
            "Invalid Configuration.  Please click on File->Settings to update\n" +
                ValidationFailureText(failures.front()));
  EXPECT_TRUE(DirectoryExists(FFolder.File("Data")));
  EXPECT_FALSE(FileExists(FFolder.File("Settings.ini"))) << "reading never creates the file";
  EXPECT_NE(LogText().find(" Normal Starting Corvanta!"), std::string::npos) << LogText();

  // Nothing was enabled, so nothing comes later either.
  QTest::qWait(200);
  EXPECT_EQ(Column(1), QStringList(BatteryDataRowCount, QString()));

  FWindow.reset();
  EXPECT_NE(LastLogLine().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << LogText();
}

// What the service only prints (a value that did not load) shows in a bar
// above the report, once however often the settings are reloaded, until
// the user dismisses it.
TEST_F(CorvantaMainFormTest, LoadWarningsShowInABarAboveTheReportUntilDismissed) {
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[BatteryManager]\nType=StandardBatteryManager\nNormalReserve=lots\n");
  OpenWindow([](QWidget*) { return true; });
  auto* bar = FWindow->findChild<QWidget*>("WarningsBar");
  auto* warnings = FWindow->findChild<QLabel*>("Warnings");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(warnings, nullptr);
  const std::string expected =
      "Warning: BatteryManager.NormalReserve: 'lots' is not a valid value; 20.0 is used";
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(warnings->text().toStdString(), expected);
  ShowWindow();
  EXPECT_LT(bar->geometry().bottom(), LastUpdate().geometry().top()) << "above the report";

  QAction* settings = MenuAction(*FWindow, "&File", "&Settings");
  ASSERT_NE(settings, nullptr);
  settings->trigger();
  EXPECT_EQ(warnings->text().toStdString(), expected) << "once, after a reload too";

  QTest::mouseClick(FWindow->findChild<QWidget*>("DismissWarnings"), Qt::LeftButton);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_TRUE(warnings->text().isEmpty());
  settings->trigger();
  EXPECT_FALSE(bar->isHidden()) << "a reload into the same file warns again";
}

// The desktop program starts as the service does: a second window on the
// same folder is refused before it writes into the first one's log.
TEST_F(CorvantaMainFormTest, ASecondWindowOnTheSameFolderIsRefused) {
  OpenWindow();
  try {
    TCorvantaMainForm second([](QWidget*) { return false; });
    ADD_FAILURE() << "a second window started on the same folder";
  } catch (const EAlreadyRunning& e) {
    EXPECT_EQ(e.Message(), "Another Corvanta is already running in " + FFolder.Path() + " (pid " +
                               std::to_string(::getpid()) + ")");
  }
  const std::string log = LogText();
  EXPECT_EQ(log.find("Starting Corvanta!"), log.rfind("Starting Corvanta!")) << log;
  FWindow.reset();
  EXPECT_NE(LastLogLine().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << LogText();
}

// The menu items keep their captions and have the usual shortcuts, which
// work from the window.
TEST_F(ShownCorvantaMainFormTest, TheMenuItemsHaveTheUsualShortcuts) {
  int editorRuns = 0;
  OpenWindow([&](QWidget*) {
    ++editorRuns;
    return false;
  });
  ShowWindow();
  const struct {
    const char* Menu;
    const char* Item;
    QKeySequence Shortcut;
  } items[] = {
      {"&File", "&Settings", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
      {"&File", "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"&View", "&History", QKeySequence(Qt::CTRL | Qt::Key_H)},
      {"&Help", "&About", QKeySequence(Qt::Key_F1)},
  };
  for (const auto& item : items) {
    QAction* action = MenuAction(*FWindow, item.Menu, item.Item);
    ASSERT_NE(action, nullptr) << item.Item;
    EXPECT_EQ(action->shortcut(), item.Shortcut) << item.Item;
  }
  FWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
  QTest::keyClick(FWindow.get(), Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(editorRuns, 1) << "Ctrl+, opens the settings";
  QTest::keyClick(FWindow.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !FWindow->isVisible(); }, Patience))
      << "Ctrl+Q closes the window";
}

TEST_F(ShownCorvantaMainFormTest, TheControlsAreAReadOnlyTwoColumnListAndAReadOnlyTextBox) {
  OpenWindow();
  QTreeWidget& list = ListView();
  ASSERT_EQ(list.columnCount(), 2);
  EXPECT_EQ(list.headerItem()->text(0), "Name");
  EXPECT_EQ(list.headerItem()->text(1), "Value");
  const double scale = FWindow->logicalDpiY() / 96.0;
  EXPECT_EQ(list.columnWidth(0), qRound(150 * scale));
  EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_TRUE(LastUpdate().isReadOnly());
  EXPECT_EQ(LastUpdate().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // Double-clicking a value opens no editor.
  ShowWindow();
  QTreeWidgetItem* item = list.topLevelItem(bdStateOfCharge);
  const QPoint valueCell =
      list.visualItemRect(item).topLeft() + QPoint(list.columnWidth(0) + 20, 5);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, valueCell);
  EXPECT_EQ(list.findChild<QLineEdit*>(), nullptr);
  EXPECT_EQ(item->text(1), QString());
}

TEST_F(CorvantaMainFormTest, TheRowsFillInFromTheInverterAndTheDecisionShowsItsReport) {
  const TSimulatedHome& home = StartHome({.CurrentPrice = ExportPrice});
  WriteSettings(home.InverterAddress());
  OpenWindow();
  EXPECT_EQ(LastUpdate().toPlainText(), "") << "a valid configuration shows no complaint";

  ASSERT_TRUE(WaitForValue(bdCurrentCommand, "Force Export")) << Column(1).join('|').toStdString();
  ASSERT_TRUE(WaitForAllValues()) << Column(1).join('|').toStdString();
  EXPECT_TRUE(WaitForValue(bdBatteryStatus, "OK"));
  const QString number = R"(-?\d+\.\d\d)";
  const std::pair<TBatteryData, QString> patterns[] = {
      {bdExportLimit, number + " kW"},
      {bdStateOfCharge, R"(\d+\.\d%)"},
      {bdCurrentCapacity, number + " kWh"},
      {bdSolarGeneration, number + " kW"},
      {bdInverterPower, number + R"( kW( \((Generating|Consuming)\))?)"},
      {bdGridPower, number + R"( kW( \((Importing|Exporting)\))?)"},
      {bdBatteryPower, number + R"( kW( \((Charging|Discharging)\))?)"},
      {bdLoadPower, number + " kW"},
  };
  for (const auto& [row, pattern] : patterns) {
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    EXPECT_TRUE(whole.match(Value(row)).hasMatch())
        << Captions[row].toStdString() << ": " << Value(row).toStdString();
  }
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return LastUpdate().toPlainText().contains("Battery Controller Mode: Force Export"); },
      Patience))
      << LastUpdate().toPlainText().toStdString();
}

// A dry run: the title says so, the decision is made and shown, and not a
// register is written, neither for the decision nor at the exit; saved
// settings reload the components and the dry run goes on.
TEST_F(CorvantaMainFormTest, ADryRunSaysSoInItsTitleDecidesAndWritesNothing) {
  TSimulatedHome& home = StartHome({.CurrentPrice = ExportPrice});
  WriteSettings(home.InverterAddress());
  OpenWindow([](QWidget*) { return true; }, {.DryRun = true});
  EXPECT_EQ(FWindow->windowTitle(), DryRunWindowTitle);
  ASSERT_TRUE(WaitForValue(bdCurrentCommand, "Force Export")) << Column(1).join('|').toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return LastUpdate().toPlainText().contains("Battery Controller Mode: Force Export"); },
      Patience));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return LogText().find(
                   "Dry run: would write 40031 (mode) := 5 (force export) on unit 247") !=
               std::string::npos;
      },
      Patience));

  MenuAction(*FWindow, "&File", "&Settings")->trigger();
  ASSERT_TRUE(WaitForValue(bdCurrentCommand, "Force Export")) << Column(1).join('|').toStdString();
  FWindow.reset();
  EXPECT_TRUE(home.InverterWrites().empty());
  EXPECT_NE(LogText().find("Dry run: would write 40031 (mode) := 2 (self consumption) on unit 247"),
            std::string::npos)
      << "the exit's self consumption";
}

TEST_F(CorvantaMainFormTest, ARealRunsTitleIsTheProgramsName) {
  OpenWindow();
  EXPECT_EQ(FWindow->windowTitle(), MainWindowTitle);
}

struct TFormatCase {
  char DecimalSeparator;
  TBatteryData Row;
  float Value;
  const char* Shown;
};

TEST_F(CorvantaMainFormTest, ValuesShowWithTheirDecimalsAndTheUsersDecimalSeparator) {
  OpenWindow();
  const TFormatCase cases[] = {
      {'.', bdStateOfCharge, 80.26f, "80.3%"}, {'.', bdLoadPower, 1.5f, "1.50 kW"},
      {'.', bdExportLimit, 4.2f, "4.20 kW"},   {',', bdStateOfCharge, 80.26f, "80,3%"},
      {',', bdLoadPower, 1.5f, "1,50 kW"},     {',', bdCurrentCapacity, 0, "0,00 kWh"},
  };
  const TFormatSettings saved = GetFormatSettings();
  for (const TFormatCase& c : cases) {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = c.DecimalSeparator;
    SetFormatSettings(settings);
    TValuesController controller;
    controller.SetStateOfCharge(c.Row == bdStateOfCharge ? c.Value : 0);
    controller.SetLoadPower(c.Row == bdLoadPower ? c.Value : 0);
    controller.SetExportLimit(c.Row == bdExportLimit ? c.Value : 0);
    FWindow->ShowRows(controller, ReadDataRows());
    EXPECT_EQ(Value(c.Row).toStdString(), c.Shown) << Captions[c.Row].toStdString();
  }
  SetFormatSettings(saved);
}

TEST_F(ShownCorvantaMainFormTest, ACancelledSettingsDialogLeavesEverythingRunningAsItWas) {
  const TSimulatedHome& home = StartHome({.CurrentPrice = ExportPrice});
  WriteSettings(home.InverterAddress());
  std::vector<QWidget*> parents;
  OpenWindow([&](QWidget* parent) {
    parents.push_back(parent);
    return false;
  });
  ShowWindow();
  ASSERT_TRUE(WaitForValue(bdCurrentCommand, "Force Export"));
  ASSERT_TRUE(WaitForAllValues());
  const TCorvantaConfig* config = FWindow->Session().Config();
  const TMainsBatteryController* controller = config->MainsBatteryController();
  const QStringList shown = Column(1);
  const std::string settings = test::ReadWholeFile(FFolder.File("Settings.ini"));

  // File > Settings from the keyboard: Alt+F opens the menu, S picks the item.
  QApplication::setActiveWindow(FWindow.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
  QTest::keyClick(FWindow.get(), Qt::Key_F, Qt::AltModifier);
  ASSERT_TRUE(
      QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, Patience));
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_S);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !parents.empty(); }, Patience));

  EXPECT_EQ(parents, std::vector<QWidget*>{FWindow.get()}) << "once, over the window";
  EXPECT_EQ(FWindow->Session().Config(), config);
  EXPECT_EQ(FWindow->Session().Config()->MainsBatteryController(), controller);
  EXPECT_EQ(Column(1), shown) << "no row was emptied";
  EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")), settings);
  EXPECT_EQ(controller->Status(), bcsOK) << "the controller still runs";
}

// A confirmed dialog rebuilds everything from the file it wrote: here the
// new file names another home, so every refilled row comes from the new
// controller.
TEST_F(CorvantaMainFormTest,
       AConfirmedSettingsDialogEmptiesTheRowsAndRefillsThemFromTheNewController) {
  const TSimulatedHome& first = StartHome({.StateOfCharge = 80, .CurrentPrice = ExportPrice});
  const TSimulatedHome& second = StartHome(
      {.Inverter = TInverterKind::Sungrow, .StateOfCharge = 55, .CurrentPrice = ExportPrice});
  WriteSettings(first.InverterAddress());
  OpenWindow([&](QWidget*) {
    WriteSettings(second.InverterAddress(), TInverterKind::Sungrow);
    return true;
  });
  ASSERT_TRUE(WaitForValue(bdStateOfCharge, "80.0%")) << Column(1).join('|').toStdString();
  ASSERT_TRUE(WaitForValue(bdCurrentCommand, "Force Export"));
  ASSERT_FALSE(LastUpdate().toPlainText().isEmpty()) << "the first decision is shown";

  QAction* settings = MenuAction(*FWindow, "&File", "&Settings");
  ASSERT_NE(settings, nullptr);
  settings->trigger();
  // The reload ran inside the click; the new controller's rows come through
  // Qt's loop, which has not run since.
  EXPECT_EQ(Column(0), Captions);
  EXPECT_EQ(Column(1), QStringList(BatteryDataRowCount, QString()));
  EXPECT_EQ(LastUpdate().toPlainText(), "");
  EXPECT_EQ(FWindow->Session().Config()->MainsBatteryController()->TypeStr(), "Sungrow");
  // The first inverter, no longer controlled, was left in self consumption.
  EXPECT_EQ(FWindow->findChild<QLabel*>("SessionNotice")->text(),
            "The new settings name another battery controller; the inverter was returned to self "
            "consumption");
  ASSERT_FALSE(first.InverterWrites().empty());
  EXPECT_EQ(first.InverterWrites().back().Values, std::vector<uint16_t>{2});

  EXPECT_TRUE(WaitForValue(bdStateOfCharge, "55.0%")) << Column(1).join('|').toStdString();
  EXPECT_TRUE(WaitForValue(bdBatteryStatus, "OK"));
  EXPECT_TRUE(WaitForValue(bdCurrentCommand, "Force Export"));
  EXPECT_TRUE(WaitForAllValues());
}

// OK (or "Save Anyway") with settings that do not validate: the inverter is
// returned to self consumption before the old components go, and the window
// says what happened above the report.
TEST_F(CorvantaMainFormTest, ConfirmedSettingsThatDoNotValidateEndTheExportAndSaySo) {
  const TSimulatedHome& home = StartHome({.StateOfCharge = 80, .CurrentPrice = ExportPrice});
  WriteSettings(home.InverterAddress());
  OpenWindow([&](QWidget*) {
    WriteSettings("");
    return true;
  });
  ASSERT_TRUE(WaitForValue(bdCurrentCommand, "Force Export"));
  auto* notice = FWindow->findChild<QLabel*>("SessionNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isHidden());

  QAction* settings = MenuAction(*FWindow, "&File", "&Settings");
  ASSERT_NE(settings, nullptr);
  settings->trigger();
  EXPECT_EQ(notice->text(),
            "Settings not applied: [BatteryController] Address: Please enter Address; the inverter "
            "was returned to self consumption");
  EXPECT_FALSE(notice->isHidden());
  EXPECT_EQ(LastUpdate().toPlainText().toStdString(),
            "Invalid Configuration.  Please click on File->Settings to update\n"
            "[BatteryController] Address: Please enter Address");
  const std::vector<test::TModbusRequest> writes = home.InverterWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().Address, SigenergyModeRegister);
  EXPECT_EQ(writes.back().Values, std::vector<uint16_t>{2});
}

// A problem with the inverter is the report's first line while it lasts.
// The inverter stops answering mid-run: the status says so in words, and the
// live values turn grey with the time they were read; once it answers again
// they are live and black.
TEST_F(CorvantaMainFormTest, AnInverterThatStopsAnsweringGreysTheValuesAndSaysWhyInWords) {
  TSimulatedHome& home = StartHome({.CurrentPrice = ExportPrice});
  WriteSettings(home.InverterAddress());
  OpenWindow();
  ASSERT_TRUE(WaitForAllValues()) << Column(1).join('|').toStdString();
  ASSERT_TRUE(WaitForValue(bdBatteryStatus, "OK")) << Value(bdBatteryStatus).toStdString();
  const TMainsBatteryController& controller =
      *FWindow->Session().Config()->MainsBatteryController();
  QTreeWidgetItem* stateOfCharge = ListView().topLevelItem(bdStateOfCharge);
  const QBrush normal = stateOfCharge->foreground(1);

  home.SetInverterOnline(false);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return Value(bdStateOfCharge).contains("as of") &&
               Value(bdBatteryStatus).contains("cannot reach");
      },
      Patience))
      << Column(1).join('|').toStdString();
  const QString status = Value(bdBatteryStatus);
  EXPECT_EQ(status, "Error: cannot reach the inverter (connection refused)");
  EXPECT_FALSE(status.contains("Exception")) << status.toStdString();
  const QString asOf =
      " (as of " +
      QString::fromStdString(FormatDateTime("hh:nn", LocalTimeOf(controller.LastReadingTime()))) +
      ")";
  const QColor grey = FWindow->palette().color(QPalette::Disabled, QPalette::Text);
  for (TBatteryData row : ReadDataRows()) {
    SCOPED_TRACE(Captions[row].toStdString());
    EXPECT_TRUE(Value(row).endsWith(asOf)) << Value(row).toStdString();
    EXPECT_EQ(ListView().topLevelItem(row)->foreground(1).color(), grey);
  }
  EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d% \(as of \d\d:\d\d\)$)")
                  .match(Value(bdStateOfCharge))
                  .hasMatch())
      << Value(bdStateOfCharge).toStdString();
  EXPECT_NE(ListView().topLevelItem(bdBatteryStatus)->foreground(1).color(), grey)
      << "the status itself is current";

  home.SetInverterOnline(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Value(bdStateOfCharge).contains("as of"); }, Patience))
      << Column(1).join('|').toStdString();
  EXPECT_EQ(stateOfCharge->foreground(1), normal);
}

TEST_F(CorvantaMainFormTest, AControllerProblemIsTheReportsFirstLine) {
  OpenWindow();
  const QString invalid = LastUpdate().toPlainText();
  ASSERT_TRUE(invalid.startsWith("Invalid Configuration.")) << invalid.toStdString();
  const std::string problem =
      "The inverter does not hold the command (register 40031 found 5, expected 2): another "
      "program may be controlling it";
  FWindow->ShowControllerProblem(problem);
  EXPECT_EQ(LastUpdate().toPlainText(), QString::fromStdString(problem) + "\n" + invalid);
  FWindow->ShowControllerProblem("");
  EXPECT_EQ(LastUpdate().toPlainText(), invalid);
}

TEST_F(ShownCorvantaMainFormTest, ResizingStretchesTheListBothWaysAndKeepsTheTextBoxAtTheBottom) {
  OpenWindow();
  ShowWindow();
  QWidget* client = FWindow->centralWidget();
  const double scale = FWindow->logicalDpiY() / 96.0;
  const int margin = qRound(8 * scale);
  // A new window has the charts beside the reference-sized rows; at the
  // reference width they give way.
  auto* charts = FWindow->findChild<QWidget*>("Charts");
  ASSERT_NE(charts, nullptr);
  EXPECT_TRUE(charts->isVisible());
  EXPECT_GE(charts->geometry().left(), qRound(515 * scale));
  EXPECT_EQ(ListView().width(), qRound(499 * scale));
  FWindow->resize(qRound(515 * scale), FWindow->height());
  ASSERT_TRUE(QTest::qWaitFor([&] { return client->width() == qRound(515 * scale); }, Patience));
  EXPECT_FALSE(charts->isVisible());
  // The store says what today holds so far under the "Why" line.
  auto* today = FWindow->findChild<QLabel*>("TodayLine");
  ASSERT_NE(today, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return today->isVisible(); }, Patience));
  EXPECT_EQ(today->text(), "Today: nothing recorded yet");
  QApplication::processEvents();

  const QRect list = ListView().geometry();
  const QRect text = LastUpdate().geometry();
  auto* why = FWindow->findChild<QLabel*>("LastDecisionReason");
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(list.topLeft(), QPoint(margin, margin));
  EXPECT_EQ(list.width(), qRound(499 * scale));
  EXPECT_GE(list.height(), qRound(223 * scale));
  EXPECT_EQ(text.left(), margin);
  EXPECT_EQ(text.width(), qRound(499 * scale));
  EXPECT_EQ(text.height(), qRound(194 * scale));
  // The "Why" line under the text box, and the "Today" line the last thing
  // in the window, under it.
  EXPECT_EQ(why->geometry().top() - text.bottom() - 1, qRound(10 * scale));
  EXPECT_EQ(today->geometry().top() - why->geometry().bottom() - 1, qRound(10 * scale));
  EXPECT_EQ(client->height() - today->geometry().bottom() - 1, margin);
  // Every row is in view without scrolling.
  QTreeWidgetItem* last = ListView().topLevelItem(BatteryDataRowCount - 1);
  EXPECT_LE(ListView().visualItemRect(last).bottom(), ListView().viewport()->height());

  const QSize grown = FWindow->size() + QSize(200, 150);
  FWindow->resize(grown);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ListView().width() == list.width() + 200; }, Patience));
  EXPECT_EQ(ListView().geometry(), list.adjusted(0, 0, 200, 150));
  EXPECT_EQ(LastUpdate().geometry(), text.adjusted(0, 150, 200, 150));
  EXPECT_EQ(client->height() - today->geometry().bottom() - 1, margin);

  FWindow->resize(grown - QSize(300, 250));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ListView().width() == list.width() - 100; }, Patience));
  EXPECT_EQ(ListView().height(), list.height() - 100);
  EXPECT_EQ(LastUpdate().geometry(), text.adjusted(0, -100, -100, -100));
}

TEST_F(ShownCorvantaMainFormTest, HelpAboutShowsTheProductVersionAndQtAndOkClosesIt) {
  OpenWindow();
  ShowWindow();
  QAction* about = MenuAction(*FWindow, "&Help", "&About");
  ASSERT_NE(about, nullptr);
  QStringList texts;
  bool closed = false;
  // The box runs modally inside the click; the check runs from its loop.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) {
      ADD_FAILURE() << "no modal About box";
      return;
    }
    for (QLabel* label : box->findChildren<QLabel*>()) texts << label->text();
    QPushButton* ok = nullptr;
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
      if (button->text().remove('&') == "OK") ok = button;
    }
    if (!ok) {
      ADD_FAILURE() << "no OK button";
      return;
    }
    QTest::mouseClick(ok, Qt::LeftButton);
    closed = !box->isVisible();
  });
  about->trigger();
  EXPECT_TRUE(closed);
  const QString all = texts.join('\n');
  EXPECT_TRUE(texts.contains("Corvanta")) << all.toStdString();
  EXPECT_TRUE(texts.contains(QString("Version ") + CORVANTA_VERSION)) << all.toStdString();
  EXPECT_TRUE(all.contains(qVersion())) << all.toStdString();
  EXPECT_TRUE(all.contains("man corvanta")) << all.toStdString();
  EXPECT_FALSE(all.contains("example.org")) << "no placeholder address: " << all.toStdString();
  EXPECT_FALSE(all.contains("href")) << "no link without a real address: " << all.toStdString();
}

// Exit from the menu, or the window's close box, while the inverter is in the
// middle of a slow answer or cannot be reached: the program's loop ends and
// the components stop in order, without hanging.
struct TStopCase {
  const char* Name;
  bool FromMenu;
  bool InverterUnreachable;
};

void PrintTo(const TStopCase& c, std::ostream* out) { *out << c.Name; }

class ShownCorvantaMainFormStopTest : public CorvantaMainFormTest,
                                      public ::testing::WithParamInterface<TStopCase> {};

TEST_P(ShownCorvantaMainFormStopTest, TheProgramShutsDownInOrderWithoutHanging) {
  const TStopCase& c = GetParam();
  TSimulatedHome& home = StartHome({.CurrentPrice = ExportPrice});
  test::TUnansweredListener unanswered;
  WriteSettings(c.InverterUnreachable ? "127.0.0.1:" + std::to_string(unanswered.Port())
                                      : home.InverterAddress());
  OpenWindow();
  ShowWindow();
  if (c.InverterUnreachable) {
    // The worker is in its first cycle, waiting for a connection.
    ASSERT_TRUE(WaitForValue(bdBatteryStatus, "Initialising"))
        << Value(bdBatteryStatus).toStdString();
  } else {
    ASSERT_TRUE(WaitForValue(bdBatteryStatus, "OK"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ModeWrites(home, 5) >= 1; }, Patience));
    // Every answer now comes late; once a request has arrived the worker is
    // waiting in the middle of its cycle.
    home.SetInverterAnswerDelay(800ms);
    const size_t requested = home.InverterRequests().size();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return home.InverterRequests().size() > requested; }, Patience));
  }

  // Bounded, so a hang fails the test instead of stopping the suite.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
  watchdog.start(Patience);
  QTimer::singleShot(0, FWindow.get(), [&] {
    if (c.FromMenu) {
      MenuAction(*FWindow, "&File", "E&xit")->trigger();
    } else {
      FWindow->close();
    }
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(QApplication::exec(), 0) << "the loop ends when the window closes";
  watchdog.stop();
  EXPECT_FALSE(FWindow->isVisible());
  FWindow.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 30s);

  const std::string log = LogText();
  EXPECT_NE(LastLogLine().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Critical"), std::string::npos) << log;
  // The forced export does not outlive the program: self consumption is the
  // last thing the inverter was told, or the exit says it could not be.
  if (c.InverterUnreachable) {
    EXPECT_NE(log.find("Exit: self consumption could not be written within 5 s"), std::string::npos)
        << log;
  } else {
    const std::vector<test::TModbusRequest> writes = home.InverterWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().Address, SigenergyModeRegister);
    EXPECT_EQ(writes.back().Values, std::vector<uint16_t>{2});
    EXPECT_NE(log.find("Exit: the inverter was returned to self consumption"), std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, ShownCorvantaMainFormStopTest,
                         ::testing::Values(TStopCase{"ExitMidCycle", true, false},
                                           TStopCase{"CloseMidCycle", false, false},
                                           TStopCase{"ExitUnreachable", true, true},
                                           TStopCase{"CloseUnreachable", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvanta
