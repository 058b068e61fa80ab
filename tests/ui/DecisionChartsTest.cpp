// The status window's plan and history charts, filled after real decision
// passes of the standard manager over a price source, generation and usage
// estimators and a controller that the test sets up. The checks compare the
// charts' data with what the components answer, not pixels.
#include "ui/DecisionCharts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "WidgetTestSupport.h"
#include "common/DateUtils.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "framework/IniFileSettingsStore.h"
#include "management/StandardBatteryManager.h"
#include "ui/CorvantaMainForm.h"
#include "ui/widgets/FastHintWindow.h"
#include "ui/widgets/TimeChart.h"

namespace corvanta {
namespace {

constexpr double HalfHour = 30 * OneMinute;

// A price source whose list the test writes; the manager's questions are
// answered by the real list.
class TListPriceSource : public TGridPriceDataSource {
 public:
  struct TInterval {
    TDateTime Start;
    float Price;
  };
  // Half-hour intervals, in time order.
  void SetIntervals(const std::vector<TInterval>& intervals) {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    SellPrices().Clear();
    for (const TInterval& interval : intervals) {
      SellPrices().AddPrice(interval.Start, interval.Start + HalfHour, interval.Price);
    }
  }
  void SetPrice(float price) { SetCurrentSellPrice(price, false); }
};

// An estimator whose power (kW) the test gives as a function of local time.
class TFunctionEstimator : public TPowerEstimator {
 public:
  explicit TFunctionEstimator(std::function<double(TDateTime)> kilowatts)
      : FKilowatts(std::move(kilowatts)) {}
  double Kilowatts(TDateTime time) const { return FKilowatts(time); }
  float GetEstimatedEnergy(TDateTime start, int32_t minutes) override {
    return static_cast<float>(FKilowatts(start) * minutes / 60.0);
  }

 private:
  std::function<double(TDateTime)> FKilowatts;
};

class TStubController : public TMainsBatteryController {
 public:
  void GetStateOfCharge() override {}
  void SetNewCommand(const TBatteryCommand& command) override { Commands.push_back(command); }
  // The values as a reading taken now would give them.
  void SetBattery(float fullCapacity, float stateOfCharge) {
    SetFullCapacity(fullCapacity);
    SetStateOfCharge(stateOfCharge);
    SetLastReadingTime(UTCNow());
  }
  std::vector<TBatteryCommand> Commands;
};

// Half-hour of the day, 0 to 47.
int HalfHourOfDay(TDateTime time) { return static_cast<int>(std::floor(TimeOf(time) * 48 + 1e-6)); }

// 21:10 on 3 June 2024: the plan runs to 09:00 on the 4th. A 10 kWh battery
// at 80 % with the default settings; prices every half hour from 20:00 to
// 10:00 (some before now, some after the horizon).
class DecisionChartsTest : public ::testing::Test {
 protected:
  static TDateTime Today() { return EncodeDateTime(2024, 6, 3); }
  static TDateTime At(int day, int hour, int minute = 0) {
    return Today() + day + EncodeTime(hour, minute);
  }

  void SetUp() override {
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TStandardBatteryManager::StaticClassType());
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(At(0, 21, 10));
    FManager.ResetToDefaults();
    TIniFileSettingsStore noSettings;
    FManager.LoadSettings(noSettings);
    // The manager's clock is the process's, as in the program.
    FManager.SetTimeSource(&MockTimeSource());
    FManager.SetGridPriceDataSource(&FPrices);
    FManager.SetGenerationEstimator(&FSolar);
    FManager.SetUsageEstimator(&FUsage);
    FManager.SetMainsBatteryController(&FController);
    FController.SetBattery(10, 80);
    FController.SetMaxExportPower(5);
    SetPrices([](TDateTime) { return 12.5f; });
  }
  void TearDown() override { SetTimeSource(nullptr); }

  // Half-hour intervals from 20:00 today to 10:00 tomorrow.
  void SetPrices(const std::function<float(TDateTime)>& price) {
    std::vector<TListPriceSource::TInterval> intervals;
    for (TDateTime start = At(0, 20); start < At(1, 10) - 1e-9; start += HalfHour) {
      intervals.push_back({start, price(start)});
    }
    FPrices.SetIntervals(intervals);
  }

  void Decide(float currentPrice) {
    FPrices.SetPrice(currentPrice);
    FManager.ProcessInputData();
  }

  const TChartLevel* FindLevel(const TTimeChart& chart, const QString& prefix) {
    for (const TChartLevel& level : chart.Content().Levels) {
      if (level.Name.startsWith(prefix)) return &level;
    }
    return nullptr;
  }
  std::vector<const TChartBand*> HighPriceBands(const TTimeChart& chart) {
    std::vector<const TChartBand*> bands;
    for (const TChartBand& band : chart.Content().Bands) {
      if (band.Name == HighPriceWindowName) bands.push_back(&band);
    }
    return bands;
  }

  TListPriceSource FPrices;
  // Solar climbing through the early morning, usage in a three-hour rhythm:
  // no two neighbouring half hours alike.
  TFunctionEstimator FSolar{[](TDateTime time) { return 0.05 * HalfHourOfDay(time); }};
  TFunctionEstimator FUsage{[](TDateTime time) { return 0.4 + 0.1 * (HalfHourOfDay(time) % 6); }};
  TStubController FController;
  TStandardBatteryManager FManager;
};

TEST_F(DecisionChartsTest, ThePlanHoldsThePriceIntervalsAndEstimatesUntilTheNextNineOClock) {
  SetPrices([](TDateTime start) { return static_cast<float>(5 + HalfHourOfDay(start) % 7); });
  Decide(9);
  TTimeChart chart;
  FillPlanChart(chart, FManager, LocalNow());

  const TTimeChartContent& content = chart.Content();
  EXPECT_DOUBLE_EQ(content.Start, At(0, 21, 10));
  EXPECT_DOUBLE_EQ(content.End, At(1, 9));

  // Every interval that overlaps the window, as the price list holds it:
  // 21:00 (under way) to 08:30 (the last that starts before 09:00).
  const TChartSeries* price = chart.FindSeries(SellPriceName);
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->Axis, TChartAxisSide::Left);
  const TTimeBasedPrices list = FPrices.CopySellPrices();
  std::vector<TChartSample> expected;
  for (const TTimeBasedPrice& interval : list.Items()) {
    const TDateTime end = interval.StartTime + interval.Duration / 86400.0;
    if (end > content.Start && interval.StartTime < content.End) {
      expected.push_back({interval.StartTime, end, interval.Price});
    }
  }
  ASSERT_EQ(expected.size(), 24u);
  ASSERT_EQ(price->Samples.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_NEAR(price->Samples[k].Start, expected[k].Start, 1e-9) << k;
    EXPECT_NEAR(price->Samples[k].End, expected[k].End, 1e-9) << k;
    EXPECT_FLOAT_EQ(price->Samples[k].Value, expected[k].Value) << k;
  }

  // The estimators' power per half hour, on the right axis, over the same
  // stretch.
  for (const auto& [name, estimator] :
       {std::pair{SolarForecastName, &FSolar}, std::pair{UsageEstimateName, &FUsage}}) {
    const TChartSeries* series = chart.FindSeries(name);
    ASSERT_NE(series, nullptr) << name.toStdString();
    EXPECT_EQ(series->Axis, TChartAxisSide::Right);
    ASSERT_EQ(series->Samples.size(), 24u) << name.toStdString();
    for (size_t k = 0; k < series->Samples.size(); ++k) {
      const TChartSample& sample = series->Samples[k];
      EXPECT_NEAR(sample.Start, At(0, 21) + k * HalfHour, 1e-9) << k;
      EXPECT_NEAR(sample.End, sample.Start + HalfHour, 1e-9) << k;
      EXPECT_NEAR(sample.Value, estimator->Kilowatts(sample.Start), 1e-5)
          << name.toStdString() << " " << k;
    }
  }
}

// With no price in the plan's span there is nothing to plot against: the
// chart says so instead of drawing an empty 0 to 1 axis at 00:00, and has no
// plot to hover over.
TEST_F(DecisionChartsTest, WithoutPricesThePlanSaysSoInsteadOfEmptyAxes) {
  FPrices.SetIntervals({});
  TTimeChart chart;
  chart.resize(600, 300);
  FillPlanChart(chart, FManager, LocalNow());
  EXPECT_EQ(chart.Content().EmptyText, NoPricesText);
  EXPECT_TRUE(chart.Content().Series.empty());
  EXPECT_TRUE(chart.PlotArea().isEmpty());
  test::HoverAt(chart, QPoint(300, 150));
  EXPECT_TRUE(!chart.HintWindow() || !chart.HintWindow()->isVisible());

  SetPrices([](TDateTime) { return 12.5f; });
  FillPlanChart(chart, FManager, LocalNow());
  EXPECT_TRUE(chart.Content().EmptyText.isEmpty());
  EXPECT_NE(chart.FindSeries(SellPriceName), nullptr);
  EXPECT_FALSE(chart.PlotArea().isEmpty());
}

// A window that has not decided yet, and one whose settings do not
// validate, give the reason in place of the plan.
TEST_F(DecisionChartsTest, TheWindowsPlanGivesTheReasonThereIsNone) {
  test::TTempDirectory folder;
  SetProgramFolder(folder.Path());
  {
    TCorvantaMainForm window([](QWidget*) { return false; });
    auto* plan = window.findChild<TTimeChart*>("PlanChart");
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->Content().EmptyText, InvalidSettingsPlanText)
        << "a folder without settings does not validate";
    window.ClearStatus();
    EXPECT_EQ(plan->Content().EmptyText, NoPricesText);
    Decide(11);
    window.ShowDecision(FManager);
    EXPECT_TRUE(plan->Content().EmptyText.isEmpty());
    EXPECT_NE(plan->FindSeries(SellPriceName), nullptr);
  }
  SetProgramFolder("");
}

TEST_F(DecisionChartsTest, TheNowMarkerNamesTheCommandInForce) {
  TTimeChart chart;
  FillPlanChart(chart, FManager, LocalNow());
  EXPECT_FALSE(chart.Content().Marker) << "no marker before the first decision";
  EXPECT_TRUE(chart.Content().Levels.empty());

  // 80 % of 10 kWh with the target level at 80 % and no reserve: energy to
  // sell, and 15 c is above every floor.
  FManager.SetMinSOCTargetLevel(0);
  FManager.SetNormalReserve(0);
  Decide(15);
  ASSERT_EQ(FController.Commands.size(), 1u);
  ASSERT_EQ(FController.Commands.back().Mode, bmForceExport);
  FillPlanChart(chart, FManager, LocalNow());
  ASSERT_TRUE(chart.Content().Marker);
  EXPECT_DOUBLE_EQ(chart.Content().Marker->Time, LocalNow());
  EXPECT_EQ(chart.Content().Marker->Caption.toStdString(), "Now: Force Export 5.0 kW");

  Decide(-2);
  ASSERT_EQ(FController.Commands.back().Mode, bmSelfConsumptionWithCurtailment);
  FillPlanChart(chart, FManager, LocalNow());
  EXPECT_EQ(chart.Content().Marker->Caption.toStdString(), "Now: Export curtailed to 0.1 kW");
}

TEST_F(DecisionChartsTest, TheFloorLineFollowsEachPassInTheWindow) {
  test::TTempDirectory folder;
  SetProgramFolder(folder.Path());
  {
    TCorvantaMainForm window([](QWidget*) { return false; });
    auto* plan = window.findChild<TTimeChart*>("PlanChart");
    ASSERT_NE(plan, nullptr);

    Decide(11);
    window.ShowDecision(FManager);
    const TChartLevel* floor = FindLevel(*plan, "Floor ");
    ASSERT_NE(floor, nullptr);
    EXPECT_FLOAT_EQ(floor->Value, FManager.CurrentMinSellPrice());
    EXPECT_FLOAT_EQ(floor->Value, 12.5f) << "the market floor over the configured 10 c";
    const TChartLevel* threshold = FindLevel(*plan, "High price ");
    ASSERT_NE(threshold, nullptr);
    EXPECT_FLOAT_EQ(threshold->Value, FManager.HighPriceMinSellPrice());

    FManager.SetNormalMinSellPrice(20);
    Decide(11);
    window.ShowDecision(FManager);
    floor = FindLevel(*plan, "Floor ");
    ASSERT_NE(floor, nullptr);
    EXPECT_FLOAT_EQ(floor->Value, 20);
    EXPECT_EQ(floor->Name.toStdString(), "Floor 20.0 c");

    auto* why = window.findChild<QLabel*>("LastDecisionReason");
    ASSERT_NE(why, nullptr);
    // What the line reads: the no-break space and the word joiner only keep
    // a price and its unit on one line.
    const QString shown = why->text().remove(QChar(0x2060)).replace(QChar(0x00A0), ' ');
    EXPECT_EQ(shown.toStdString(), FManager.LastDecisionReason());
    EXPECT_TRUE(shown.startsWith("Why: 11.0 c/kWh is below the floor 20.0 c/kWh"))
        << shown.toStdString();
    EXPECT_TRUE(
        why->text().contains(QString("20.0") + QChar(0x00A0) + "c/" + QChar(0x2060) + "kWh"))
        << "no line break before or inside the unit";
  }
  SetProgramFolder("");
}

// When the run of high prices ends, as hours from now, or none.
struct TShadingCase {
  const char* Name;
  float HighPrice;           // the price from 22:00 to 23:30
  bool HighUntilTheHorizon;  // the high prices go on until 10:00
  bool Shaded;
  double ShadedUntilHours;  // after 21:10; the horizon at 09:00 is 11:50 later
};

void PrintTo(const TShadingCase& c, std::ostream* out) { *out << c.Name; }

class DecisionChartsShadingTest : public DecisionChartsTest,
                                  public ::testing::WithParamInterface<TShadingCase> {};

TEST_P(DecisionChartsShadingTest, TheHighPriceWindowIsShadedOnlyInHighPriceMode) {
  const TShadingCase& c = GetParam();
  SetPrices([&](TDateTime start) {
    const bool high =
        start >= At(0, 22) - 1e-9 && (c.HighUntilTheHorizon || start < At(0, 23, 30) - 1e-9);
    return high ? c.HighPrice : 12.5f;
  });
  Decide(12.5f);
  TTimeChart chart;
  FillPlanChart(chart, FManager, LocalNow());
  EXPECT_EQ(FManager.PriceMode() == pmHighPrice, c.Shaded);
  const std::vector<const TChartBand*> bands = HighPriceBands(chart);
  if (!c.Shaded) {
    EXPECT_TRUE(bands.empty());
    return;
  }
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_NEAR(bands[0]->Start, At(0, 21, 10), 1e-9);
  EXPECT_NEAR(bands[0]->End, At(0, 21, 10) + c.ShadedUntilHours * OneHour, 1e-9);
}

const TShadingCase ShadingCases[] = {
    {"NormalModeWithPricesJustBelowTheThreshold", 99.9f, false, false, 0},
    {"HighPriceModeUntilThePricesDrop", 100, false, true, 2 + 20.0 / 60},
    {"HighPriceModeWithNoDropBeforeTheHorizon", 150, true, true, 11 + 50.0 / 60},
};

INSTANTIATE_TEST_SUITE_P(Modes, DecisionChartsShadingTest, ::testing::ValuesIn(ShadingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DecisionChartsTest, HoveringShowsTheIntervalsTimePriceGenerationAndUsage) {
  SetPrices([](TDateTime start) { return static_cast<float>(5 + HalfHourOfDay(start) % 7); });
  Decide(9);
  TTimeChart chart;
  FillPlanChart(chart, FManager, LocalNow());
  chart.resize(640, 320);
  ASSERT_FALSE(chart.PlotArea().isEmpty());

  // The middle of 02:30-03:00.
  const TDateTime start = At(1, 2, 30);
  const QString text = chart.HintText(start + HalfHour / 2);
  auto number = [](double value, int decimals) {
    return QString::fromStdString(FormatFixed(value, decimals));
  };
  const QString expected = QString::fromUtf8("02:30\u201303:00\n") +
                           "Sell price: " + number(5 + HalfHourOfDay(start) % 7, 1) + " c/kWh\n" +
                           "Solar forecast: " + number(FSolar.Kilowatts(start), 2) + " kW\n" +
                           "Usage estimate: " + number(FUsage.Kilowatts(start), 2) + " kW";
  EXPECT_EQ(text.toStdString(), expected.toStdString());
  // And the pointer lands on the interval the text is for.
  EXPECT_NEAR(chart.XToTime(chart.TimeToX(start + HalfHour / 2)), start + HalfHour / 2, 1e-6);
}

// The control as a person hovers over it: the hint window shows the text of
// the interval under the pointer.
TEST_F(DecisionChartsTest, ShownHoverOpensTheHintWindowWithTheIntervalUnderThePointer) {
  Decide(9);
  TTimeChart chart;
  FillPlanChart(chart, FManager, LocalNow());
  chart.resize(640, 320);
  chart.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
  const TDateTime time = At(1, 4, 10);
  const QPoint point(qRound(chart.TimeToX(time)), chart.PlotArea().center().y());
  test::HoverAt(chart, point);
  ASSERT_TRUE(test::WaitFor([&] { return chart.HintWindow() && chart.HintWindow()->isVisible(); }));
  EXPECT_EQ(chart.HintWindow()->Text(), chart.HintText(chart.XToTime(point.x())));
  EXPECT_TRUE(chart.HintWindow()->Text().startsWith(QString::fromUtf8("04:00\u201304:30\n")))
      << chart.HintWindow()->Text().toStdString();
  // Off the plot the hint goes away.
  test::HoverAt(chart, QPoint(1, 1));
  EXPECT_TRUE(test::WaitFor([&] { return !chart.HintWindow()->isVisible(); }));
}

TEST(OperatingHistoryTest, KeepsTheLastTwoDaysAndTheCommandInForceAtTheCutOff) {
  const TDateTime start = EncodeDateTime(2024, 6, 3, 0, 0, 0);
  TOperatingHistory history;
  const TBatteryCommand first = TBatteryCommand::Create(bmSelfConsumption, 5);
  const TBatteryCommand second = TBatteryCommand::Create(bmForceExport, 4.2f);
  const TBatteryCommand third = TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, 0.1f);
  history.AddCommand(start, first);
  history.AddCommand(start + OneHour, second);
  // A reading every ten minutes for 50 hours, five minutes past each mark.
  int kept = 0;
  for (int k = 0; k < 50 * 6; ++k) {
    kept += history.AddStateOfCharge(start + (5 + k * 10) * OneMinute, static_cast<float>(k % 100));
  }
  EXPECT_EQ(kept, 50 * 6) << "readings ten minutes apart are all kept";
  const TDateTime now = start + 50 * OneHour;
  history.AddCommand(now, third);

  const TDateTime cutOff = now - TOperatingHistory::KeptDays;
  ASSERT_FALSE(history.StateOfCharge().empty());
  EXPECT_NEAR(history.StateOfCharge().front().Time, cutOff + 5 * OneMinute, 1e-9);
  EXPECT_EQ(history.StateOfCharge().size(), 48u * 6);
  ASSERT_EQ(history.Commands().size(), 2u);
  EXPECT_EQ(history.Commands()[0].Command.Mode, second.Mode);
  EXPECT_NEAR(history.Commands()[0].Time, cutOff, 1e-9) << "in force at the cut-off, from it";
  EXPECT_EQ(history.Commands()[1].Command.Mode, third.Mode);

  // A reading closer than the spacing to the last one is not kept.
  const TDateTime last = history.StateOfCharge().back().Time;
  EXPECT_FALSE(history.AddStateOfCharge(last + 5 * OneSecond, 50));
  EXPECT_TRUE(history.AddStateOfCharge(last + 5 * OneSecond, 50, true));

  TTimeChart chart;
  FillHistoryChart(chart, history, now + OneMinute);
  const TChartSeries* stateOfCharge = chart.FindSeries(StateOfChargeName);
  ASSERT_NE(stateOfCharge, nullptr);
  ASSERT_EQ(stateOfCharge->Samples.size(), history.StateOfCharge().size());
  EXPECT_NEAR(stateOfCharge->Samples.front().Start, cutOff + 5 * OneMinute, 1e-9);
  EXPECT_NEAR(chart.Content().Start, now + OneMinute - TOperatingHistory::KeptDays, 1e-9);
  ASSERT_EQ(chart.Content().Bands.size(), 2u);
  EXPECT_EQ(chart.Content().Bands[0].Caption.toStdString(), "Force Export 4.2 kW");
  EXPECT_NEAR(chart.Content().Bands[0].End, now, 1e-9);
  EXPECT_EQ(chart.Content().Bands[1].Caption.toStdString(), "Export curtailed to 0.1 kW");
  EXPECT_NEAR(chart.Content().Bands[1].End, now + OneMinute, 1e-9);
}

TEST_F(DecisionChartsTest, TheWindowsHistoryDropsReadingsOlderThanTwoDays) {
  test::TTempDirectory folder;
  SetProgramFolder(folder.Path());
  {
    TCorvantaMainForm window([](QWidget*) { return false; });
    auto* strip = window.findChild<TTimeChart*>("HistoryChart");
    ASSERT_NE(strip, nullptr);
    const TDateTime started = LocalNow();
    TDateTime lastShown = started;
    // A reading every five minutes and a decision every half hour, 50 hours.
    for (int k = 0; k < 50 * 12; ++k) {
      lastShown = LocalNow();
      FController.SetBattery(10, static_cast<float>(20 + k % 60));
      window.ShowRows(FController, {bdStateOfCharge});
      if (k % 6 == 0) {
        Decide(k % 12 == 0 ? 15.0f : -1.0f);
        window.ShowDecision(FManager);
      }
      MockTimeSource().IncrementMockDateTime(5);
    }
    const TDateTime now = LocalNow();
    ASSERT_GT(now - started, TOperatingHistory::KeptDays);
    const TOperatingHistory& history = window.History();
    ASSERT_FALSE(history.StateOfCharge().empty());
    EXPECT_GE(history.StateOfCharge().front().Time, lastShown - TOperatingHistory::KeptDays - 1e-9);
    EXPECT_LE(history.StateOfCharge().size(), 48u * 12 + 1);
    EXPECT_GE(history.Commands().front().Time, lastShown - TOperatingHistory::KeptDays - 1e-9);
    const TChartSeries* line = strip->FindSeries(StateOfChargeName);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Samples.size(), history.StateOfCharge().size());
    EXPECT_NEAR(line->Samples.back().Value, history.StateOfCharge().back().StateOfCharge, 1e-6);
  }
  SetProgramFolder("");
}

}  // namespace
}  // namespace corvanta
