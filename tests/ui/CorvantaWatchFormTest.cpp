// The status window as a view of a program that runs elsewhere: real widgets
// on the offscreen platform, fed through the real status socket of a
// program in control in a scratch folder (the desktop window in control, on
// the simulated home, or a socket that publishes a line the test wrote).
#include "ui/CorvantaWatchForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "HomeSettings.h"
#include "SimulatedHome.h"
#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "app/StatusSocket.h"
#include "app/ValidationFailureText.h"
#include "common/DateUtils.h"
#include "common/ProgramFolders.h"
#include "runtime/TimeSources.h"
#include "ui/CloseEveryWindow.h"
#include "ui/CorvantaMainForm.h"
#include "ui/DecisionCharts.h"
#include "ui/bridge/QtMainThreadBridge.h"
#include "ui/settings/CorvantaSettingsForm.h"
#include "ui/widgets/GenericDialog.h"
#include "ui/widgets/TimeChart.h"

namespace corvanta {
namespace {

using test::MenuAction;

using namespace std::chrono_literals;
using test::TSimulatedHome;

// Generous: the sanitizer builds of several developers may share two cores.
constexpr int Patience = 60000;  // ms

QStringList Values(const QWidget& window) {
  const auto* list = window.findChild<QTreeWidget*>("ListView");
  QStringList values;
  for (int row = 0; list && row < list->topLevelItemCount(); ++row) {
    values << list->topLevelItem(row)->text(1);
  }
  return values;
}
bool Greyed(const QWidget& window, TBatteryData row) {
  const QTreeWidgetItem* item = window.findChild<QTreeWidget*>("ListView")->topLevelItem(row);
  return item->foreground(1).color() == window.palette().color(QPalette::Disabled, QPalette::Text);
}
QString Report(const QWidget& window) {
  return window.findChild<QPlainTextEdit*>("LastUpdate")->toPlainText();
}
QString Why(const QWidget& window) {
  return window.findChild<QLabel*>("LastDecisionReason")->text();
}
const QLabel& Line(const QWidget& window, const char* name) {
  return *window.findChild<QLabel*>(name);
}
const TTimeChart& Chart(const QWidget& window, const char* name) {
  return *window.findChild<TTimeChart*>(name);
}

class CorvantaWatchFormTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramFolder(FFolder.Path()); }
  void TearDown() override {
    FWatch.reset();
    FControl.reset();
    SetProgramFolder("");
  }

  std::string SocketPath() const { return FFolder.File(StatusSocketFileName); }

  TSimulatedHome& StartHome(const test::TSimulatedHomeOptions& options) {
    FHome = std::make_unique<TSimulatedHome>(options);
    for (const std::string& entry : FHome->ServiceEnvironment()) {
      const size_t equals = entry.find('=');
      FEnvironment.push_back(std::make_unique<test::TScopedEnvironmentVariable>(
          entry.substr(0, equals), entry.substr(equals + 1)));
    }
    return *FHome;
  }
  // The desktop window in control of the folder, answering on its socket.
  TCorvantaMainForm& StartControlling(TSessionOptions options = {}) {
    FControl = std::make_unique<TCorvantaMainForm>(
        [](QWidget*) {
          ADD_FAILURE() << "the settings dialog of the window in control was not expected";
          return false;
        },
        options);
    return *FControl;
  }
  TCorvantaWatchForm& Watch() {
    FWatch = std::make_unique<TCorvantaWatchForm>(SocketPath(), 100ms);
    return *FWatch;
  }

  test::TTempDirectory FFolder;
  test::TTempDirectory FScratch;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FScratch.File("config")};
  std::unique_ptr<TSimulatedHome> FHome;
  std::vector<std::unique_ptr<test::TScopedEnvironmentVariable>> FEnvironment;
  TQtMainThreadBridge FBridge;
  // Last, so they stop before the bridge and the home go.
  std::unique_ptr<TCorvantaMainForm> FControl;
  std::unique_ptr<TCorvantaWatchForm> FWatch;
};

// The window in control and the one that watches it, side by side: the same
// rows, report, Why line and plan; the watcher talks to no inverter.
TEST_F(CorvantaWatchFormTest, TheWatchingWindowShowsWhatTheProgramInControlShows) {
  const TSimulatedHome& home = StartHome({.CurrentPrice = test::ExportPrice});
  test::WriteWholeFile(FFolder.File("Settings.ini"), test::HomeSettings(home.InverterAddress()));
  const TCorvantaMainForm& control = StartControlling();
  const TCorvantaWatchForm& watch = Watch();
  EXPECT_EQ(watch.objectName(), "CorvantaWatchForm");
  EXPECT_EQ(watch.windowTitle(), WatchWindowTitle);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return Report(control).contains("Battery Controller Mode: Force Export") &&
               !Values(control).contains(QString()) && Chart(control, "PlanChart").Content().Marker;
      },
      Patience))
      << Values(control).join('|').toStdString();

  // Readings come every few seconds; both windows show each one.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return Values(watch) == Values(control) && Report(watch) == Report(control) &&
               Why(watch) == Why(control) && Chart(watch, "PlanChart").Content().Marker;
      },
      Patience))
      << Values(watch).join('|').toStdString() << "\n"
      << Values(control).join('|').toStdString() << "\n"
      << Report(watch).toStdString() << "\n"
      << Why(watch).toStdString();
  EXPECT_TRUE(Why(watch).startsWith("Why: ")) << Why(watch).toStdString();
  EXPECT_TRUE(Line(watch, "ConnectionLine").isHidden());
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    EXPECT_FALSE(Greyed(watch, static_cast<TBatteryData>(row))) << row;
  }

  // The plan as the program in control drew it at its decision.
  const TTimeChartContent& watched = Chart(watch, "PlanChart").Content();
  const TTimeChartContent& drawn = Chart(control, "PlanChart").Content();
  ASSERT_EQ(watched.Series.size(), drawn.Series.size());
  for (size_t k = 0; k < drawn.Series.size(); ++k) {
    SCOPED_TRACE(drawn.Series[k].Name.toStdString());
    EXPECT_EQ(watched.Series[k].Name, drawn.Series[k].Name);
    ASSERT_EQ(watched.Series[k].Samples.size(), drawn.Series[k].Samples.size());
    for (size_t s = 0; s < drawn.Series[k].Samples.size(); ++s) {
      EXPECT_NEAR(watched.Series[k].Samples[s].Start, drawn.Series[k].Samples[s].Start, OneSecond);
      EXPECT_NEAR(watched.Series[k].Samples[s].Value, drawn.Series[k].Samples[s].Value, 0.001);
    }
  }
  ASSERT_EQ(watched.Levels.size(), drawn.Levels.size());
  for (size_t k = 0; k < drawn.Levels.size(); ++k) {
    EXPECT_EQ(watched.Levels[k].Name, drawn.Levels[k].Name);
  }
  EXPECT_EQ(watched.Marker->Caption, drawn.Marker->Caption);

  // The history strip from the answers: the readings and the export.
  EXPECT_FALSE(watch.History().StateOfCharge().empty());
  ASSERT_FALSE(watch.History().Commands().empty());
  EXPECT_EQ(watch.History().Commands().back().Command.Mode, bmForceExport);

  // Only the program in control ever talked to the inverter.
  EXPECT_EQ(test::ModbusConnections(home.InverterRequests()), 1u);
}

// The program stops: the window says so above the report, greys what it
// showed and keeps trying; the program comes back: it shows it again. The
// title follows the watched program's dry run.
TEST_F(CorvantaWatchFormTest, WhenTheProgramStopsTheWindowSaysSoAndFollowsItWhenItComesBack) {
  StartControlling({.DryRun = true});
  const TCorvantaWatchForm& watch = Watch();
  const std::vector<TValidationFailure> failures =
      FControl->Session().Config()->ValidationFailures();
  ASSERT_FALSE(failures.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Report(watch).isEmpty(); }, Patience));
  QStringList expected = {
      "Invalid Configuration.  The service stays idle until these settings are mended:"};
  for (const TValidationFailure& failure : failures) {
    expected << QString::fromStdString(ValidationFailureText(failure));
  }
  const std::string report = expected.join('\n').toStdString() + "\n";
  EXPECT_EQ(Report(watch).toStdString(), report);
  EXPECT_EQ(watch.windowTitle(), DryRunWatchWindowTitle);
  EXPECT_EQ(Chart(watch, "PlanChart").Content().EmptyText, InvalidSettingsPlanText);
  EXPECT_TRUE(Line(watch, "ConnectionLine").isHidden());
  EXPECT_FALSE(Greyed(watch, bdStateOfCharge));

  FControl.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Line(watch, "ConnectionLine").isHidden(); }, Patience));
  EXPECT_EQ(Line(watch, "ConnectionLine").text(), "The service has stopped; reconnecting\u2026");
  EXPECT_TRUE(Greyed(watch, bdStateOfCharge));
  EXPECT_EQ(Report(watch).toStdString(), report) << "the last report stays";

  StartControlling();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Line(watch, "ConnectionLine").isHidden(); }, Patience));
  EXPECT_TRUE(QTest::qWaitFor([&] { return watch.windowTitle() == WatchWindowTitle; }, Patience))
      << watch.windowTitle().toStdString();
  EXPECT_FALSE(Greyed(watch, bdStateOfCharge));
}

// What the program in control says besides, from an answer the test wrote:
// stale values greyed with the time they were read, its problem as the
// report's first line, its notice above the report, its Today line under
// the Why line.
TEST_F(CorvantaWatchFormTest, StaleValuesAProblemAndANoticeShowAsTheProgramInControlShowsThem) {
  const TDateTime read = EncodeDateTime(2024, 6, 3, 9, 52, 0);
  nlohmann::json rows = nlohmann::json::array();
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    const auto data = static_cast<TBatteryData>(row);
    const bool live = data != bdBatteryStatus && data != bdCurrentCommand;
    rows.push_back({{"caption", StatusRowCaption(data)},
                    {"text", "value " + std::to_string(row)},
                    {"stale", live}});
  }
  const nlohmann::json answer = {
      {"version", "0.1.0"},
      {"dryRun", false},
      {"rows", rows},
      {"battery",
       {{"status", "Error"},
        {"stateOfCharge", 61.5},
        {"capacity", 6.2},
        {"lastReading", StatusTimeText(read)},
        {"stale", true}}},
      {"command",
       {{"mode", "Self Consumption"}, {"rate", 5}, {"since", StatusTimeText(read - OneHour)}}},
      {"decision",
       {{"report",
         {"Last Update: 03/06/2024 09:51:00", "Battery Controller Mode: Self Consumption"}},
        {"why", "Why: failsafe, no inverter reading since 09:52:00 \u2192 Self Consumption"}}},
      {"guard", "no inverter reading since 09:52:00"},
      {"problem", "The inverter does not hold the command"},
      {"notice", "Settings applied"},
      {"today", "Today: exported 3.2 kWh, earned $0.84 (forced export 1.1 kWh, $0.52)"},
      {"plan", nullptr}};
  TStatusSocket socket(SocketPath(), answer.dump());
  const TCorvantaWatchForm& watch = Watch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Report(watch).isEmpty(); }, Patience));

  const QString asOf = " (" + QString::fromStdString(ReadingAsOfText(read)) + ")";
  EXPECT_EQ(Values(watch)[bdBatteryStatus], "value 0");
  EXPECT_FALSE(Greyed(watch, bdBatteryStatus));
  EXPECT_EQ(Values(watch)[bdStateOfCharge], "value 3" + asOf);
  EXPECT_TRUE(Greyed(watch, bdStateOfCharge));
  EXPECT_EQ(Report(watch).toStdString(),
            "The inverter does not hold the command\n"
            "Last Update: 03/06/2024 09:51:00\n"
            "Battery Controller Mode: Self Consumption\n");
  EXPECT_EQ(Why(watch),
            "Why: failsafe, no inverter reading since 09:52:00 \u2192 Self Consumption");
  EXPECT_EQ(Line(watch, "SessionNotice").text(), "Settings applied");
  EXPECT_FALSE(Line(watch, "SessionNotice").isHidden());
  EXPECT_EQ(Line(watch, "TodayLine").text(),
            "Today: exported 3.2 kWh, earned $0.84 (forced export 1.1 kWh, $0.52)");
  EXPECT_FALSE(Line(watch, "TodayLine").isHidden());
  EXPECT_EQ(Chart(watch, "PlanChart").Content().EmptyText, NoPricesText);
  // No reading of a stale battery enters the history; the command does,
  // from when it came into force.
  EXPECT_TRUE(watch.History().StateOfCharge().empty());
  ASSERT_EQ(watch.History().Commands().size(), 1u);
  EXPECT_NEAR(watch.History().Commands()[0].Time, UTCToLocal(read - OneHour), OneSecond);
}

TEST(ConnectionLineTextTest, EachStateSaysWhatIsWrongAndWhatToDo) {
  const std::string path = "/var/lib/corvanta/corvanta.sock";
  const struct {
    TWatchStatus Status;
    bool AnsweredBefore;
    QString Line;
  } cases[] = {
      {{TWatchState::Connected, ""}, true, ""},
      {{TWatchState::NotRunning, ""}, true, "The service has stopped; reconnecting\u2026"},
      {{TWatchState::NotRunning, ""},
       false,
       "The service is not running (nothing answers on /var/lib/corvanta/corvanta.sock); "
       "waiting for it to start\u2026"},
      {{TWatchState::Refused, "corvanta"},
       false,
       "You may not watch the service: only the group corvanta may read its status "
       "(/var/lib/corvanta/corvanta.sock). Join it with: sudo adduser $USER corvanta, then log "
       "in again"},
      {{TWatchState::Refused, ""},
       false,
       "You may not watch the service: its status (/var/lib/corvanta/corvanta.sock) is not "
       "open to you"},
      {{TWatchState::Failed, "the program answered: too many clients"},
       true,
       "Cannot watch the service: the program answered: too many clients; trying again\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionLineText(c.Status, c.AnsweredBefore, path), c.Line);
  }
}

// File > Settings shows the watched folder's settings, every control
// disabled, with how to change them, and writes nothing.
TEST_F(CorvantaWatchFormTest, ShownTheSettingsAreReadOnlyAndSayHowToChangeThem) {
  const std::string settings = test::HomeSettings("192.0.2.10:1502");
  test::WriteWholeFile(FFolder.File("Settings.ini"), settings);
  TCorvantaWatchForm& watch = Watch();
  watch.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&watch));
  bool checked = false;
  test::WhenModal<TCorvantaSettingsForm>([&](TCorvantaSettingsForm& form) {
    checked = true;
    EXPECT_EQ(form.windowTitle(), "Corvanta Settings (read only)");
    EXPECT_TRUE(test::Child<QPushButton>(&form, "OK")->isHidden());
    auto* close = test::Child<QPushButton>(&form, "Cancel");
    EXPECT_EQ(close->text(), "Close");
    EXPECT_EQ(test::Child<QLabel>(&form, "HowToChange")->text(),
              SettingsChangeAdvice(ProgramFolderName()));
    EXPECT_FALSE(test::Child(&form, "Battery")->isEnabled());
    auto* address = test::Child<QLineEdit>(test::Child(&form, "BatteryPanel"), "Address");
    EXPECT_EQ(address->text(), "192.0.2.10:1502");
    EXPECT_FALSE(address->isEnabled());
    QTest::mouseClick(close, Qt::LeftButton);
  });
  MenuAction(watch, "&File", "&Settings")->trigger();
  EXPECT_TRUE(checked);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")), settings);
}

// Settings that are not there or cannot be read (as here a file that is a
// loop of links, which root cannot read either): a message says why, with
// how to change them, and no dialog opens.
TEST_F(CorvantaWatchFormTest, SettingsThatCannotBeReadAreToldInsteadOfShown) {
  TCorvantaWatchForm& watch = Watch();
  const std::string file = FFolder.File("Settings.ini");
  const struct {
    const char* Name;
    std::function<void()> Make;
    std::string Why;
  } cases[] = {
      {"missing", [] {}, file + " does not exist"},
      {"unreadable", [&] { std::filesystem::create_symlink(file, file); },
       "Cannot read file \"" + file + "\": Too many levels of symbolic links"},
      {"a folder",
       [&] {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       file + " is not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Make();
    QString told;
    test::WhenModal<TGenericDialog>([&](TGenericDialog& dialog) {
      told = dialog.Label()->text();
      dialog.done(0);
    });
    MenuAction(watch, "&File", "&Settings")->trigger();
    // The dialog shows each CR LF as a line end.
    EXPECT_EQ(told.toStdString(), "The settings could not be read.\n\n" + c.Why + "\n\n" +
                                      SettingsChangeAdvice(ProgramFolderName()).toStdString());
  }
}

// A stop signal's work: the dialogs over each other, then the window under
// them, whatever kind each is.
TEST_F(CorvantaWatchFormTest, ShownEveryDialogAndWindowClosesForAStop) {
  TCorvantaWatchForm& watch = Watch();
  watch.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&watch));
  std::vector<std::string> ended;
  // The About box from the menu, a message box over it, then the stop.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [] { CloseEveryWindow(); });
      QMessageBox::critical(QApplication::activeModalWidget(), "Corvanta", "over the About box");
      ended.push_back("message box");
    });
    MenuAction(watch, "&Help", "&About")->trigger();
    ended.push_back("About box");
  });
  // Bounded, so a dialog that stays open fails the test instead of hanging it.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
  watchdog.start(Patience);
  EXPECT_EQ(QApplication::exec(), 0) << "the loop ends once the last window closes";
  watchdog.stop();
  EXPECT_EQ(ended, (std::vector<std::string>{"message box", "About box"}));
  EXPECT_FALSE(watch.isVisible());
}

}  // namespace
}  // namespace corvanta
