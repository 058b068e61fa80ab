// The History window and the history strip as the store feeds them: real
// widgets on the offscreen platform over a real History.db in a scratch
// folder, read off the GUI thread and handed back through the bridge.
#include "ui/HistoryWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HistoryRows.h"
#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "app/ServiceCommandLine.h"
#include "app/StatusSocket.h"
#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "runtime/TimeSources.h"
#include "ui/CorvantaMainForm.h"
#include "ui/CorvantaWatchForm.h"
#include "ui/bridge/QtMainThreadBridge.h"

namespace corvanta {
namespace {

using test::MenuAction;

constexpr int Patience = 60000;  // ms

QStringList TableRow(const THistoryWindow& window, int row) {
  const auto* table = window.findChild<QTableWidget*>("HistoryTable");
  QStringList cells;
  for (int column = 0; column < table->columnCount(); ++column) {
    cells << (table->item(row, column) ? table->item(row, column)->text() : QString());
  }
  return cells;
}

int TableRows(const THistoryWindow& window) {
  return window.findChild<QTableWidget*>("HistoryTable")->rowCount();
}

const TBarChart& Chart(const THistoryWindow& window) {
  return *window.findChild<TBarChart*>("HistoryChart");
}

QString Summary(const THistoryWindow& window) {
  return window.findChild<QLabel*>("HistorySummary")->text();
}

std::string Label(int daysAgo) { return DayLabel(DateOf(LocalNow()) - daysAgo); }

bool Loaded(const THistoryWindow& window) {
  return QTest::qWaitFor([&] { return !window.Loading(); }, Patience);
}

class HistoryWindowTest : public testing::Test {
 protected:
  std::string Path() const { return FFolder.File(HistoryFileName); }

  // Three days ago from 10:00: two hours of 3 kW exported at a final
  // 20 c/kWh, forced in the second; forty days ago an hour of 2 kW at 50.
  // And the last five hours until an hour ago: the state of charge rising
  // from 40 % a point a minute, nothing exported, a forced export from two
  // hours ago.
  void WriteHistory() {
    THistoryStore store(Path());
    const int64_t ten = LocalDayStartUTC(DateOf(LocalNow()) - 3) + 10 * 3600;
    for (const TMinuteReading& row : test::MinuteRows(ten, 120, {.GridExport = 3, .Count = 12})) {
      store.Record(row);
    }
    store.Record(TPriceRecord{ten, ten + 7200, 20, true, "Test"});
    store.Record(TDecisionRecord{.Time = ten + 3600, .Mode = "Force Export", .Rate = 3});
    store.Record(TDecisionRecord{.Time = ten + 7200, .Mode = "Self Consumption"});
    const int64_t older = LocalDayStartUTC(DateOf(LocalNow()) - 40) + 10 * 3600;
    for (const TMinuteReading& row : test::MinuteRows(older, 60, {.GridExport = 2, .Count = 12})) {
      store.Record(row);
    }
    store.Record(TPriceRecord{older, older + 3600, 50, true, "Test"});
    const int64_t now = DateTimeToUnixTime(UTCNow());
    const int64_t recent = now - now % 60 - 6 * 3600;
    for (int minute = 0; minute < StripMinutes; ++minute) {
      store.Record(TMinuteReading{
          .MinuteStart = recent + 60 * minute, .StateOfCharge = 40.0 + minute, .Count = 12});
    }
    store.Record(TDecisionRecord{.Time = now - 2 * 3600, .Mode = "Force Export", .Rate = 5});
  }
  static constexpr int StripMinutes = 300;

  // A window over the store, shown and read.
  THistoryWindow& OpenWindow() {
    FWindow = std::make_unique<THistoryWindow>(Path());
    FWindow->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    EXPECT_TRUE(Loaded(*FWindow));
    return *FWindow;
  }

  test::TScopedTimeZone FZone{"Australia/Brisbane"};
  test::TTempDirectory FFolder;
  TQtMainThreadBridge FBridge;
  std::unique_ptr<THistoryWindow> FWindow;
};

TEST_F(HistoryWindowTest, TheDaysShowInTheChartAndTheTableAndTheChoiceOfNinetyAddsTheOlderOnes) {
  WriteHistory();
  THistoryWindow& window = OpenWindow();
  EXPECT_EQ(window.windowTitle(), "Corvanta History");
  EXPECT_EQ(window.Days(), ShortHistoryDays);
  ASSERT_EQ(TableRows(window), 14);
  // The newest first; a day is its whole local day, so 22 hours are unknown.
  EXPECT_EQ(TableRow(window, 0)[0].toStdString(), Label(0));
  EXPECT_EQ(TableRow(window, 3), (QStringList{QString::fromStdString(Label(3)), "6.00", "0.00",
                                              "1.20", "3.00", "0.60", "1320", "0.00"}));
  // The chart the oldest first: earned on the left axis, exported on the right.
  const TBarChartContent& chart = Chart(window).Content();
  EXPECT_TRUE(chart.EmptyText.isEmpty());
  ASSERT_EQ(chart.Categories.size(), 14u);
  EXPECT_EQ(chart.Categories[10].toStdString(), Label(3).substr(5));
  ASSERT_EQ(chart.Series.size(), 2u);
  EXPECT_NEAR(chart.Series[0].Values[10], 1.20, 1e-9);
  EXPECT_NEAR(chart.Series[1].Values[10], 6.0, 1e-9);
  EXPECT_EQ(chart.Series[1].Axis, TChartAxisSide::Right);
  EXPECT_TRUE(Summary(window).startsWith(
      "Last 14 days: exported 6.0 kWh, earned $1.20 (forced export 3.0 kWh, $0.60)"))
      << Summary(window).toStdString();

  auto* period = window.findChild<QComboBox*>("PeriodBox");
  period->setFocus();
  QTest::keyClick(period, Qt::Key_Down);
  EXPECT_EQ(window.Days(), LongHistoryDays);
  ASSERT_TRUE(Loaded(window));
  ASSERT_EQ(TableRows(window), 90);
  EXPECT_EQ(TableRow(window, 40), (QStringList{QString::fromStdString(Label(40)), "2.00", "0.00",
                                               "1.00", "0.00", "0.00", "1380", "0.00"}));
  EXPECT_EQ(Chart(window).Content().Categories.size(), 90u);
  EXPECT_TRUE(Summary(window).startsWith(
      "Last 90 days: exported 8.0 kWh, earned $2.20 (forced export 3.0 kWh, $0.60)"))
      << Summary(window).toStdString();

  QTest::keyClick(period, Qt::Key_Up);
  ASSERT_TRUE(Loaded(window));
  EXPECT_EQ(TableRows(window), 14);
}

// The CSV is the history command's, day for day, with '.' decimals under a
// decimal-comma locale, while the table shows the user's own form.
TEST_F(HistoryWindowTest, ExportCsvWritesWhatTheHistoryCommandPrintsWhateverTheLocale) {
  const test::TScopedLocale german("de_DE.UTF-8");
  if (!german.Installed()) GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  WriteHistory();
  THistoryWindow& window = OpenWindow();
  EXPECT_EQ(TableRow(window, 3)[1], "6,00");
  QString suggested;
  const std::string csv = FFolder.File("history.csv");
  window.SetFileChooser([&](QWidget*, const QString& name) {
    suggested = name;
    return QString::fromStdString(csv);
  });
  auto* button = window.findChild<QPushButton*>("ExportButton");
  ASSERT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(suggested.endsWith(QString::fromStdString("corvanta-history-" + Label(0) + ".csv")))
      << suggested.toStdString();
  const std::vector<std::string> written = SplitLines(test::ReadWholeFile(csv));
  ASSERT_EQ(written.size(), 15u);
  EXPECT_EQ(written[11], Label(3) + ",6.000,0.000,1.20,3.000,0.60,1320,0.000");

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(ServiceCommandLine().Run({"--dir", FFolder.Path(), "history", "--csv"}, in, out, err),
            0)
      << err.str();
  SetProgramFolder("");
  const std::vector<std::string> printed = SplitLines(out.str());
  ASSERT_EQ(printed.size(), written.size());
  // Today's line goes on while the two read it; the days before are done.
  EXPECT_EQ(std::vector(printed.begin(), printed.end() - 1),
            std::vector(written.begin(), written.end() - 1));

  // No file chosen: nothing written.
  std::filesystem::remove(csv);
  window.SetFileChooser([](QWidget*, const QString&) { return QString(); });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(FileExists(csv));
}

struct TEmptyCase {
  const char* Name;
  bool MakeStore;
};

class EmptyHistoryWindowTest : public HistoryWindowTest,
                               public testing::WithParamInterface<TEmptyCase> {};

TEST_P(EmptyHistoryWindowTest, SaysNoHistoryInPlaceOfAnEmptyChart) {
  if (GetParam().MakeStore) THistoryStore(Path()).Close();
  ASSERT_EQ(FileExists(Path()), GetParam().MakeStore);
  THistoryWindow& window = OpenWindow();
  EXPECT_EQ(Chart(window).Content().EmptyText, NoHistoryText);
  EXPECT_TRUE(window.findChild<QTableWidget*>("HistoryTable")->isHidden());
  EXPECT_FALSE(window.findChild<QPushButton*>("ExportButton")->isEnabled());
  EXPECT_TRUE(Summary(window).isEmpty());
  EXPECT_FALSE(window.ExportCsv());
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyHistoryWindowTest,
                         testing::Values(TEmptyCase{"NoFile", false},
                                         TEmptyCase{"NothingRecorded", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The window in control starts its strip with the store's last 48 hours,
// before any reading (here none comes: the settings do not validate).
TEST_F(HistoryWindowTest, TheStripOfANewWindowInControlHoldsWhatTheStoreKept) {
  WriteHistory();
  const test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", FFolder.File("config"));
  SetProgramFolder(FFolder.Path());
  {
    TCorvantaMainForm window([](QWidget*) { return false; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.LoadingStoredHistory(); }, Patience));
    const auto& readings = window.History().StateOfCharge();
    ASSERT_EQ(readings.size(), static_cast<size_t>(StripMinutes));
    EXPECT_FLOAT_EQ(readings.front().StateOfCharge, 40);
    EXPECT_FLOAT_EQ(readings.back().StateOfCharge, 40 + StripMinutes - 1);
    EXPECT_NEAR(readings.back().Time, LocalNow() - OneHour - 30 * OneSecond, OneMinute);
    const auto& commands = window.History().Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().Command.Mode, bmForceExport);
    EXPECT_FLOAT_EQ(commands.back().Command.Rate, 5);
    EXPECT_NEAR(commands.back().Time, LocalNow() - 2 * OneHour, OneMinute);
    // Three days ago is older than the strip.
    EXPECT_GT(window.History().FirstTime(0), LocalNow() - 2.01);
  }
  SetProgramFolder("");
}

// The window that watches a program reads that program's folder: View >
// History and, once it connects, the strip.
TEST_F(HistoryWindowTest, TheWatchingWindowReadsTheWatchedFoldersStore) {
  WriteHistory();
  const test::TTempDirectory elsewhere;
  SetProgramFolder(elsewhere.Path());
  {
    const std::string socketPath = FFolder.File(StatusSocketFileName);
    TStatusSocket socket(socketPath, R"({"version":"0.1.0","rows":[]})");
    TCorvantaWatchForm watch(socketPath, std::chrono::milliseconds(100));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return watch.History().StateOfCharge().size() == StripMinutes; }, Patience));

    QAction* history = MenuAction(watch, "&View", "&History");
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    history->trigger();
    auto* window = watch.findChild<THistoryWindow*>("HistoryWindow");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Loaded(*window));
    ASSERT_EQ(TableRows(*window), 14);
    EXPECT_EQ(TableRow(*window, 3)[1], "6.00");
    // Asked again, the same window comes to the front.
    history->trigger();
    EXPECT_EQ(watch.findChildren<QWidget*>("HistoryWindow").size(), 1);
  }
  SetProgramFolder("");
}

}  // namespace
}  // namespace corvanta
