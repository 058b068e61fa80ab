/*
 * Tests the battery manager's decisions with stubs in place of its price source, energy estimator
 * and controller. A pass, run by ProcessInputData, takes price, estimates and state of charge and
 * leaves a command in the stub controller's list, which the tests compare along with the report,
 * the reason and the deadline. CheckCommandDeadline is the second way in: it ends outdated exports
 * and overrides and runs passes that waited for a reading. Two frozen clocks are at work and move
 * separately: FClock gives the manager its local time for the energy window, while the global mock
 * clock behind UTCNow decides the age of readings, deadlines and overrides.
 */
#include "management/StandardBatteryManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/DateUtils.h"
#include "framework/IniFileSettingsStore.h"

namespace corvanta {
namespace {

// A price source that answers the manager's questions from the test.
class TStubPriceSource : public TGridPriceDataSource {
 public:
  // Answers the market's price floor for selling over the given number of hours; the manager
  // combines it with its own configured minimum.
  std::function<float(float durationHours)> MinSellPrice = [](float) { return 0.0f; };
  TDateTime HighPriceEnd = 0;
  // Mutable because the question arrives through a const method. It lets a test check how long a
  // sale the manager had in mind.
  mutable std::vector<float> AskedDurations;
  // Points to a list owned by the test and shared with the controller stub, so the order of calls
  // across both objects shows. Null means nothing is recorded.
  std::vector<std::string>* EnableOrder = nullptr;

  // Only stores the price. No pass runs until the test calls ProcessInputData or Announce, so
  // several inputs can be set up first.
  void SetPrice(float price) { SetCurrentSellPrice(price, false); }
  // The current price's interval (UTC).
  void SetInterval(TDateTime startUTC, TDateTime endUTC) {
    SetCurrentIntervalTimes(startUTC, endUTC);
  }
  // Fires the update event as a real source does on new prices; the manager hooked to it answers
  // with a pass.
  void Announce() { SendOnUpdateEvent(); }
  void SetEnabled(bool value) override {
    // The base class is called as well, so the source is really switched, unlike the controller
    // stub, which only records.
    TGridPriceDataSource::SetEnabled(value);
    if (EnableOrder) EnableOrder->push_back("price source " + std::to_string(value));
  }

 protected:
  float InternalGetMinSellPrice(float durationHours) const override {
    AskedDurations.push_back(durationHours);
    return MinSellPrice(durationHours);
  }
  // Ignores the price asked about and gives the end the test has set.
  TDateTime InternalGetHighPriceEnd(float) const override { return HighPriceEnd; }
};

// Energy levels chosen by the test for each window asked about.
class TStubEnergyLevels : public TEnergyLevelEstimator {
 public:
  struct TWindow {
    TDateTime Start, End;
  };
  // Until a test sets its own levels, stored energy neither rises nor falls over a window.
  std::function<std::pair<float, float>(const TWindow&)> Levels = [](const TWindow&) {
    return std::pair{0.0f, 0.0f};
  };
  std::vector<TWindow> Windows;

  void GetMinAndMaxEnergyEstimates(TDateTime startTime, TDateTime endTime, float& minLevel,
                                   float& maxLevel, int32_t interval) override {
    // Holds the manager to a step of 30 in each estimate it asks for.
    EXPECT_EQ(interval, 30);
    Windows.push_back({startTime, endTime});
    // The window is stored first, so back() is the one being asked about. The tie assigns the pair
    // to the two output parameters.
    std::tie(minLevel, maxLevel) = Levels(Windows.back());
  }
};

// A controller that records commands instead of driving a device.
class TStubController : public TMainsBatteryController {
 public:
  // Does nothing, since the state of charge is set directly by the test.
  void GetStateOfCharge() override {}
  using TMainsBatteryController::SetLastReadingTime;
  std::vector<TBatteryCommand> Commands;
  std::vector<std::string>* EnableOrder = nullptr;

  // The values as a reading taken now would give them.
  void SetBattery(float fullCapacity, float stateOfCharge) {
    SetFullCapacity(fullCapacity);
    SetStateOfCharge(stateOfCharge);
    // The time of reading belongs to the values: without a recent one a pass ignores the rules and
    // falls back to self consumption.
    SetLastReadingTime(UTCNow());
  }
  // Keeps each command, repeated ones too, so tests can count how often the manager sends.
  void SetNewCommand(const TBatteryCommand& command) override { Commands.push_back(command); }
  void SetEnabled(bool value) override {
    if (EnableOrder) EnableOrder->push_back("controller " + std::to_string(value));
  }
};

// A 10 kWh battery at 80 % (8 kWh stored), default settings, the manager's
// clock frozen at 10:00 on 3 June 2024.
class StandardBatteryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes decimal and date formats, because whole report texts are compared.
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TStandardBatteryManager::StaticClassType());
    // Both clocks are frozen at the same instant, so a pass takes no time and the reading set
    // below has age zero until a test moves the mock clock.
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 0, 0));
    FClock.SetTimeMovesForward(false);
    FClock.SetDateTime(EncodeDateTime(2024, 6, 3, 10, 0, 0));

    FManager.ResetToDefaults();
    // Loading from an empty store leaves the settings at their defaults: reserve 20 %, floor 10,
    // rate 5, and for high prices reserve 5 %, floor 100, rate 5.
    TIniFileSettingsStore noSettings;
    FManager.LoadSettings(noSettings);
    // The manager has an estimator of its own after LoadSettings, so the stub goes in afterwards.
    // Ownership moves to the manager; FLevels keeps a plain pointer that is valid as long as the
    // manager holds the stub.
    auto levels = std::make_unique<TStubEnergyLevels>();
    FLevels = levels.get();
    FManager.SetEnergyLevelEstimator(std::move(levels));
    FManager.SetTimeSource(&FClock);
    FManager.SetGridPriceDataSource(&FPrices);
    FManager.SetMainsBatteryController(&FController);
    FController.SetBattery(10, 80);
    // Deliberately different from the default export rates of 5, so a rate of 4.5 in a command
    // must come from the controller.
    FController.SetMaxExportPower(4.5f);
  }
  // The time source is global; clearing it keeps the frozen clock from reaching tests that run
  // later.
  void TearDown() override { SetTimeSource(nullptr); }

  void SetLevels(float minLevel, float maxLevel) {
    // Captures by copy, because the function is called long after this method's parameters are
    // gone.
    FLevels->Levels = [=](const TStubEnergyLevels::TWindow&) {
      return std::pair{minLevel, maxLevel};
    };
  }
  // Records a failure unless exactly one command was sent, but still returns a default command on
  // an empty list so the test can carry on. Tests with several passes clear the list in between.
  TBatteryCommand OnlyCommand() const {
    EXPECT_EQ(FController.Commands.size(), 1u);
    return FController.Commands.empty() ? TBatteryCommand{} : FController.Commands.back();
  }

  // Clock, price source and controller are declared before the manager and so destroyed after it.
  // The manager needs this, as its destructor still unhooks itself from the price source.
  TMockTimeSource FClock;
  TStubPriceSource FPrices;
  TStubController FController;
  TStandardBatteryManager FManager;
  TStubEnergyLevels* FLevels = nullptr;
};

TEST_F(StandardBatteryManagerTest, SettingsAndTheirDefaults) {
  TIniFileSettingsStore store;
  // The stored text shows 0.1 as 0.100000001490116, the float's nearest value written out as a
  // double, while FieldValue rounds the same setting to "0.10" for display.
  FManager.WriteSettingsToSubPath(store, "BatteryManager");
  EXPECT_EQ(
      store.StringData(),
      "[BatteryManager]\nType=StandardBatteryManager\nCurtailMaxExportPower=0.100000001490116\n"
      "NormalReserve=20\nNormalMinSellPrice=10\nNormalExportRate=5\nHighPriceReserve=5\n"
      "HighPriceMinSellPrice=100\nHighPriceExportRate=5\nMinSOCTargetLevel=100\n\n");
  const TFieldsList& fields = FManager.FieldsList();
  EXPECT_EQ(fields.FieldValue(FManager, "CurtailMaxExportPower"), "0.10");
  EXPECT_EQ(fields.FieldValue(FManager, "NormalReserve"), "20.0");
  EXPECT_EQ(fields.FieldValue(FManager, "HighPriceExportRate"), "5.00");
  EXPECT_EQ(fields.Field("MinSellPrice"), nullptr);
  EXPECT_EQ(BatteryManagerFactory().FactoryClassName(), "TBatteryManagerFactory");
}

TEST_F(StandardBatteryManagerTest, NothingToSellGivesSelfConsumptionAtTheControllersLimit) {
  // Two limits apply: stored energy plus the lowest level must stay above the 20 % reserve (2
  // kWh), and stored energy plus the highest level must still reach the 100 % target (10 kWh). The
  // smaller result counts, here -1, so nothing may be sold.
  SetLevels(-2, 1);  // MinAvailable 8 - 2 - 2 = 4, MaxAvailable 8 + 1 - 10 = -1
  FPrices.MinSellPrice = [](float) { return 30.0f; };
  FPrices.SetPrice(8);
  FManager.ProcessInputData();
  EXPECT_EQ(FManager.NormalAvailableEnergy(), -1.0f);
  EXPECT_EQ(FManager.PriceMode(), pmNormal);
  const TBatteryCommand command = OnlyCommand();
  EXPECT_EQ(command.Mode, bmSelfConsumption);
  // Self consumption takes its export limit from the controller's maximum, not from the configured
  // export rates.
  EXPECT_EQ(command.Rate, 4.5f);
  EXPECT_EQ(FManager.LastDecisionDetails(),
            "Last Update: 03/06/2024 10:00:00\n"
            "Battery Controller Mode: Self Consumption\n"
            "Price Mode: Normal\n"
            "Min Sell Price: 30.0\n"
            "Current Sell Price: 8.0\n"
            "Battery SOC: 80.0%\n"
            "Available Capacity: 8.0 kWh\n"
            "Energy Available To Sell: -1.0 kWh\n"
            "Export Limit: 4.5 kW\n");
}

TEST_F(StandardBatteryManagerTest, SurplusIsSoldAboveTheHigherOfMarketAndConfiguredFloor) {
  SetLevels(0, 5);  // MinAvailable 6, MaxAvailable 3: 3 kWh over 3 / 5 = 0.6 h
  // Answers 12 only for a duration close to 0.6 h. A floor of 12 further down therefore proves
  // that the manager asked about surplus divided by rate, 3 kWh / 5 kW; any other duration would
  // leave the configured 10.
  FPrices.MinSellPrice = [](float hours) { return hours > 0.59f && hours < 0.61f ? 12.0f : 0.0f; };
  // The floor itself counts as high enough: 12 exports, 11 does not.
  const std::pair<float, TBatteryControllerMode> cases[] = {
      {15, bmForceExport}, {12, bmForceExport}, {11, bmSelfConsumption}};
  for (const auto& [price, mode] : cases) {
    FController.Commands.clear();
    FPrices.SetPrice(price);
    FManager.ProcessInputData();
    EXPECT_EQ(FManager.NormalAvailableEnergy(), 3.0f);
    EXPECT_EQ(FManager.CurrentMinSellPrice(), 12.0f) << "max(12, 10)";
    EXPECT_EQ(OnlyCommand().Mode, mode) << price;
    if (mode == bmForceExport) {
      EXPECT_EQ(OnlyCommand().Rate, 5.0f);
    }
  }
  EXPECT_FLOAT_EQ(FPrices.AskedDurations.at(0), 0.6f);
}

TEST_F(StandardBatteryManagerTest, AHighCurrentPriceExportsAtTheHighRateEvenInNormalMode) {
  SetLevels(0, 5);
  // Unlike the normal rate of 5, so the command shows which of the two was used.
  FManager.SetHighPriceExportRate(7);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  // Two separate conditions meet here: the current price of 120 is at or above the high-price
  // minimum of 100, which selects the high rate, while the market floor of 12 is below it, which
  // keeps the price mode normal.
  FPrices.SetPrice(120);
  FManager.ProcessInputData();
  EXPECT_EQ(FManager.PriceMode(), pmNormal);
  EXPECT_EQ(OnlyCommand().Mode, bmForceExport);
  EXPECT_EQ(OnlyCommand().Rate, 7.0f);
}

TEST_F(StandardBatteryManagerTest, NegativePriceCurtailsExport) {
  SetLevels(-2, 1);
  FPrices.SetPrice(-3);
  FManager.ProcessInputData();
  EXPECT_EQ(OnlyCommand().Mode, bmSelfConsumptionWithCurtailment);
  // The curtailed limit is the CurtailMaxExportPower setting, 0.1 kW by default.
  EXPECT_EQ(OnlyCommand().Rate, 0.1f);
  EXPECT_NE(FManager.LastDecisionDetails().find("Export Limit: 0.1 kW\n"), std::string::npos);
  EXPECT_NE(FManager.LastDecisionDetails().find(
                "Battery Controller Mode: Self Consumption With Curtailment\n"),
            std::string::npos);
}

TEST_F(StandardBatteryManagerTest, NormalWindowEndsAt19TodayBeforeNoonAndTomorrowFromNoon) {
  // Noon belongs to the next day's window: 11:59 still gives 19:00 today, 12:00 gives 19:00
  // tomorrow.
  const std::pair<TDateTime, TDateTime> cases[] = {
      {EncodeDateTime(2024, 6, 3, 11, 59), EncodeDateTime(2024, 6, 3, 19)},
      {EncodeDateTime(2024, 6, 3, 12, 0), EncodeDateTime(2024, 6, 4, 19)},
      {EncodeDateTime(2024, 6, 3, 23, 30), EncodeDateTime(2024, 6, 4, 19)},
  };
  for (const auto& [now, windowEnd] : cases) {
    // Only the manager's local clock moves. The reading stays fresh, since its age is measured on
    // the other clock.
    FClock.SetDateTime(now);
    FLevels->Windows.clear();
    FManager.ProcessInputData();
    // Exactly one window is expected: without high prices there is no second estimate up to their
    // end.
    ASSERT_EQ(FLevels->Windows.size(), 1u);
    EXPECT_EQ(FLevels->Windows[0].Start, now);
    EXPECT_EQ(FLevels->Windows[0].End, windowEnd);
  }
}

// In UTC+10, 01:00 UTC is 11:00 local: the window runs from 11:00 to 19:00
// that local day, not from 01:00.
TEST_F(StandardBatteryManagerTest, TheNormalWindowIsMeasuredInLocalTime) {
  // The zone is changed for this scope only, so the other tests are not affected.
  test::TScopedTimeZone brisbane("Australia/Brisbane");
  test::TZonedFrozenClock clock(EncodeDateTime(2024, 6, 3, 1, 0, 0));
  FManager.SetTimeSource(&clock);
  FManager.ProcessInputData();
  ASSERT_EQ(FLevels->Windows.size(), 1u);
  // Date-times are fractions of a day in floating point, and the zone conversion may round, so the
  // times are compared to within one second.
  const double oneSecond = 1.0 / 86400;
  EXPECT_NEAR(FLevels->Windows[0].Start, EncodeDateTime(2024, 6, 3, 11, 0, 0), oneSecond);
  EXPECT_NEAR(FLevels->Windows[0].End, EncodeDateTime(2024, 6, 3, 19, 0, 0), oneSecond);
}

TEST_F(StandardBatteryManagerTest, HighPriceModeSellsDownToTheSmallReserveUntilHighPricesEnd) {
  SetLevels(0, 5);                                      // normal surplus 3 kWh
  FPrices.MinSellPrice = [](float) { return 100.0f; };  // exactly the high price
  // With the high prices ending now, the window for high-price mode is empty, and the energy to
  // sell rests on the stored 8 kWh and the 5 % reserve alone.
  FPrices.HighPriceEnd = FClock.MockDateTime();         // the high prices end now
  // Gives the two windows different answers: nothing for the empty high-price window and (0, 5)
  // for the normal one, which leaves 8 + 5 - 10 = 3 kWh.
  FLevels->Levels = [](const TStubEnergyLevels::TWindow& window) {
    // An empty window walks no steps.
    return window.End <= window.Start ? std::pair{0.0f, 0.0f} : std::pair{0.0f, 5.0f};
  };
  // Price and market floor both equal the threshold of 100 exactly, which is enough for high-price
  // mode and for an export.
  FPrices.SetPrice(100);
  FManager.ProcessInputData();
  EXPECT_EQ(FManager.PriceMode(), pmHighPrice);
  EXPECT_EQ(FManager.HighPriceAvailableEnergy(), 7.5f) << "8 - 10 x 5 %";
  // The available energy follows the price mode. The normal amount of 3 kWh is still worked out
  // and appears on a line of its own in the report.
  EXPECT_EQ(FManager.AvailableEnergy(), 7.5f);
  EXPECT_EQ(FManager.CurrentMinSellPrice(), 100.0f);
  EXPECT_EQ(OnlyCommand().Mode, bmForceExport);
  EXPECT_EQ(OnlyCommand().Rate, 5.0f);
  const std::string report = FManager.LastDecisionDetails();
  EXPECT_NE(report.find("Price Mode: High Price\n"), std::string::npos);
  EXPECT_NE(report.find("Energy Available To Sell: 7.5 kWh\n"
                        "Normal Available Energy To Sell: 3.0 kWh\n"
                        "Export Limit: 5.0 kW\n"),
            std::string::npos)
      << report;
}

// The "Why" line names the rule that chose the command and the numbers behind
// it. Each case runs a real pass over the stubs.
struct TWhyCase {
  const char* Name;
  float MinLevel, MaxLevel;  // the energy-level walk of every window
  float MarketFloor;         // what the price source answers for any duration
  float CurrentPrice;
  double HighPricesEndAfterHours;  // how long after now GetHighPriceEnd answers
  // Set to 7 where the text has to show that the high rate was chosen over the normal 5.
  float HighPriceExportRate;
  const char* Why;
};

// GoogleTest finds this by name lookup and prints the case's name in failures in place of its raw
// bytes.
void PrintTo(const TWhyCase& c, std::ostream* out) { *out << c.Name; }

class StandardBatteryManagerWhyTest : public StandardBatteryManagerTest,
                                      public ::testing::WithParamInterface<TWhyCase> {};

TEST_P(StandardBatteryManagerWhyTest, TheWhyLineNamesTheRuleAndItsNumbers) {
  const TWhyCase& c = GetParam();
  EXPECT_EQ(FManager.LastDecisionReason(), "") << "nothing before the first pass";
  // Follows the case for a real window but gives zeros for an empty one, so a case whose high
  // prices end now has only the reserve to subtract.
  FLevels->Levels = [&c](const TStubEnergyLevels::TWindow& window) {
    return window.End <= window.Start ? std::pair{0.0f, 0.0f} : std::pair{c.MinLevel, c.MaxLevel};
  };
  FPrices.MinSellPrice = [&c](float) { return c.MarketFloor; };
  // An offset of 2.5 puts the end at 12:30; 0 puts it at the present moment.
  FPrices.HighPriceEnd = FClock.MockDateTime() + c.HighPricesEndAfterHours * OneHour;
  FManager.SetHighPriceExportRate(c.HighPriceExportRate);
  FPrices.SetPrice(c.CurrentPrice);
  const std::string reportBefore = FManager.LastDecisionDetails();
  FManager.ProcessInputData();
  EXPECT_EQ(FManager.LastDecisionReason(), c.Why);
  ASSERT_TRUE(FManager.LastDecision().has_value());
  // The summary is a second record of the same pass, so its fields must agree with the command
  // sent and with the manager's own getters.
  const TDecisionSummary& summary = *FManager.LastDecision();
  EXPECT_EQ(summary.Command.Mode, OnlyCommand().Mode);
  EXPECT_EQ(summary.Command.Rate, OnlyCommand().Rate);
  EXPECT_EQ(summary.PriceFloor, FManager.CurrentMinSellPrice());
  EXPECT_EQ(summary.PriceMode, FManager.PriceMode());
  EXPECT_EQ(summary.AvailableEnergy, FManager.AvailableEnergy());
  EXPECT_EQ(summary.DecidedAt, FClock.MockDateTime());
  EXPECT_EQ(FManager.LastDecisionDetails().find("Why"), std::string::npos)
      << "the report's own lines stay as they are";
}

// A 10 kWh battery at 80 %, default settings, 10:00. Levels (0, 5) leave 3 kWh
// to sell in normal mode; (-2, 1) leave -1 kWh.
const TWhyCase WhyCases[] = {
    {"ForceExportAtOrAboveTheFloor", 0, 5, 12, 15, 0, 5,
     "Why: 15.0 c/kWh is at or above the floor 12.0 c/kWh and 3.0 kWh can be sold \u2192 Force "
     "Export "
     "5.00 kW"},
    {"ForceExportAtTheHighRateInNormalMode", 0, 5, 12, 120, 0, 7,
     "Why: 120.0 c/kWh is at or above the floor 12.0 c/kWh and 3.0 kWh can be sold, at the "
     "high-price "
     "rate \u2192 Force Export 7.00 kW"},
    {"CurtailedBelowZero", -2, 1, 0, -3, 0, 5,
     "Why: -3.0 c/kWh is below zero \u2192 export curtailed to 0.10 kW"},
    {"SelfConsumptionBelowTheFloor", 0, 5, 12, 11, 0, 5,
     "Why: 11.0 c/kWh is below the floor 12.0 c/kWh \u2192 Self Consumption, export up to 4.50 kW"},
    {"SelfConsumptionWithNothingToSell", -2, 1, 0, 15, 0, 5,
     "Why: 15.0 c/kWh is at or above the floor 10.0 c/kWh but there is nothing to sell \u2192 "
     "Self Consumption, export up to 4.50 kW"},
    {"SelfConsumptionBelowTheFloorWithNothingToSell", -2, 1, 0, 8, 0, 5,
     "Why: 8.0 c/kWh is below the floor 10.0 c/kWh and there is nothing to sell \u2192 Self "
     "Consumption, export up to 4.50 kW"},
    {"PricesThatOneDecimalWouldShowAlike", 0, 5, 12, 11.96f, 0, 5,
     "Why: 11.96 c/kWh is below the floor 12.00 c/kWh \u2192 Self Consumption, export up to 4.50 "
     "kW"},
    {"HighPriceModeUntilTheHighPricesEnd", 0, 5, 100, 150, 2.5, 5,
     "Why: high-price mode until 12:30: 150.0 c/kWh is at or above the floor 100.0 c/kWh and 7.5 "
     "kWh "
     "can be sold, at the high-price rate \u2192 Force Export 5.00 kW"},
    {"HighPriceModeWithNoEndBeforeTheCheckWindowEnds", 0, 5, 100, 100, 0, 5,
     "Why: high-price mode: 100.0 c/kWh is at or above the floor 100.0 c/kWh and 7.5 kWh can be "
     "sold, "
     "at the high-price rate \u2192 Force Export 5.00 kW"},
    {"HighPriceModeBelowTheFloor", 0, 5, 100, 60, 2.5, 5,
     "Why: high-price mode until 12:30: 60.0 c/kWh is below the floor 100.0 c/kWh \u2192 Self "
     "Consumption, export up to 4.50 kW"},
};

// Names become part of the test names, so they must be unique and made of letters and digits.
// Among the cases, 11.96 against 12 would read 12.0 twice with one decimal, so both are shown with
// two; and high-price mode names an end time only when that end lies after now.
INSTANTIATE_TEST_SUITE_P(Rules, StandardBatteryManagerWhyTest, ::testing::ValuesIn(WhyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DecisionSummaryTest, NumbersShowWithTheUsersDecimalSeparator) {
  // The format settings are global, so they are saved here and put back at the end for the tests
  // that follow.
  const TFormatSettings saved = GetFormatSettings();
  TFormatSettings settings = TFormatSettings::Invariant();
  settings.DecimalSeparator = ',';
  SetFormatSettings(settings);
  // Filled in by hand without a manager: the text depends only on these fields and the format
  // settings.
  TDecisionSummary summary;
  summary.Command = TBatteryCommand::Create(bmForceExport, 5);
  summary.CurrentSellPrice = 15.5f;
  summary.PriceFloor = 12.3f;
  // Above the current price of 15.5, so the text does not mention the high-price rate.
  summary.HighPriceThreshold = 100;
  summary.AvailableEnergy = 3;
  EXPECT_EQ(
      summary.Why(),
      "Why: 15,5 c/kWh is at or above the floor 12,3 c/kWh and 3,0 kWh can be sold \u2192 Force "
      "Export 5,00 kW");
  SetFormatSettings(saved);
}

TEST_F(StandardBatteryManagerTest, AZeroExportRateFailsThePassWithoutACommand) {
  SetLevels(0, 5);
  FPrices.SetPrice(15);
  // A first good pass supplies the report and reason that the failing passes must leave untouched.
  // The handlers are set after it, so their counts start at zero.
  FManager.ProcessInputData();
  const std::string lastReport = FManager.LastDecisionDetails();
  const std::string lastReason = FManager.LastDecisionReason();
  ASSERT_NE(lastReason, "");
  int updates = 0;
  FManager.SetOnUpdate([&](TBaseClass&) { ++updates; });
  std::vector<std::string> failures;
  FManager.SetOnPassFailed([&](const std::string& reason) { failures.push_back(reason); });

  // Runs the same checks with each of the two setters. The high rate fails the pass although the
  // price of 15 is an ordinary one, so both rates must be above zero in either price mode.
  for (auto breakRate : {&TStandardBatteryManager::SetHighPriceExportRate,
                         &TStandardBatteryManager::SetNormalExportRate}) {
    // Both rates are restored first, so each round has exactly one zero.
    FManager.SetHighPriceExportRate(5);
    FManager.SetNormalExportRate(5);
    (FManager.*breakRate)(0);
    FController.Commands.clear();
    test::TLogCapture log;
    // The clock moves on so that a report written by mistake would carry a new update time and
    // differ from the old one.
    FClock.IncrementMockDateTime(5);
    FManager.ProcessInputData();
    // A failed pass sends nothing, leaves report and reason as they were and does not raise
    // OnUpdate; it only logs the error and calls OnPassFailed.
    EXPECT_TRUE(FController.Commands.empty());
    EXPECT_EQ(FManager.LastDecisionDetails(), lastReport);
    EXPECT_EQ(FManager.LastDecisionReason(), lastReason);
    EXPECT_EQ(updates, 0);
    const auto errors = log.LinesContaining("Division by zero");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("   Error Caught Exception: EZeroDivide"), std::string::npos);
    ASSERT_FALSE(failures.empty());
    // rfind with position 0 tests the beginning: the handler gets the plain message, whereas the
    // log line also names the exception class.
    EXPECT_EQ(failures.back().rfind("Division by zero", 0), 0u)
        << "in words, no exception class: " << failures.back();
  }
  EXPECT_EQ(failures.size(), 2u) << "once for each failed pass";

  // A pass that completes again is no failure.
  FManager.SetHighPriceExportRate(5);
  FManager.SetNormalExportRate(5);
  FClock.IncrementMockDateTime(5);
  FManager.ProcessInputData();
  EXPECT_EQ(updates, 1);
  // Still the two failures from the loop; the completed pass raised OnUpdate instead.
  EXPECT_EQ(failures.size(), 2u);
}

TEST_F(StandardBatteryManagerTest, BeforeAnyPassAndWithoutAHandler) {
  EXPECT_EQ(FManager.LastDecisionDetails(), "");
  // Until a pass has run, the mode reads as initialising, which is not a mode a pass would choose.
  EXPECT_EQ(FManager.BatteryControllerMode(), bmInitialising);
  FManager.ProcessInputData();
  EXPECT_EQ(FController.Commands.size(), 1u) << "a pass sends its command without OnUpdate";
  int updates = 0;
  FManager.SetOnUpdate([&](TBaseClass& sender) {
    EXPECT_EQ(&sender, &FManager);
    ++updates;
  });
  FManager.ProcessInputData();
  EXPECT_EQ(updates, 1);
  // Sending on each pass means the controller also gets commands equal to the one before; the
  // manager does not filter them out.
  EXPECT_EQ(FController.Commands.size(), 2u) << "a command on every pass, also an unchanged one";
}

TEST_F(StandardBatteryManagerTest, APriceUpdateRunsAPassAndEnablingStartsControllerFirst) {
  // No direct call to ProcessInputData: the command can only come from the manager's handler on
  // the price source.
  FPrices.Announce();
  EXPECT_EQ(FController.Commands.size(), 1u);

  std::vector<std::string> order;
  FController.EnableOrder = &order;
  FPrices.EnableOrder = &order;
  // The controller goes first when switching on and also when switching off.
  FManager.SetEnabled(true);
  FManager.SetEnabled(false);
  EXPECT_EQ(order, (std::vector<std::string>{"controller 1", "price source 1", "controller 0",
                                             "price source 0"}));
}

// ---------------------------------------------------------------- guards

TEST_F(StandardBatteryManagerTest, AForcedExportCarriesTheReserveOfThePriceModeThatDecidedIt) {
  SetLevels(0, 5);
  // Both reserves are moved away from their defaults and from each other, so the value in the
  // command shows which setting it was taken from.
  FManager.SetNormalReserve(25);
  FManager.SetHighPriceReserve(7);
  FPrices.SetPrice(15);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  FManager.ProcessInputData();
  ASSERT_EQ(FManager.PriceMode(), pmNormal);
  ASSERT_EQ(OnlyCommand().Mode, bmForceExport);
  EXPECT_EQ(OnlyCommand().ExportReserve, 25.0f);

  FController.Commands.clear();
  // A market floor at the threshold of 100 is what switches the price mode; the price of 150 then
  // satisfies the floor and forces the export.
  FPrices.MinSellPrice = [](float) { return 100.0f; };
  FPrices.HighPriceEnd = FClock.MockDateTime();
  FPrices.SetPrice(150);
  FManager.ProcessInputData();
  ASSERT_EQ(FManager.PriceMode(), pmHighPrice);
  ASSERT_EQ(OnlyCommand().Mode, bmForceExport);
  EXPECT_EQ(OnlyCommand().ExportReserve, 7.0f);

  FController.Commands.clear();
  FPrices.SetPrice(-3);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  FManager.ProcessInputData();
  ASSERT_EQ(OnlyCommand().Mode, bmSelfConsumptionWithCurtailment);
  // Only a forced export carries a reserve. A curtailment has none, which is different from a
  // reserve of zero.
  EXPECT_EQ(OnlyCommand().ExportReserve, std::nullopt);
}

TEST_F(StandardBatteryManagerTest, APassWithoutAFreshReadingSendsSelfConsumption) {
  SetLevels(0, 5);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  FPrices.SetPrice(15);
  int updates = 0;
  FManager.SetOnUpdate([&](TBaseClass&) { ++updates; });
  // Taken from the global mock clock, as the age of a reading is measured on that one.
  const TDateTime now = MockTimeSource().MockDateTime();

  // Thirty seconds old is still fresh: the rules decide.
  FController.SetLastReadingTime(now - 30 * OneSecond);
  FManager.ProcessInputData();
  EXPECT_EQ(OnlyCommand().Mode, bmForceExport);

  // The limit is 30 seconds inclusive, so 31 is too old. A time of 0 stands for never read and
  // shows as "the start"; a reading from the future is refused too, since its age cannot be known.
  const struct {
    const char* Name;
    TDateTime LastReading;
    std::string Since;
  } cases[] = {
      {"read 31 s ago", now - 31 * OneSecond, "09:59:29"},
      {"never read", 0, "the start"},
      // A clock set back makes the last reading look ahead of now.
      {"read 10 s ahead of now", now + 10 * OneSecond, "10:00:10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new capture for each case, so that exactly one warning is counted per failed reading.
    test::TLogCapture log(log_Warning);
    FController.Commands.clear();
    FController.SetLastReadingTime(c.LastReading);
    FManager.ProcessInputData();
    // The rules would force an export with these inputs, so self consumption at the controller's
    // limit shows that the guard came first.
    EXPECT_TRUE(OnlyCommand().Same(TBatteryCommand::Create(bmSelfConsumption, 4.5f)));
    const std::string reason =
        "Failsafe: no inverter reading since " + c.Since + "; returned to self consumption";
    EXPECT_EQ(FManager.LastDecisionDetails(), reason +
                                                  "\n"
                                                  "Last Update: 03/06/2024 10:00:00\n"
                                                  "Battery Controller Mode: Self Consumption\n"
                                                  "Battery SOC: 80.0%\n"
                                                  "Export Limit: 4.5 kW\n");
    EXPECT_EQ(log.LinesContaining(reason).size(), 1u);
    EXPECT_EQ(FManager.LastDecisionReason(), "Why: failsafe, no inverter reading since " + c.Since +
                                                 " → Self Consumption, export up to 4.50 kW");
    EXPECT_FALSE(FManager.CommandDeadline()) << "self consumption needs none";
  }
  // One pass by the rules and three by the guard: a failsafe pass also raises OnUpdate.
  EXPECT_EQ(updates, 4) << "the view hears of every pass";
}

TEST_F(StandardBatteryManagerTest, ACommandsDeadlineIsItsIntervalsEndOrOneLengthOnPlusTheGrace) {
  SetLevels(0, 5);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  const auto at = [](int hour, int minute) { return EncodeDateTime(2024, 6, 3, hour, minute, 0); };
  // The deadline is the earlier of the interval's end and the decision time plus one interval
  // length, with 10 minutes added. For the decision at 10:30 ahead of 10:31 to 10:36 that is
  // min(10:36, 10:35) + 10 minutes = 10:45; for the one at 10:01 in 10:00 to 10:05 it is 10:05 +
  // 10 minutes = 10:15.
  const struct {
    const char* Name;
    float Price;
    TDateTime Start, End, DecidedAt;
    std::optional<TDateTime> Deadline;
  } cases[] = {
      {"early in its interval", 15, at(10, 0), at(10, 5), at(10, 1), at(10, 15)},
      {"late in its interval", 15, at(10, 0), at(10, 30), at(10, 29), at(10, 40)},
      {"ahead of its interval", 15, at(10, 31), at(10, 36), at(10, 30), at(10, 45)},
      {"a curtailment too", -3, at(10, 40), at(10, 45), at(10, 41), at(10, 55)},
      {"self consumption has none", 11, at(11, 0), at(11, 5), at(11, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MockTimeSource().SetDateTime(c.DecidedAt);
    // Without a reading moved along with the clock, the pass would fail safe and have no deadline.
    FController.SetLastReadingTime(c.DecidedAt);
    FPrices.SetPrice(c.Price);
    FPrices.SetInterval(c.Start, c.End);
    FManager.ProcessInputData();
    ASSERT_EQ(FManager.CommandDeadline().has_value(), c.Deadline.has_value());
    if (c.Deadline) {
      // Compared as whole milliseconds, because sums of floating-point day fractions need not
      // match exactly.
      EXPECT_EQ(DateTimeToMilliseconds(*FManager.CommandDeadline()),
                DateTimeToMilliseconds(*c.Deadline));
    }
  }
}

TEST_F(StandardBatteryManagerTest, AnExportOutlivingItsDeadlineReturnsToSelfConsumptionOnce) {
  test::TLogCapture log(log_Warning);
  SetLevels(0, 5);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  FPrices.SetPrice(15);
  // The interval ends at 10:03, earlier than 10:00 plus its length of 5 minutes, so the deadline
  // is 10:13.
  FPrices.SetInterval(EncodeDateTime(2024, 6, 3, 9, 58), EncodeDateTime(2024, 6, 3, 10, 3));
  int updates = 0;
  FManager.SetOnUpdate([&](TBaseClass&) { ++updates; });
  FManager.ProcessInputData();
  ASSERT_EQ(OnlyCommand().Mode, bmForceExport);

  // Due at 10:03 + 10 minutes, not a millisecond before.
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 13) - OneSecond / 1000);
  // The check is driven by the test; until the deadline it must leave the export alone.
  FManager.CheckCommandDeadline();
  EXPECT_EQ(FController.Commands.size(), 1u);
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 13));
  FManager.CheckCommandDeadline();
  ASSERT_EQ(FController.Commands.size(), 2u);
  EXPECT_TRUE(FController.Commands[1].Same(TBatteryCommand::Create(bmSelfConsumption, 4.5f)));
  // The time named is that of the last completed pass, 10:00, and not the interval's end or the
  // deadline.
  const std::string reason = "Failsafe: no final price since 10:00; returned to self consumption";
  EXPECT_EQ(FManager.LastDecisionDetails().substr(0, reason.size() + 1), reason + "\n");
  EXPECT_EQ(FManager.LastDecisionReason(),
            "Why: failsafe, no final price since 10:00 → Self Consumption, export up to 4.50 kW");
  ASSERT_TRUE(FManager.LastDecision());
  EXPECT_EQ(FManager.LastDecision()->PriceFloor, 12.0f) << "the last pass's floor stays";
  // One update for the pass and one for the return to self consumption.
  EXPECT_EQ(updates, 2);

  // The stale stretch goes on: no second command, report or warning.
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 40));
  // Self consumption has no deadline, so repeating the check finds nothing to end however late it
  // gets.
  FManager.CheckCommandDeadline();
  EXPECT_EQ(FController.Commands.size(), 2u);
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(log.LinesContaining(reason).size(), 1u);

  // The next pass ends it, and a later stale stretch warns again.
  FPrices.SetInterval(EncodeDateTime(2024, 6, 3, 10, 38), EncodeDateTime(2024, 6, 3, 10, 43));
  // The last reading is 40 minutes old by now and would make the pass fail safe for another
  // reason.
  FController.SetLastReadingTime(UTCNow());
  FManager.ProcessInputData();
  EXPECT_EQ(FController.Commands.back().Mode, bmForceExport);
  EXPECT_EQ(FManager.LastDecisionDetails().find("Failsafe"), std::string::npos);
  EXPECT_EQ(FManager.LastDecisionReason().find("failsafe"), std::string::npos);
  // The new interval ends at 10:43, plus 10 minutes. The warning now names 10:40, the time of the
  // second pass, so it is not mistaken for the first one.
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 53));
  FManager.CheckCommandDeadline();
  EXPECT_EQ(FController.Commands.back().Mode, bmSelfConsumption);
  EXPECT_EQ(log.LinesContaining("Failsafe: no final price since 10:40").size(), 1u);
}

// The first pass after enabling waits for the controller's first reading,
// up to FreshReadingLimit, then fails safe; a pass that had to fail safe
// runs again once a reading comes; a pass whose price has gone by meanwhile
// waits no more.
TEST_F(StandardBatteryManagerTest, APassWaitingForAReadingRunsOnceOneComes) {
  SetLevels(0, 5);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  FPrices.SetPrice(15);
  const TDateTime start = MockTimeSource().MockDateTime();
  FPrices.SetInterval(start - OneMinute, start + 4 * OneMinute);
  int updates = 0;
  FManager.SetOnUpdate([&](TBaseClass&) { ++updates; });
  // Together with enabling, this gives the state after a start: no reading yet, so the first pass
  // holds back its command instead of failing safe at once.
  FController.SetLastReadingTime(0);
  FManager.SetEnabled(true);

  FManager.ProcessInputData();
  EXPECT_TRUE(FManager.PassWaitingForReading());
  EXPECT_TRUE(FController.Commands.empty());
  FManager.CheckCommandDeadline();
  EXPECT_TRUE(FController.Commands.empty()) << "still no reading";
  FController.SetLastReadingTime(UTCNow());
  // The deadline check also looks after waiting passes: with a reading there, it runs the pass
  // itself without a new price update.
  FManager.CheckCommandDeadline();
  ASSERT_EQ(FController.Commands.size(), 1u);
  EXPECT_EQ(FController.Commands[0].Mode, bmForceExport);
  EXPECT_FALSE(FManager.PassWaitingForReading());
  EXPECT_EQ(updates, 1);

  // A stale reading: self consumption now, the rules again once one comes.
  MockTimeSource().IncrementMockDateTime(31.0 / 60);
  FManager.ProcessInputData();
  ASSERT_EQ(FController.Commands.size(), 2u);
  EXPECT_EQ(FController.Commands[1].Mode, bmSelfConsumption);
  // This time a command did go out, yet the pass is still marked as waiting, so the rules get
  // another turn when a reading comes.
  EXPECT_TRUE(FManager.PassWaitingForReading());
  FManager.CheckCommandDeadline();
  // No second self consumption command is sent while the reading is still missing.
  EXPECT_EQ(FController.Commands.size(), 2u);
  FController.SetLastReadingTime(UTCNow());
  FManager.CheckCommandDeadline();
  ASSERT_EQ(FController.Commands.size(), 3u);
  EXPECT_EQ(FController.Commands[2].Mode, bmForceExport);

  // Once the price's interval is over, a waiting pass is dropped: the next
  // price brings the next pass.
  MockTimeSource().IncrementMockDateTime(31.0 / 60);
  FManager.ProcessInputData();
  ASSERT_EQ(FController.Commands.size(), 4u);
  // The clock now stands at 10:05:02 (two steps of 31 seconds and one of 4 minutes), past the
  // interval's end at 10:04, so even a fresh reading no longer revives the pass.
  MockTimeSource().IncrementMockDateTime(4);
  FController.SetLastReadingTime(UTCNow());
  FManager.CheckCommandDeadline();
  EXPECT_EQ(FController.Commands.size(), 4u);
  EXPECT_FALSE(FManager.PassWaitingForReading());
  FManager.SetEnabled(false);
}

TEST_F(StandardBatteryManagerTest, TheFirstPassWaitsForAReadingNoLongerThanOneMayTake) {
  test::TLogCapture log(log_Warning);
  SetLevels(0, 5);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  FPrices.SetPrice(15);
  const TDateTime start = MockTimeSource().MockDateTime();
  FPrices.SetInterval(start - OneMinute, start + 4 * OneMinute);
  FController.SetLastReadingTime(0);
  FManager.SetEnabled(true);
  FManager.ProcessInputData();
  // The mock clock counts in minutes, so this is 29 seconds, one short of the limit.
  MockTimeSource().IncrementMockDateTime(29.0 / 60);
  FManager.CheckCommandDeadline();
  EXPECT_TRUE(FController.Commands.empty());
  MockTimeSource().IncrementMockDateTime(1.0 / 60);
  FManager.CheckCommandDeadline();
  // At 30 seconds the wait is over and the guard sends self consumption, with the same warning as
  // for a reading that never came.
  ASSERT_EQ(FController.Commands.size(), 1u);
  EXPECT_EQ(FController.Commands[0].Mode, bmSelfConsumption);
  EXPECT_EQ(log.LinesContaining("Failsafe: no inverter reading since the start").size(), 1u);
  FManager.SetEnabled(false);
}

// Which price interval is current is not known once the wall clock was set:
// a forced export in force ends at once, and the report says why.
TEST_F(StandardBatteryManagerTest, AWallClockSetDuringAnExportEndsIt) {
  SetLevels(0, 5);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  FPrices.SetPrice(15);
  const TDateTime start = MockTimeSource().MockDateTime();
  FPrices.SetInterval(start - OneMinute, start + 4 * OneMinute);
  FManager.CheckCommandDeadline();
  // A step changes the wall clock without time passing, unlike an increment, which moves time
  // itself.
  MockTimeSource().StepWallClock(-OneHour);
  FManager.CheckCommandDeadline();
  EXPECT_TRUE(FController.Commands.empty()) << "no command in force, nothing to end";

  // Reading and interval are set anew from the stepped clock; the old ones would lie an hour ahead
  // of it.
  FController.SetLastReadingTime(UTCNow());
  FPrices.SetInterval(UTCNow() - OneMinute, UTCNow() + 4 * OneMinute);
  FManager.ProcessInputData();
  ASSERT_EQ(OnlyCommand().Mode, bmForceExport);
  MockTimeSource().IncrementMockDateTime(0.5);
  FManager.CheckCommandDeadline();
  EXPECT_EQ(FController.Commands.size(), 1u) << "time passing is no step";
  // The jump also passes the export's deadline, but the report must name the clock step and its
  // size, 2 hours = 120 min, as the reason.
  MockTimeSource().StepWallClock(2 * OneHour);
  FManager.CheckCommandDeadline();
  ASSERT_EQ(FController.Commands.size(), 2u);
  EXPECT_EQ(FController.Commands[1].Mode, bmSelfConsumption);
  EXPECT_TRUE(FManager.LastDecisionDetails().starts_with(
      "Failsafe: the wall clock was set forward by 120 min 0 s; returned to self consumption\n"))
      << FManager.LastDecisionDetails();
}

TEST(BatteryManagerLifetimeTest, ADestroyedManagerNoLongerHearsItsPriceSource) {
  TObjectUtils::RegisterClass(TStandardBatteryManager::StaticClassType());
  // Declared outside the block so that it outlives the manager. A handler left behind would call
  // into a destroyed object on the next announcement.
  TStubPriceSource prices;
  {
    TStandardBatteryManager manager;
    TIniFileSettingsStore noSettings;
    manager.LoadSettings(noSettings);
    EXPECT_NE(manager.EnergyLevelEstimator(), nullptr);
    manager.SetGridPriceDataSource(&prices);
    EXPECT_TRUE(static_cast<bool>(prices.OnUpdate()));
  }
  EXPECT_FALSE(static_cast<bool>(prices.OnUpdate()));
  // With the handler cleared, announcing is simply without effect.
  EXPECT_NO_THROW(prices.Announce());
}

// An override from the hub holds the battery back whatever the rules would
// choose, says so and from where in the report and the Why line, and runs
// out on the monotonic clock, when the rules decide again.
TEST_F(StandardBatteryManagerTest, AModeOverrideHoldsTheBatteryBackUntilItRunsOut) {
  test::TLogCapture log(log_Normal);
  SetLevels(0, 5);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
  // At or above the floor with energy to sell: the rules force an export.
  FPrices.SetPrice(15);
  const TDateTime start = MockTimeSource().MockDateTime();
  // From 09:58 to 10:03: the price is current when the overrides are set but long over when they
  // run out.
  FPrices.SetInterval(start - 2 * OneMinute, start + 3 * OneMinute);
  const struct {
    TModeOverride Mode;
    TBatteryCommand Command;
    std::string Why;
  } cases[] = {
      {moSelfConsumptionWithCurtailment,
       TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, 0.1f),
       "Why: mode override Self Consumption With Curtailment from MQTT until 11:00 \u2192 export "
       "curtailed to 0.10 kW"},
      {moSelfConsumption, TBatteryCommand::Create(bmSelfConsumption, 4.5f),
       "Why: mode override Self Consumption from MQTT until 11:00 \u2192 Self Consumption, export "
       "up to 4.50 kW"},
  };
  for (const auto& c : cases) {
    FController.Commands.clear();
    // Setting an override runs a pass at once, which is why a command is expected without a call
    // to ProcessInputData. The second case replaces the first, and its hour starts again from the
    // same frozen instant, so both run until 11:00.
    FManager.SetModeOverride(c.Mode, "MQTT", std::chrono::minutes(60));
    EXPECT_EQ(FManager.ModeOverride(), c.Mode);
    EXPECT_TRUE(OnlyCommand().Same(c.Command)) << EnumValueToString(c.Mode);
    EXPECT_EQ(FManager.LastDecisionReason(), c.Why);
    EXPECT_NE(FManager.LastDecisionDetails().find("Mode Override: " + EnumValueToString(c.Mode) +
                                                  " from MQTT until 11:00\n"),
              std::string::npos)
        << FManager.LastDecisionDetails();
  }

  // A millisecond before the hour it still holds.
  MockTimeSource().SetDateTime(start + OneHour - OneSecond / 1000);
  FManager.CheckCommandDeadline();
  // The override from the last case is the one still in force; the check sends nothing new while
  // it lasts.
  EXPECT_EQ(FManager.ModeOverride(), moSelfConsumption);
  EXPECT_EQ(FController.Commands.size(), 1u);

  // On the hour the rules take over, on the price in force then.
  MockTimeSource().SetDateTime(start + OneHour);
  // A current interval and a fresh reading are both needed here, otherwise the guards and not the
  // rules would decide the next command.
  FPrices.SetInterval(start + OneHour - 2 * OneMinute, start + OneHour + 3 * OneMinute);
  FController.SetLastReadingTime(UTCNow());
  // The one check both ends the override and runs the pass that follows, so exactly one command is
  // added.
  FManager.CheckCommandDeadline();
  EXPECT_EQ(FManager.ModeOverride(), moAuto);
  ASSERT_EQ(FController.Commands.size(), 2u);
  EXPECT_EQ(FController.Commands.back().Mode, bmForceExport);
  EXPECT_EQ(FManager.LastDecisionReason().find("override"), std::string::npos);
  EXPECT_EQ(FManager.LastDecisionDetails().find("Mode Override"), std::string::npos);
  EXPECT_EQ(log.LinesContaining("The mode override from MQTT ran out; back to Auto").size(), 1u);
}

// The override holds the battery back, never more: the guards still return
// it to self consumption, and Auto ends an override at once.
TEST_F(StandardBatteryManagerTest, TheGuardsOutrankAModeOverride) {
  SetLevels(0, 5);
  FPrices.SetPrice(15);
  // Marks the controller as never read. The manager is not enabled here, so the pass fails safe
  // straight away and does not wait.
  FController.SetLastReadingTime(0);
  FManager.SetModeOverride(moSelfConsumptionWithCurtailment, "MQTT", std::chrono::minutes(60));
  EXPECT_TRUE(OnlyCommand().Same(TBatteryCommand::Create(bmSelfConsumption, 4.5f)))
      << "no fresh reading: the guard's self consumption, not the override's curtailment";
  // The reason names the failsafe and not the override, so the text matches the rule that really
  // decided.
  EXPECT_EQ(FManager.LastDecisionReason().rfind("Why: failsafe, ", 0), 0u);

  FController.SetLastReadingTime(UTCNow());
  // Auto is not an override that lasts an hour: it clears the one in force and runs a pass at
  // once. With the reading fresh again, the price of 15 is above the configured floor of 10 and
  // the rules export.
  FManager.SetModeOverride(moAuto, "MQTT", std::chrono::minutes(60));
  EXPECT_EQ(FManager.ModeOverride(), moAuto);
  EXPECT_EQ(FController.Commands.back().Mode, bmForceExport);
}

}  // namespace
}  // namespace corvanta
