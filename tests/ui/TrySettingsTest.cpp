// The History window's "Try Settings" panel as a person uses it: real
// widgets on the offscreen platform over recorded days in a scratch
// History.db, a setting typed into the manager's frame, Replay and Cancel
// clicked, the replay's thread handing its progress and result back
// through the bridge.
#include "ui/TrySettingsPanel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DialogTestSupport.h"
#include "HistoryRows.h"
#include "RecordedDays.h"
#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "history/EnergyLedger.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "runtime/TimeSources.h"
#include "ui/CorvantaMainForm.h"
#include "ui/HistoryWindow.h"
#include "ui/bridge/QtMainThreadBridge.h"

namespace corvanta {
namespace {

using test::Child;
using test::ClickButton;

constexpr int Patience = 120000;  // ms: a replay under a sanitizer is slow

// A plain 10 c/kWh day with 50 c/kWh from 17:00 to 19:00.
double EveningPeak(TDateTime local) {
  const double hour = TimeOf(local) * 24;
  return hour >= 17 && hour < 19 ? 50 : 10;
}

std::string SettingsText(float minSellPrice) { return test::StandardManagerSettings(minSellPrice); }

std::string Money(double cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%s$%.2f", cents < 0 ? "-" : "", std::abs(cents) / 100);
  return text;
}

TDateTime Today() { return DateOf(LocalNow()); }

class TrySettingsTest : public testing::Test {
 protected:
  void SetUp() override { RegisterComponentClasses(); }

  std::string Path() const { return FFolder.File(HistoryFileName); }

  // `days` days up to yesterday as the service records them, its
  // decisions made with a floor of 60 c; the days before and today hold
  // nothing.
  void WriteDays(int days = 3) {
    test::WriteRecordedDays(
        Path(), Today() - days, days,
        {.StateOfCharge = 90, .LoadKW = 0.2, .Price = EveningPeak, .Settings = SettingsText(60)});
  }

  // The window over the store, shown and read, its settings in force those
  // of `source` (none: none handed over).
  THistoryWindow& OpenWindow(std::optional<std::string> source) {
    FWindow = std::make_unique<THistoryWindow>(Path());
    // Deleted by the test, never by closing.
    FWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    if (source) FWindow->SetSettingsSource([source] { return source; });
    FWindow->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !FWindow->Loading(); }, Patience));
    return *FWindow;
  }

  // Opens the panel with its button.
  TTrySettingsPanel& OpenPanel(THistoryWindow& window) {
    ClickButton(&window, "TrySettingsButton");
    return window.TryPanel();
  }

  bool ReplayEnded(const TTrySettingsPanel& panel) {
    return QTest::qWaitFor([&] { return !panel.Replaying(); }, Patience);
  }

  QString Label(const char* name) const { return Child<QLabel>(FWindow.get(), name)->text(); }

  test::TScopedTimeZone FZone{"Australia/Brisbane"};
  test::TTempDirectory FFolder;
  TQtMainThreadBridge FBridge;
  std::unique_ptr<THistoryWindow> FWindow;
};

// A floor lowered from 60 c to 20 c exports in the 50 c evenings: the
// chart's tried bars and the totals are what ReplayDays makes of the same
// days and settings.
TEST_F(TrySettingsTest, ALowerFloorReplayedShowsWhatTheReplayGivesBesideWhatWasEarned) {
  WriteDays();
  THistoryWindow& window = OpenWindow(SettingsText(60));
  TTrySettingsPanel& panel = OpenPanel(window);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_TRUE(Child<QTableWidget>(&window, "HistoryTable")->isHidden());
  auto* floor = Child<QLineEdit>(&panel, "NormalMinSellPrice");
  EXPECT_EQ(floor->text(), "60.0");
  test::ReplaceText(floor, "20");
  ClickButton(&panel, "ReplayButton");
  EXPECT_TRUE(panel.Replaying());
  EXPECT_FALSE(Child<QPushButton>(&panel, "ReplayButton")->isEnabled());
  ASSERT_TRUE(ReplayEnded(panel));

  THistoryReader reader(Path());
  const TReplayResult expected = ReplayDays(reader, {.FirstDay = Today() - 13,
                                                     .LastDay = Today(),
                                                     .CurrentSettings = SettingsText(60),
                                                     .TriedSettings = SettingsText(20)});
  ASSERT_EQ(expected.Days.size(), 14u);
  double tried = 0;
  double actual = 0;
  double current = 0;
  double plain = 0;
  for (const TReplayDay& day : expected.Days) {
    tried += day.TriedSettings.EarnedCents;
    actual += day.Actual.EarnedCents;
    current += day.CurrentSettings.EarnedCents;
    plain += day.SelfConsumption.EarnedCents;
  }
  // The lower floor sells the evenings the higher one kept.
  ASSERT_GT(tried, current + 100);
  EXPECT_EQ(Label("ReplayTotals").toStdString(),
            "Tried settings: earned " + Money(tried) + " (actual " + Money(actual) +
                ", current settings " + Money(current) + ", self consumption " + Money(plain) +
                ") over 14 days");
  EXPECT_TRUE(panel.StatusText().startsWith("Replayed 14 days.\nBattery model: 10.0 kWh"))
      << panel.StatusText().toStdString();

  const TBarChartContent& chart = window.findChild<TBarChart*>("HistoryChart")->Content();
  ASSERT_EQ(chart.Series.size(), 3u);
  EXPECT_EQ(chart.Series[0].Name, "Earned ($)");
  EXPECT_EQ(chart.Series[1].Name, "Tried settings ($)");
  EXPECT_EQ(chart.Series[1].Axis, TChartAxisSide::Left);
  EXPECT_EQ(chart.Series[2].Name, "Exported (kWh)");
  ASSERT_EQ(chart.Series[1].Values.size(), 14u);
  for (size_t c = 0; c < 14; ++c) {
    EXPECT_EQ(chart.Categories[c].toStdString(), DayLabel(expected.Days[c].Day).substr(5));
    EXPECT_NEAR(chart.Series[1].Values[c], expected.Days[c].TriedSettings.EarnedCents / 100, 1e-9)
        << c;
    EXPECT_NEAR(chart.Series[0].Values[c], window.Figures()[c].Figures.EarnedCents / 100, 1e-9);
  }
  EXPECT_GT(chart.Series[1].Values[12], chart.Series[0].Values[12]);

  // The ten empty days before the recorded ones as one line, today on its own.
  EXPECT_EQ(Label("ReplayGaps").toStdString(),
            "Left out:\n" + DayLabel(Today() - 13) + " to " + DayLabel(Today() - 4) +
                ": no readings were recorded\n" + DayLabel(Today()) +
                ": no readings were recorded");

  // Another choice of days drops the result.
  window.SetDays(LongHistoryDays);
  EXPECT_FALSE(window.ReplayResult().has_value());
  EXPECT_TRUE(Child<QLabel>(&window, "ReplayTotals")->isHidden());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Loading(); }, Patience));
  EXPECT_EQ(window.findChild<TBarChart*>("HistoryChart")->Content().Series.size(), 2u);
}

struct TStartCase {
  const char* Name;
  // The settings handed to the window; none: the window has only the store.
  std::optional<float> HandedOver;
  const char* Shown;
};

class TrySettingsStartTest : public TrySettingsTest,
                             public testing::WithParamInterface<TStartCase> {};

// The panel starts from the settings handed over, and without them from
// those of the last decision recorded (a window that watches the service).
TEST_P(TrySettingsStartTest, ThePanelStartsFromTheSettingsInForce) {
  WriteDays();
  const TStartCase& c = GetParam();
  THistoryWindow& window =
      OpenWindow(c.HandedOver ? std::optional(SettingsText(*c.HandedOver)) : std::nullopt);
  TTrySettingsPanel& panel = OpenPanel(window);
  auto* floor = Child<QLineEdit>(&panel, "NormalMinSellPrice");
  EXPECT_EQ(floor->text(), c.Shown);
  // Changed, then the button brings the settings in force back.
  test::ReplaceText(floor, "33");
  EXPECT_NE(panel.TriedSettings(), SettingsText(std::stof(c.Shown)));
  ClickButton(&panel, "SettingsInForceButton");
  EXPECT_EQ(Child<QLineEdit>(&panel, "NormalMinSellPrice")->text(), c.Shown);
  EXPECT_EQ(panel.TriedSettings(), SettingsText(std::stof(c.Shown)));
}

INSTANTIATE_TEST_SUITE_P(Cases, TrySettingsStartTest,
                         testing::Values(TStartCase{"HandedOver", 45.0f, "45.0"},
                                         TStartCase{"Recorded", std::nullopt, "60.0"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The window in control hands over its running manager's settings.
TEST_F(TrySettingsTest, TheWindowInControlHandsOverItsManagersSettings) {
  const test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", FFolder.File("config"));
  SetProgramFolder(FFolder.Path());
  WriteFileAtomically(FFolder.File(SettingsFileName), SettingsText(37));
  {
    TCorvantaMainForm form([](QWidget*) { return false; });
    THistoryWindow* window = form.ShowHistoryWindow();
    ClickButton(window, "TrySettingsButton");
    EXPECT_EQ(Child<QLineEdit>(&window->TryPanel(), "NormalMinSellPrice")->text(), "37.0");
    EXPECT_EQ(window->TryPanel().TriedSettings(), SettingsText(37));
  }
  SetProgramFolder("");
}

// Held after its first day until Cancel is asked for (a minute at most);
// `sawCancel` says whether it was.
TTrySettingsPanel::TRequestHook HoldAfterFirstDay(std::shared_ptr<std::atomic<bool>> sawCancel) {
  return [sawCancel](TReplayRequest& request) {
    request.OnProgress = [progress = request.OnProgress, cancel = request.Cancel, sawCancel](
                             int done, int days) {
      progress(done, days);
      if (done != 1) return;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!cancel->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      *sawCancel = cancel->load();
    };
  };
}

// Starts a replay of 14 days held after its first (HoldAfterFirstDay) and
// waits until it is there; what the hook saw of the cancel.
std::shared_ptr<std::atomic<bool>> StartHeldReplay(TTrySettingsPanel& panel) {
  auto sawCancel = std::make_shared<std::atomic<bool>>(false);
  panel.SetRequestHook(HoldAfterFirstDay(sawCancel));
  ClickButton(&panel, "ReplayButton");
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return panel.StatusText() == "Replaying\u2026 1/14 days"; }, Patience))
      << panel.StatusText().toStdString();
  return sawCancel;
}

// Every day recorded, so the replay of the second one sees the cancel.
TEST_F(TrySettingsTest, CancelStopsTheReplayAndTheWindowReplaysAgainAfter) {
  WriteDays(ShortHistoryDays - 1);
  THistoryWindow& window = OpenWindow(SettingsText(60));
  TTrySettingsPanel& panel = OpenPanel(window);
  const auto sawCancel = StartHeldReplay(panel);
  if (HasFailure()) return;
  EXPECT_TRUE(Child<QPushButton>(&panel, "CancelReplayButton")->isEnabled());
  ClickButton(&panel, "CancelReplayButton");
  ASSERT_TRUE(ReplayEnded(panel));
  EXPECT_TRUE(sawCancel->load());
  EXPECT_EQ(panel.StatusText(), "Replay cancelled after 1 of 14 days.");
  EXPECT_FALSE(window.ReplayResult().has_value());
  EXPECT_TRUE(Child<QLabel>(&window, "ReplayTotals")->isHidden());
  EXPECT_EQ(window.findChild<TBarChart*>("HistoryChart")->Content().Series.size(), 2u);
  EXPECT_FALSE(Child<QPushButton>(&panel, "CancelReplayButton")->isEnabled());

  panel.SetRequestHook({});
  ASSERT_TRUE(Child<QPushButton>(&panel, "ReplayButton")->isEnabled());
  ClickButton(&panel, "ReplayButton");
  ASSERT_TRUE(ReplayEnded(panel));
  ASSERT_TRUE(window.ReplayResult().has_value());
  EXPECT_EQ(window.ReplayResult()->Days.size(), 14u);
  EXPECT_TRUE(Label("ReplayTotals").endsWith("over 14 days"));
  EXPECT_EQ(Label("ReplayGaps").toStdString(),
            "Left out:\n" + DayLabel(Today()) + ": no readings were recorded");
}

TEST_F(TrySettingsTest, ClosingTheWindowCancelsTheReplayAndWaitsForIt) {
  WriteDays(ShortHistoryDays - 1);
  THistoryWindow& window = OpenWindow(SettingsText(60));
  TTrySettingsPanel& panel = OpenPanel(window);
  const auto sawCancel = StartHeldReplay(panel);
  if (HasFailure()) return;
  const auto started = std::chrono::steady_clock::now();
  FWindow.reset();
  EXPECT_TRUE(sawCancel->load());
  // Not the hook's minute: the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

struct TNeedsCase {
  const char* Name;
  bool MakeStore;
  const char* Says;
};

class TrySettingsNeedsTest : public TrySettingsTest,
                             public testing::WithParamInterface<TNeedsCase> {};

// A store whose decisions were recorded without their inputs, or none at
// all: the panel says what a replay needs, and stays usable.
TEST_P(TrySettingsNeedsTest, WithoutRecordedInputsThePanelSaysWhatIsNeeded) {
  if (GetParam().MakeStore) {
    THistoryStore store(Path());
    const int64_t ten = LocalDayStartUTC(Today() - 2) + 10 * 3600;
    for (const TMinuteReading& row : test::MinuteRows(ten, 120, {.GridExport = 3, .Count = 12})) {
      store.Record(row);
    }
    store.Record(TPriceRecord{ten, ten + 7200, 20, true, "Test"});
    store.Record(TDecisionRecord{.Time = ten + 3600, .Mode = "Force Export", .Rate = 3});
  }
  THistoryWindow& window = OpenWindow(SettingsText(60));
  TTrySettingsPanel& panel = OpenPanel(window);
  ClickButton(&panel, "ReplayButton");
  ASSERT_TRUE(ReplayEnded(panel));
  EXPECT_TRUE(panel.StatusText().startsWith(GetParam().Says)) << panel.StatusText().toStdString();
  EXPECT_FALSE(window.ReplayResult().has_value());
  EXPECT_TRUE(Child<QPushButton>(&panel, "ReplayButton")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrySettingsNeedsTest,
    testing::Values(TNeedsCase{"NoInputs", true,
                               "Replay needs days recorded with the inputs of their decisions"},
                    TNeedsCase{"NoStore", false, "No history to replay"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TGapsCase {
  const char* Name;
  std::vector<std::string> Gaps;
  std::vector<std::string> Compact;
};

class CompactGapsTest : public testing::TestWithParam<TGapsCase> {};

TEST_P(CompactGapsTest, DaysInARowAndTheSameReasonInARowBecomeOneLine) {
  EXPECT_EQ(CompactGaps(GetParam().Gaps), GetParam().Compact);
}

const char* const NoReadings = ": no readings were recorded";
const char* const NoInputs = ": the decision was recorded without its inputs";

INSTANTIATE_TEST_SUITE_P(
    Cases, CompactGapsTest,
    testing::Values(
        TGapsCase{"None", {}, {}},
        TGapsCase{"DaysInARow",
                  {std::string("2026-12-01") + NoReadings, std::string("2026-12-02") + NoReadings,
                   std::string("2026-12-03") + NoReadings},
                  {std::string("2026-12-01 to 2026-12-03") + NoReadings}},
        TGapsCase{"DaysApart",
                  {std::string("2026-12-01") + NoReadings, std::string("2026-12-02") + NoReadings,
                   std::string("2026-12-05") + NoReadings},
                  {std::string("2026-12-01 to 2026-12-02") + NoReadings,
                   std::string("2026-12-05") + NoReadings}},
        TGapsCase{
            "MinutesCounted",
            {std::string("2026-12-01 10:00") + NoInputs, std::string("2026-12-01 10:30") + NoInputs,
             std::string("2026-12-02 09:00") + NoInputs,
             std::string("2026-12-02 09:30: the rules failed: no prices"),
             std::string("2026-12-03") + NoReadings},
            {std::string("2026-12-01 10:00 to 2026-12-02 09:00") + NoInputs + " (3 times)",
             std::string("2026-12-02 09:30: the rules failed: no prices"),
             std::string("2026-12-03") + NoReadings}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvanta
