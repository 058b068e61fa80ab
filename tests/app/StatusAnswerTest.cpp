// A status answer read back: the line a status document writes after real
// decision passes of the standard manager gives back the values the
// components hold, and what is not a status answer is refused with why.
#include "app/StatusAnswer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/ProgramVersion.h"
#include "app/StatusDocument.h"
#include "app/ValidationFailureText.h"
#include "common/Exceptions.h"
#include "common/FormatSettings.h"
#include "common/StrUtils.h"
#include "framework/IniFileSettingsStore.h"
#include "management/StandardBatteryManager.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

// A TDateTime counts in days, so this is 1/48.
constexpr double HalfHour = 30 * OneMinute;
// The document writes whole seconds and figures to three decimals.
constexpr double TimeTolerance = OneSecond / 2;
// Half of the last decimal written: 1.2346 may come back as 1.235, which is 0.0004 off.
constexpr double FigureTolerance = 0.0005;

// A price source filled by hand: the list of intervals and the current price are set separately,
// so a test must keep the two in step itself.
class TListPriceSource : public TGridPriceDataSource {
 public:
  // Half-hour intervals from `start`, one price each.
  void SetIntervals(TDateTime start, const std::vector<float>& prices) {
    // Held while the list is cleared and refilled, so that a reader taking the same lock never
    // meets a half-filled list.
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    SellPrices().Clear();
    for (size_t k = 0; k < prices.size(); ++k) {
      // Each interval ends where the next begins: with a start at 20:00, k = 3 covers 21:30 to
      // 22:00.
      const TDateTime from = start + static_cast<double>(k) * HalfHour;
      SellPrices().AddPrice(from, from + HalfHour, prices[k]);
    }
  }
  void SetPrice(float price) { SetCurrentSellPrice(price, false); }
};

// Power (kW) that changes every half hour, so no two steps agree.
class TSteppedEstimator : public TPowerEstimator {
 public:
  // `base` is the power at midnight in kW; each half hour of the day adds 0.01 kW to it.
  explicit TSteppedEstimator(double base) : FBase(base) {}
  float GetEstimatedEnergy(TDateTime start, int32_t minutes) override {
    // The number of the half hour in the day: 21:10 is 42.33 half hours, so step 42. The small
    // addition keeps a start meant to be on the half hour, but a rounding error below it, from
    // falling into the step before.
    const double step = std::floor(TimeOf(start) * 48 + 1e-6);
    // Power times hours gives kWh: base 0.25 at step 42 is 0.67 kW, or 0.335 kWh over 30 minutes.
    // The power at the start counts for the whole span, even if it runs into the next step.
    return static_cast<float>((FBase + 0.01 * step) * minutes / 60.0);
  }

 private:
  double FBase;
};

// A controller without a device: its readings are put in by SetValues, and requests to read or to
// command go nowhere.
class TValuesController : public TMainsBatteryController {
 public:
  void GetStateOfCharge() override {}
  using TMainsBatteryController::SetLastReadingTime;
  // The figures all differ, signs included, so a value read back into the wrong field shows up as
  // a mismatch.
  void SetValues() {
    SetFullCapacity(10);
    SetStateOfCharge(77.4f);
    SetSolarGeneration(1.25f);
    SetInverterPower(2.5f);
    SetGridPower(-1.75f);
    SetBatteryPower(-0.5f);
    SetLoadPower(0.75f);
    // Taken from the current time, so the test clock must be set before this is called. Two
    // seconds old is fresh enough for the manager to decide by its rules.
    SetLastReadingTime(UTCNow() - 2 * OneSecond);
  }
  // Nothing is sent; the tests look at the command the controller holds, through CurrentCommand.
  void SetNewCommand(const TBatteryCommand&) override {}
};

// 21:10:30 on 3 June 2024 in Brisbane: prices every half hour from 20:00
// to 10:00, a 10 kWh battery at 77.4 %, the standard manager deciding.
class StatusAnswerTest : public ::testing::Test {
 protected:
  // Local time, with `day` counted from 3 June: At(0, 20) is 20:00 on the 3rd, and At(1, 10) is
  // 10:00 on the 4th.
  static TDateTime At(int day, int hour, int minute = 0, int second = 0) {
    return EncodeDateTime(2024, 6, 3) + day + EncodeTime(hour, minute, second);
  }

  // The clock is set before the controller gets its values, because the time of its last reading
  // is derived from it. The manager needs its time source, prices, both estimators and the
  // controller in place before the first pass.
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TStandardBatteryManager::StaticClassType());
    // With the clock standing still, the times a pass records can be compared with the time at
    // which the checks run later.
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(At(0, 21, 10, 30));
    FManager.ResetToDefaults();
    // Nothing was put in this store, so loading from it leaves the manager on its defaults,
    // whatever settings the machine running the tests has.
    TIniFileSettingsStore noSettings;
    FManager.LoadSettings(noSettings);
    FManager.SetTimeSource(&MockTimeSource());
    FManager.SetGridPriceDataSource(&FPrices);
    FManager.SetGenerationEstimator(&FSolar);
    FManager.SetUsageEstimator(&FUsage);
    FManager.SetMainsBatteryController(&FController);
    FController.SetValues();
    FController.SetMaxExportPower(5);
  }
  // The time source is shared by the whole process, so the stopped clock must not stay behind for
  // the tests that follow.
  void TearDown() override { SetTimeSource(nullptr); }

  // A pass at `currentPrice` over `prices`, half-hourly from 20:00, shown
  // to the document with every row.
  void Decide(float currentPrice, const std::vector<float>& prices) {
    // The prices go in before the pass that is to use them, and the document is shown the rows and
    // the decision only after it, so that both tell of the same pass.
    FPrices.SetIntervals(At(0, 20), prices);
    FPrices.SetPrice(currentPrice);
    FManager.ProcessInputData();
    FDocument.ShowRows(FController, std::vector<TBatteryData>{
                                        bdBatteryStatus, bdCurrentCommand, bdExportLimit,
                                        bdStateOfCharge, bdCurrentCapacity, bdSolarGeneration,
                                        bdInverterPower, bdGridPower, bdBatteryPower, bdLoadPower});
    FDocument.ShowDecision(FManager);
  }

  // Compares a plan's steps as read from the answer with those made from the manager; `what` names
  // the series in a failure message.
  static void ExpectSteps(const std::vector<TPlanStep>& read, const std::vector<TPlanStep>& made,
                          const char* what) {
    SCOPED_TRACE(what);
    // Stops here when the sizes differ, since the loop indexes both lists by the length of the
    // first. An ASSERT leaves only this helper, so the caller goes on to its next check.
    ASSERT_EQ(read.size(), made.size());
    for (size_t k = 0; k < read.size(); ++k) {
      EXPECT_NEAR(read[k].Start, made[k].Start, TimeTolerance) << k;
      EXPECT_NEAR(read[k].End, made[k].End, TimeTolerance) << k;
      EXPECT_NEAR(read[k].Value, made[k].Value, FigureTolerance) << k;
    }
  }

  // The answer read back holds what the controller and the manager hold.
  void ExpectComponentsValues(const TStatusAnswer& answer) {
    // The answer has a row for every kind of battery data, in the order of the enum, so a row's
    // index doubles as its TBatteryData value below.
    ASSERT_EQ(answer.Rows.size(), static_cast<size_t>(BatteryDataRowCount));
    for (int row = 0; row < BatteryDataRowCount; ++row) {
      const auto data = static_cast<TBatteryData>(row);
      EXPECT_EQ(answer.Rows[row].Caption, StatusRowCaption(data));
      EXPECT_EQ(answer.Rows[row].Text, StatusRowText(FController, data));
      EXPECT_FALSE(answer.Rows[row].Stale);
    }
    ASSERT_TRUE(answer.Battery);
    EXPECT_EQ(answer.Battery->Status, EnumValueToString(FController.Status()));
    EXPECT_NEAR(answer.Battery->StateOfCharge, FController.StateOfCharge(), FigureTolerance);
    EXPECT_NEAR(answer.Battery->Capacity, FController.CurrentCapacity(), FigureTolerance);
    ASSERT_TRUE(answer.Battery->LastReadingUTC);
    EXPECT_NEAR(*answer.Battery->LastReadingUTC, FController.LastReadingTime(), TimeTolerance);

    ASSERT_TRUE(answer.Command);
    EXPECT_TRUE(answer.Command->Command.Same(FController.CurrentCommand()));
    ASSERT_TRUE(answer.Command->SinceUTC);
    // The clock has not moved since the pass, so a command given in it began at the present time.
    EXPECT_NEAR(*answer.Command->SinceUTC, UTCNow(), TimeTolerance);

    ASSERT_TRUE(answer.Decision);
    const TStatusAnswerDecision& decision = *answer.Decision;
    // The manager keeps its report as one text, while the answer holds it as a list of lines.
    EXPECT_EQ(decision.Report, SplitLines(FManager.LastDecisionDetails()));
    EXPECT_EQ(decision.Why, FManager.LastDecisionReason());
    ASSERT_TRUE(FManager.LastDecision());
    const TDecisionSummary& made = *FManager.LastDecision();
    EXPECT_NEAR(decision.Summary.DecidedAt, made.DecidedAt, TimeTolerance);
    EXPECT_EQ(decision.Summary.PriceMode, made.PriceMode);
    EXPECT_NEAR(decision.Summary.CurrentSellPrice, made.CurrentSellPrice, FigureTolerance);
    EXPECT_NEAR(decision.Summary.PriceFloor, made.PriceFloor, FigureTolerance);
    EXPECT_NEAR(decision.Summary.HighPriceThreshold, made.HighPriceThreshold, FigureTolerance);
    EXPECT_NEAR(decision.Summary.AvailableEnergy, made.AvailableEnergy, FigureTolerance);
    EXPECT_EQ(decision.Summary.Failsafe, made.Failsafe);
    // The guard's reason stands in two places, in the decision and in the answer itself. Both are
    // empty when the rules made the decision.
    EXPECT_EQ(answer.Guard, made.Failsafe);
    // First both must agree on whether there is a deadline. An EXPECT does not stop the test, so
    // the values are compared only if both are there.
    EXPECT_EQ(decision.CommandDeadlineUTC.has_value(), FManager.CommandDeadline().has_value());
    if (decision.CommandDeadlineUTC && FManager.CommandDeadline()) {
      EXPECT_NEAR(*decision.CommandDeadlineUTC, *FManager.CommandDeadline(), TimeTolerance);
    }

    ASSERT_TRUE(answer.Plan);
    // Made afresh from the manager at the same stopped time, so it spans the same hours as the
    // plan in the answer. A moving clock would shift its start and end.
    const TDecisionPlan plan = MakeDecisionPlan(FManager, LocalNow());
    // An empty plan would let the comparisons below pass without having compared a step.
    ASSERT_FALSE(plan.Empty());
    EXPECT_NEAR(answer.Plan->Start, plan.Start, TimeTolerance);
    EXPECT_NEAR(answer.Plan->End, plan.End, TimeTolerance);
    ExpectSteps(answer.Plan->SellPrices, plan.SellPrices, "sell prices");
    ExpectSteps(answer.Plan->SolarForecast, plan.SolarForecast, "solar forecast");
    ExpectSteps(answer.Plan->UsageEstimate, plan.UsageEstimate, "usage estimate");
    EXPECT_EQ(answer.Plan->HighPriceWindow.has_value(), plan.HighPriceWindow.has_value());
    if (answer.Plan->HighPriceWindow && plan.HighPriceWindow) {
      EXPECT_NEAR(answer.Plan->HighPriceWindow->Start, plan.HighPriceWindow->Start, TimeTolerance);
      EXPECT_NEAR(answer.Plan->HighPriceWindow->End, plan.HighPriceWindow->End, TimeTolerance);
    }
    // The plan carries its own copy of the decision's mode, floor and command, which must agree
    // with the decision checked above.
    ASSERT_TRUE(answer.Plan->Decision);
    EXPECT_EQ(answer.Plan->Decision->PriceMode, made.PriceMode);
    EXPECT_NEAR(answer.Plan->Decision->PriceFloor, made.PriceFloor, FigureTolerance);
    EXPECT_TRUE(answer.Plan->Decision->Command.Same(FController.CurrentCommand()));
  }

  // Declared first, so the zone is in force before the other members are built and until they are
  // gone. Brisbane is ten hours ahead of UTC all year, so 21:10:30 there is 11:10:30 UTC.
  const test::TScopedTimeZone FZone{"Australia/Brisbane"};
  TListPriceSource FPrices;
  TSteppedEstimator FSolar{0.25};
  TSteppedEstimator FUsage{0.5};
  TValuesController FController;
  TStandardBatteryManager FManager;
  TStatusDocument FDocument{false};
};

// The rows are there from the start, with their captions and no text; everything else is left out
// or empty until a pass has been shown.
TEST_F(StatusAnswerTest, ADocumentWithNothingYetReadsBackEmpty) {
  const TStatusAnswer answer = ParseStatusAnswer(FDocument.Line());
  EXPECT_EQ(answer.Version, ProgramVersion());
  EXPECT_FALSE(answer.DryRun);
  ASSERT_EQ(answer.Rows.size(), static_cast<size_t>(BatteryDataRowCount));
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    EXPECT_EQ(answer.Rows[row].Caption, StatusRowCaption(static_cast<TBatteryData>(row)));
    EXPECT_EQ(answer.Rows[row].Text, "");
  }
  EXPECT_FALSE(answer.Battery);
  EXPECT_FALSE(answer.Command);
  EXPECT_FALSE(answer.Decision);
  EXPECT_FALSE(answer.Plan);
  // The joined text is empty only if each of the five is.
  EXPECT_EQ(answer.Guard + answer.Problem + answer.DecisionFailed + answer.Notice + answer.Today,
            "");
  EXPECT_TRUE(answer.InvalidConfiguration.empty());
}

// Each pass, as the rules or a guard made it, reads back as the components
// hold it.
TEST_F(StatusAnswerTest, EveryDecisionReadsBackAsTheComponentsHoldIt) {
  // The cases run in this order on one manager, and the order matters: the guard's case expects
  // the price mode left by the normal pass before it. The 28 prices are half hours, 14 hours in
  // all.
  const struct {
    const char* Name;
    float CurrentPrice;
    // Half-hourly from 20:00 to 10:00.
    std::vector<float> Prices;
    // The controller's last reading, when it is to be too old to decide on.
    std::optional<TDateTime> OldReading;
    TPriceMode PriceMode;
  } cases[] = {
      {"a normal price", 12.5f, std::vector<float>(28, 12.5f), std::nullopt, pmNormal},
      // Its figures are those of the pass before.
      {"a guard's decision", 12.5f, std::vector<float>(28, 12.5f), At(0, 20, 0), pmNormal},
      // High prices until 22:00, so the plan has its high-price window.
      {"high prices for the next hour", 150,
       [] {
         std::vector<float> prices(28, 10.0f);
         // Four half hours from 20:00 reach to 22:00. At 21:10:30 the current price is one of
         // them, so the 150 passed as the current price agrees with the list.
         for (int k = 0; k < 4; ++k) prices[k] = 150;
         return prices;
       }(),
       std::nullopt, pmHighPrice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Makes the reading fresh again, or the old one from the guard's case would still hold in the
    // case after it.
    FController.SetValues();
    // The case gives local time and the controller keeps UTC: 20:00 becomes 10:00 UTC, over an
    // hour before the clock's 11:10:30.
    if (c.OldReading) FController.SetLastReadingTime(LocalToUTC(*c.OldReading));
    Decide(c.CurrentPrice, c.Prices);
    ASSERT_TRUE(FManager.LastDecision());
    ASSERT_EQ(FManager.LastDecision()->PriceMode, c.PriceMode);
    // A reason for the failsafe must be there exactly when the case made the reading old. This and
    // the mode are checked first, so that a case which did not bring about its situation is not
    // compared as if it had.
    ASSERT_EQ(FManager.LastDecision()->Failsafe.empty(), !c.OldReading);
    ExpectComponentsValues(ParseStatusAnswer(FDocument.Line()));
  }
}

TEST_F(StatusAnswerTest, WhatTheProgramHasToSayBesidesReadsBack) {
  // A document of its own, made for a dry run and shown no pass, so these messages must read back
  // without rows or a decision to go with them.
  TStatusDocument document(true);
  // Two failures, to show that each becomes an entry of its own and that their order is kept.
  const TValidationFailure failures[] = {{"BatteryController", {"Address", "Please enter Address"}},
                                         {"PriceDataSource", {"SiteID", "Please enter Site ID"}}};
  document.ShowInvalidConfiguration({failures[0], failures[1]});
  document.ShowControllerProblem("The inverter does not hold the command");
  document.ShowDecisionFailed("no price yet");
  document.ShowNotice("Settings not applied");
  const TStatusAnswer answer = ParseStatusAnswer(document.Line());
  EXPECT_TRUE(answer.DryRun);
  EXPECT_EQ(answer.InvalidConfiguration,
            (std::vector<std::string>{ValidationFailureText(failures[0]),
                                      ValidationFailureText(failures[1])}));
  EXPECT_EQ(answer.Problem, "The inverter does not hold the command");
  EXPECT_EQ(answer.DecisionFailed, "no price yet");
  EXPECT_EQ(answer.Notice, "Settings not applied");
  EXPECT_FALSE(answer.Plan);
}

// The Today line is about the store, not the components: a reload keeps it.
TEST_F(StatusAnswerTest, TheTodayLineReadsBackAndOutlivesAReload) {
  // Earnings are in cents: 84 is worded as $0.84, and the forced export's 52 as $0.52.
  const TEnergyFigures today{.ExportedKWh = 3.2,
                             .ForcedExportKWh = 1.1,
                             .EarnedCents = 84,
                             .ForcedEarnedCents = 52,
                             .KnownMinutes = 600};
  FDocument.ShowRecordedEnergy({.Today = today, .Total = today});
  // Clears what was shown of the components, as for a reload; the Today line must still be in the
  // document's next line.
  FDocument.ClearStatus();
  EXPECT_EQ(ParseStatusAnswer(FDocument.Line()).Today,
            "Today: exported 3.2 kWh, earned $0.84 (forced export 1.1 kWh, $0.52)");
}

// The command in each of its forms, as an answer holds it.
TEST(StatusAnswerCommandTest, EveryModeAndTheReserveReadBack) {
  // A reserve may be null or left out, and either reads as none. A missing rate reads as 0, as the
  // Initialising case expects.
  const struct {
    nlohmann::json Command;
    TBatteryCommand Expected;
  } cases[] = {
      {{{"mode", "Force Export"}, {"rate", 5}, {"exportReserve", 20}, {"since", nullptr}},
       {bmForceExport, 5, 20.0f}},
      {{{"mode", "Self Consumption With Curtailment"}, {"rate", 0.1}, {"exportReserve", nullptr}},
       {bmSelfConsumptionWithCurtailment, 0.1f}},
      {{{"mode", "Self Consumption"}, {"rate", 4.5}}, {bmSelfConsumption, 4.5f}},
      {{{"mode", "Initialising"}}, {bmInitialising, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command.dump());
    // The least that is accepted as an answer here: an empty list of rows and the command.
    const TStatusAnswer answer = ParseStatusAnswer(
        nlohmann::json{{"rows", nlohmann::json::array()}, {"command", c.Command}}.dump());
    ASSERT_TRUE(answer.Command);
    EXPECT_TRUE(answer.Command->Command.Same(c.Expected));
    // `since` is null in the first case and absent in the others; both mean that no time is known.
    EXPECT_FALSE(answer.Command->SinceUTC);
  }
}

// The cases are an error the program sent, JSON of the wrong kind, JSON cut short, an object
// without rows, and a command mode that does not exist. Where the whole line is at fault, the
// message quotes it.
TEST(StatusAnswerRefusalTest, WhatIsNotAStatusAnswerIsRefusedWithWhy) {
  const struct {
    std::string Line;
    std::string Message;
  } cases[] = {
      {R"({"error":"too many clients"})", "the program answered: too many clients"},
      {"[]", "not a status answer: []"},
      {R"({"rows":)", R"(not a status answer: {"rows":)"},
      {R"({"version":"1"})", R"(not a status answer: {"version":"1"})"},
      {R"({"rows":[],"command":{"mode":"Overdrive"}})",
       "not a status answer: unknown command mode \"Overdrive\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    try {
      ParseStatusAnswer(c.Line);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "read as a status answer";
    } catch (const EConvertError& e) {
      // Only EConvertError is caught. An exception of the JSON library's own that got out of the
      // parser would fail the test, so callers can rely on the one type.
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

}  // namespace
}  // namespace corvanta
