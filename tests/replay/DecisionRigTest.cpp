/*
 * Runs the standard battery manager on made-up readings, prices and power profiles, records its
 * decision, and has the decision made again from the record alone. The fixture freezes a mock
 * clock and wires the manager to its sources; a live pass then fills in the case's readings and
 * prices before the manager decides. The parameterised tests compare the second decision with the
 * first, change an input to force a difference, or let a guard take over. The remaining tests
 * cover what this rests on: inputs that survive JSON exactly, records that cannot be made again,
 * and the settings text with its hash.
 */
#include "replay/DecisionRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ValuesController.h"
#include "app/CorvantaConfig.h"
#include "common/DateUtils.h"
#include "framework/IniFileSettingsStore.h"
#include "history/DecisionBasis.h"
#include "management/StandardBatteryManager.h"
#include "replay/DecisionExplainer.h"

namespace corvanta {
namespace {

// A price source holding the intervals a test gives it.
class TListedPrices : public TGridPriceDataSource {
 public:
  struct TInterval {
    double StartHour;  // hours from the test's day
    double Hours;
    float Price;
  };
  // Replaces the whole price list under the source's lock. Intervals include their start but not
  // their end, so at 16:30 the one starting at 16.5 is current. If none covers now, the current
  // price stays as it was.
  void Fill(TDateTime day, const std::vector<TInterval>& intervals, TDateTime now) {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    SellPrices().Clear();
    for (const TInterval& interval : intervals) {
      const TDateTime start = day + interval.StartHour * OneHour;
      const TDateTime end = start + interval.Hours * OneHour;
      SellPrices().SetStartTime(start);
      SellPrices().AddPrice(start, end, interval.Price);
      if (start <= now && now < end) {
        SetCurrentSellPrice(interval.Price, false);
        SetCurrentIntervalTimes(start, end);
      }
    }
  }
};

// An estimator whose profile is a constant power over hours of the day.
class TProfileEstimator : public TPowerEstimator {
 public:
  // Takes kilowatts but stores watts over a span in Unix time, so 2.5 becomes 2500 W.
  void Set(TDateTime from, TDateTime to, double kilowatts) {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    EstimatedPowerLevels().SetValue_SE(sm_Change, DateTimeToUnixTime(from), DateTimeToUnixTime(to),
                                       KilowattsToWatts(kilowatts), 0, true);
  }
};

// A live pass of the standard manager against real estimator walks, at a
// time the test chooses.
struct TRigCase {
  const char* Name;
  double Hour;          // of the day, when the pass runs
  float StateOfCharge;  // % of 13.5 kWh
  std::vector<TListedPrices::TInterval> Prices;
  // moAuto leaves the choice to the rules; any other mode is set as a 30 minute override.
  TModeOverride Override = moAuto;
  const char* ExpectedMode;
};

// Prices are judged against the floor of 11 that SetUp sets. Hours past 24 run into the next day:
// {17, 16, 8} ends at hour 33, which is 09:00. Names become part of the test names, so they must
// be unique and hold only letters, digits or underscores.
const std::vector<TRigCase> RigCases = {
    {"APriceAboveTheFloorIsExported",
     16.25,
     90,
     {{16, 0.5, 30}, {16.5, 0.5, 12}, {17, 16, 8}},
     moAuto,
     "Force Export"},
    {"ANegativePriceCurtails",
     11.1,
     60,
     {{11, 0.5, -5}, {11.5, 20, 6}},
     moAuto,
     "Self Consumption With Curtailment"},
    {"HighPricesSellDownToTheSmallReserve",
     18.0,
     95,
     {{18, 1, 150}, {19, 1, 120}, {20, 13, 9}},
     moAuto,
     "Force Export"},
    {"AnOverrideHoldsSelfConsumption",
     16.25,
     90,
     {{16, 0.5, 30}, {16.5, 17, 8}},
     moSelfConsumption,
     "Self Consumption"},
};

class DecisionRigTest : public ::testing::TestWithParam<TRigCase> {
 protected:
  void SetUp() override {
    RegisterComponentClasses();
    SetFormatSettings(TFormatSettings::Invariant());
    FDay = EncodeDateTime(2026, 3, 14);
    // With the clock standing still, the price interval, the reading time and the decision all see
    // the same instant, and a test can compare LocalNow() exactly afterwards.
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(FDay + GetParam().Hour * OneHour);
    TIniFileSettingsStore noSettings;
    // The store is empty, so the manager runs on its defaults. The default floor is 10; the next
    // line raises it to 11.
    FManager.LoadSettings(noSettings);
    FManager.SetNormalMinSellPrice(11);
    FManager.SetTimeSource(&MockTimeSource());
    FManager.SetMainsBatteryController(&FController);
    FManager.SetGridPriceDataSource(&FPrices);
    FManager.SetGenerationEstimator(&FSolar);
    FManager.SetUsageEstimator(&FUsage);
    FSolar.Set(FDay + 7 * OneHour, FDay + 17 * OneHour, 2.5);
    // The longest price list runs to hour 33.5, so the profiles have to cover the second day as
    // well.
    FSolar.Set(FDay + 1 + 7 * OneHour, FDay + 1 + 17 * OneHour, 2.5);
    FUsage.Set(FDay, FDay + 2, 0.6);
  }
  void TearDown() override {
    // FPrices is declared after FManager and so is destroyed before it. Detaching it here keeps
    // the manager from holding a pointer to a price source that is gone.
    FManager.SetGridPriceDataSource(nullptr);
    SetTimeSource(nullptr);
  }

  // The pass the case describes, as the history records it.
  TDecisionRecord LivePass() {
    const TRigCase& c = GetParam();
    const TDateTime now = LocalNow();
    FController.Set(c.StateOfCharge, 13.5f, 5, 0, 0, 0, 0, 0);
    FController.SetMaxExportPower(5);
    // A fresh reading is what lets the rules decide. The guard test below sets this time to 0 to
    // get the opposite.
    FController.SetLastReadingTime(UTCNow());
    FPrices.Fill(FDay, c.Prices, now);
    if (c.Override != moAuto) {
      // No ProcessInputData() follows on this path: setting the override has to bring about a
      // decision by itself, since the record read below must have a basis.
      FManager.SetModeOverride(c.Override, "MQTT", std::chrono::minutes(30));
    } else {
      FManager.ProcessInputData();
    }
    const std::optional<TDecisionRecord> record = DecisionRecordOf(FManager, false);
    // ASSERT_TRUE needs a function returning void, so a failure here only gets noted and an empty
    // record may go back. That is why callers assert the basis before they use it.
    EXPECT_TRUE(record && record->Basis);
    return record.value_or(TDecisionRecord{});
  }

  TDateTime FDay = 0;
  TStandardBatteryManager FManager;
  test::TValuesController FController;
  TListedPrices FPrices;
  TProfileEstimator FSolar;
  TProfileEstimator FUsage;
};

// Each case's live decision, made again from nothing but what was recorded,
// is the same decision with the same report.
TEST_P(DecisionRigTest, TheRecordedDecisionIsMadeAgainTheSame) {
  const TDecisionRecord recorded = LivePass();
  ASSERT_TRUE(recorded.Basis);
  EXPECT_EQ(recorded.Mode, GetParam().ExpectedMode) << recorded.Why;
  const TDecisionInputs inputs = DecisionInputsFromJson(recorded.Basis->Inputs);
  // The rules walked the estimators for real: their answers are in the inputs.
  EXPECT_GT(inputs.Estimates.size(), 10u);
  EXPECT_EQ(inputs.Prices.size(), GetParam().Prices.size());

  // The explainer gets the record and nothing else, neither the manager nor its sources, so an
  // input left out of the record would show up as a difference.
  const TExplanation explanation = ExplainDecision(recorded);
  EXPECT_EQ(explanation.NotRederived, "");
  EXPECT_TRUE(explanation.Differences.empty()) << ExplanationText(explanation);
  ASSERT_TRUE(explanation.Again);
  EXPECT_EQ(explanation.Again->Summary.Why(), FManager.LastDecision()->Why());
  EXPECT_NE(ExplanationText(explanation).find("Re-derived: same decision"), std::string::npos);
  // The rig leaves the process clock alone.
  EXPECT_EQ(LocalNow(), FDay + GetParam().Hour * OneHour);
}

// A changed input is a different decision, and the text says what changed.
TEST_P(DecisionRigTest, AChangedInputIsShownAsADifference) {
  TDecisionRecord recorded = LivePass();
  ASSERT_TRUE(recorded.Basis);
  TDecisionInputs inputs = DecisionInputsFromJson(recorded.Basis->Inputs);
  // The charge and the stored energy are lowered together, by 30 points and by 30 % of 13.5 kWh,
  // which is 4.05 kWh. The recorded mode and report stay as they were, so the new result has
  // something to differ from.
  inputs.StateOfCharge -= 30;
  inputs.CurrentCapacity -= 0.3f * 13.5f;
  recorded.Basis->Inputs = DecisionInputsToJson(inputs);
  const TExplanation explanation = ExplainDecision(recorded);
  ASSERT_FALSE(explanation.Differences.empty());
  const std::string text = ExplanationText(explanation);
  EXPECT_NE(text.find("Re-derived: DIFFERENT"), std::string::npos) << text;
  // The charge looked for is the one the live pass saw, before the 30 points came off.
  EXPECT_NE(text.find("Battery SOC: " +
                      FormatFixed(GetParam().StateOfCharge, 1, TFormatSettings::Invariant())),
            std::string::npos)
      << text;
}

// A guard's decision after a pass of the rules is recorded as the guard's,
// with nothing of the rules' inputs attached.
TEST_P(DecisionRigTest, AGuardsDecisionIsRecordedWithoutInputs) {
  // The pass of the rules has to come first: it leaves inputs and a report in the manager, and the
  // checks at the end show that the guard's decision cleared them.
  ASSERT_TRUE(LivePass().Basis);
  FController.SetLastReadingTime(0);
  FManager.ProcessInputData();
  // The second argument comes back as DryRun; LivePass() records with false.
  const std::optional<TDecisionRecord> guard = DecisionRecordOf(FManager, true);
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->ChosenBy, TDecisionChooser::Guard);
  EXPECT_EQ(guard->Mode, "Self Consumption");
  EXPECT_TRUE(guard->DryRun);
  EXPECT_FALSE(guard->Basis);
  EXPECT_FALSE(FManager.LastDecisionInputs());
  EXPECT_TRUE(FManager.LastDecisionReport().empty());
}

INSTANTIATE_TEST_SUITE_P(Passes, DecisionRigTest, ::testing::ValuesIn(RigCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DecisionInputsTest, ReadBackBitForBit) {
  // Values such as 0.1f and a third have no exact short decimal form, so a writer that drops
  // digits would fail the comparison. Two prices share a start time, and both must come back.
  TDecisionInputs inputs{.DecidedAt = EncodeDateTime(2026, 4, 5, 2, 30, 0, 123),
                         .DecidedAtUTC = EncodeDateTime(2026, 4, 4, 15, 30, 0, 123),
                         .StateOfCharge = 0.1f,
                         .CurrentCapacity = 1.0f / 3,
                         .FullCapacity = 13.5f,
                         .MaxExportPower = 5,
                         .Prices = {{EncodeDateTime(2026, 4, 5, 2, 0), 3600, -0.7f},
                                    {EncodeDateTime(2026, 4, 5, 2, 0), 1800, 1e-7f}},
                         .CurrentSellPrice = 33.3f,
                         .CurrentSellPriceIsEstimate = true,
                         .IntervalStartUTC = EncodeDateTime(2026, 4, 4, 15),
                         .IntervalEndUTC = EncodeDateTime(2026, 4, 4, 16),
                         .Estimates = {{1234567890123, 17, 0.2f, 3.4e-5f}},
                         .Override = "Self Consumption",
                         .OverrideFrom = "MQTT",
                         .OverrideLeftMs = 1799999,
                         .PriceAnswer = "Data/Amber-20260405-023000.txt.gz",
                         .ForecastAnswers = {"Data/Solcast-Roof-20260405-020000.txt.gz"}};
  EXPECT_EQ(DecisionInputsFromJson(DecisionInputsToJson(inputs)), inputs);
  // Any finite float, tiny or huge, and any date-time come back as they went.
  std::mt19937 bits(20261218);
  for (int i = 0; i < 2000; ++i) {
    float value = 0;
    // Random bits reach the whole range of float, including infinities and NaN. Those are drawn
    // again; a NaN would also never compare equal to itself. The fixed seed gives the same values
    // on every run.
    do {
      const uint32_t pattern = bits();
      std::memcpy(&value, &pattern, sizeof value);
    } while (!std::isfinite(value));
    inputs.Estimates.push_back({static_cast<int64_t>(bits()) << 10, 30, value, -value});
    // Dividing a 32-bit number by 2^20 gives a date-time from 0 to just under 4096 days, with a
    // fraction that a double holds exactly.
    inputs.Prices.push_back({std::ldexp(static_cast<double>(bits()), -20), 1800, value});
  }
  EXPECT_EQ(DecisionInputsFromJson(DecisionInputsToJson(inputs)), inputs);
  // Valid JSON that lacks the other fields is refused with the same exception as text that is not
  // JSON at all.
  EXPECT_THROW(DecisionInputsFromJson("{\"decided_at\": 1}"), EDecisionInputs);
  EXPECT_THROW(DecisionInputsFromJson("not json"), EDecisionInputs);
}

// What cannot be made again says why instead.
TEST(DecisionExplainerTest, AGuardsDecisionOrOneWithoutInputsIsNotRederived) {
  const TDecisionRecord guard{
      .Time = 1, .Mode = "Self Consumption", .ChosenBy = TDecisionChooser::Guard};
  EXPECT_NE(ExplanationText(ExplainDecision(guard)).find("Not re-derived: a guard chose it"),
            std::string::npos);
  const TDecisionRecord old{.Time = 1, .Mode = "Self Consumption"};
  EXPECT_NE(ExplanationText(ExplainDecision(old)).find("before decisions kept their inputs"),
            std::string::npos);
  TDecisionRecord broken = old;
  // This record has a basis, so it gets past the check for missing inputs. Its unusable contents
  // must end as text in the explanation, not as an exception.
  broken.Basis = TDecisionBasis{.SettingsHash = "x",
                                .Settings = "[BatteryManager]\nType=Nope\n",
                                .Inputs = "{}",
                                .Report = ""};
  EXPECT_NE(ExplanationText(ExplainDecision(broken)).find("cannot be used"), std::string::npos);
}

// The settings text holds the manager's section alone, and its hash names
// it the same way every time.
TEST(DecisionBasisTest, TheSettingsTextIsTheManagersSectionAndItsHashIsStable) {
  RegisterComponentClasses();
  TStandardBatteryManager manager;
  TIniFileSettingsStore noSettings;
  manager.LoadSettings(noSettings);
  const std::string text = ManagerSettingsText(manager);
  EXPECT_TRUE(text.starts_with("[BatteryManager]\n")) << text;
  EXPECT_NE(text.find("NormalMinSellPrice=10\n"), std::string::npos) << text;
  // Searching from position 1 skips the bracket that opens the manager's own section, so any hit
  // would be a second section.
  EXPECT_EQ(text.find("[", 1), std::string::npos) << text;
  EXPECT_EQ(SettingsHash(text), SettingsHash(text));
  EXPECT_EQ(SettingsHash(text).size(), 16u);
  EXPECT_EQ(SettingsHash(""), "cbf29ce484222325");
  // The floor goes from 10 to 12, and one changed setting is enough to need a new hash.
  manager.SetNormalMinSellPrice(12);
  EXPECT_NE(SettingsHash(ManagerSettingsText(manager)), SettingsHash(text));
}

}  // namespace
}  // namespace corvanta
