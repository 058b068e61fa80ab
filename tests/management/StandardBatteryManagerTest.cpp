#include "management/StandardBatteryManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/DateUtils.h"
#include "framework/IniSettingsStore.h"

namespace corvanta {
namespace {

// A price source that answers the manager's questions from the test.
class TStubPriceSource : public TGridPriceDataSource {
 public:
  std::function<float(float durationHours)> MinSellPrice = [](float) { return 0.0f; };
  TDateTime HighPriceEnd = 0;
  mutable std::vector<float> AskedDurations;
  std::vector<std::string>* EnableOrder = nullptr;

  void SetPrice(float price) { SetCurrentSellPrice(price, false); }
  void Announce() { SendOnUpdateEvent(); }
  void SetEnabled(bool value) override {
    TGridPriceDataSource::SetEnabled(value);
    if (EnableOrder) EnableOrder->push_back("price source " + std::to_string(value));
  }

 protected:
  float InternalGetMinSellPrice(float durationHours) const override {
    AskedDurations.push_back(durationHours);
    return MinSellPrice(durationHours);
  }
  TDateTime InternalGetHighPriceEnd(float) const override { return HighPriceEnd; }
};

// Energy levels chosen by the test for each window asked about.
class TStubEnergyLevels : public TEnergyLevelEstimator {
 public:
  struct TWindow {
    TDateTime Start, End;
  };
  std::function<std::pair<float, float>(const TWindow&)> Levels = [](const TWindow&) {
    return std::pair{0.0f, 0.0f};
  };
  std::vector<TWindow> Windows;

  void GetMinAndMaxEnergyEstimates(TDateTime startTime, TDateTime endTime, float& minLevel,
                                   float& maxLevel, int32_t interval) override {
    EXPECT_EQ(interval, 30);
    Windows.push_back({startTime, endTime});
    std::tie(minLevel, maxLevel) = Levels(Windows.back());
  }
};

// A controller that records commands instead of driving a device.
class TStubController : public TMainsBatteryController {
 public:
  void GetStateOfCharge() override {}
  std::vector<TBatteryCommand> Commands;
  std::vector<std::string>* EnableOrder = nullptr;

  void SetBattery(float fullCapacity, float stateOfCharge) {
    SetFullCapacity(fullCapacity);
    SetStateOfCharge(stateOfCharge);
  }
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
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TStandardBatteryManager::StaticClassType());
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 0, 0));
    FClock.SetTimeMovesForward(false);
    FClock.SetDateTime(EncodeDateTime(2024, 6, 3, 10, 0, 0));

    FManager.ResetToDefaults();
    TIniFileSettingsStore noSettings;
    FManager.LoadSettings(noSettings);
    auto levels = std::make_unique<TStubEnergyLevels>();
    FLevels = levels.get();
    FManager.SetEnergyLevelEstimator(std::move(levels));
    FManager.SetTimeSource(&FClock);
    FManager.SetGridPriceDataSource(&FPrices);
    FManager.SetMainsBatteryController(&FController);
    FController.SetBattery(10, 80);
    FController.SetMaxExportPower(4.5f);
  }
  void TearDown() override { SetTimeSource(nullptr); }

  void SetLevels(float minLevel, float maxLevel) {
    FLevels->Levels = [=](const TStubEnergyLevels::TWindow&) {
      return std::pair{minLevel, maxLevel};
    };
  }
  TBatteryCommand OnlyCommand() const {
    EXPECT_EQ(FController.Commands.size(), 1u);
    return FController.Commands.empty() ? TBatteryCommand{} : FController.Commands.back();
  }

  TMockTimeSource FClock;
  TStubPriceSource FPrices;
  TStubController FController;
  TStandardBatteryManager FManager;
  TStubEnergyLevels* FLevels = nullptr;
};

TEST_F(StandardBatteryManagerTest, SettingsAndTheirDefaults) {
  TIniFileSettingsStore store;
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
  SetLevels(-2, 1);  // MinAvailable 8 - 2 - 2 = 4, MaxAvailable 8 + 1 - 10 = -1
  FPrices.MinSellPrice = [](float) { return 30.0f; };
  FPrices.SetPrice(8);
  FManager.ProcessInputData();
  EXPECT_EQ(FManager.NormalAvailableEnergy(), -1.0f);
  EXPECT_EQ(FManager.PriceMode(), pmNormal);
  const TBatteryCommand command = OnlyCommand();
  EXPECT_EQ(command.Mode, bmSelfConsumption);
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
  FPrices.MinSellPrice = [](float hours) { return hours > 0.59f && hours < 0.61f ? 12.0f : 0.0f; };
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
  FManager.SetHighPriceExportRate(7);
  FPrices.MinSellPrice = [](float) { return 12.0f; };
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
  EXPECT_EQ(OnlyCommand().Rate, 0.1f);
  EXPECT_NE(FManager.LastDecisionDetails().find("Export Limit: 0.1 kW\n"), std::string::npos);
  EXPECT_NE(FManager.LastDecisionDetails().find(
                "Battery Controller Mode: Self Consumption With Curtailment\n"),
            std::string::npos);
}

TEST_F(StandardBatteryManagerTest, NormalWindowEndsAt19TodayBeforeNoonAndTomorrowFromNoon) {
  const std::pair<TDateTime, TDateTime> cases[] = {
      {EncodeDateTime(2024, 6, 3, 11, 59), EncodeDateTime(2024, 6, 3, 19)},
      {EncodeDateTime(2024, 6, 3, 12, 0), EncodeDateTime(2024, 6, 4, 19)},
      {EncodeDateTime(2024, 6, 3, 23, 30), EncodeDateTime(2024, 6, 4, 19)},
  };
  for (const auto& [now, windowEnd] : cases) {
    FClock.SetDateTime(now);
    FLevels->Windows.clear();
    FManager.ProcessInputData();
    ASSERT_EQ(FLevels->Windows.size(), 1u);
    EXPECT_EQ(FLevels->Windows[0].Start, now);
    EXPECT_EQ(FLevels->Windows[0].End, windowEnd);
  }
}

// In UTC+10, 01:00 UTC is 11:00 local: the window runs from 11:00 to 19:00
// that local day, not from 01:00.
TEST_F(StandardBatteryManagerTest, TheNormalWindowIsMeasuredInLocalTime) {
  test::TScopedTimeZone brisbane("Australia/Brisbane");
  test::TZonedFrozenClock clock(EncodeDateTime(2024, 6, 3, 1, 0, 0));
  FManager.SetTimeSource(&clock);
  FManager.ProcessInputData();
  ASSERT_EQ(FLevels->Windows.size(), 1u);
  const double oneSecond = 1.0 / 86400;
  EXPECT_NEAR(FLevels->Windows[0].Start, EncodeDateTime(2024, 6, 3, 11, 0, 0), oneSecond);
  EXPECT_NEAR(FLevels->Windows[0].End, EncodeDateTime(2024, 6, 3, 19, 0, 0), oneSecond);
}

TEST_F(StandardBatteryManagerTest, HighPriceModeSellsDownToTheSmallReserveUntilHighPricesEnd) {
  SetLevels(0, 5);                                      // normal surplus 3 kWh
  FPrices.MinSellPrice = [](float) { return 100.0f; };  // exactly the high price
  FPrices.HighPriceEnd = FClock.MockDateTime();         // the high prices end now
  FLevels->Levels = [](const TStubEnergyLevels::TWindow& window) {
    // An empty window walks no steps.
    return window.End <= window.Start ? std::pair{0.0f, 0.0f} : std::pair{0.0f, 5.0f};
  };
  FPrices.SetPrice(100);
  FManager.ProcessInputData();
  EXPECT_EQ(FManager.PriceMode(), pmHighPrice);
  EXPECT_EQ(FManager.HighPriceAvailableEnergy(), 7.5f) << "8 - 10 x 5 %";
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

TEST_F(StandardBatteryManagerTest, AZeroExportRateFailsThePassWithoutACommand) {
  SetLevels(0, 5);
  FPrices.SetPrice(15);
  FManager.ProcessInputData();
  const std::string lastReport = FManager.LastDecisionDetails();
  int updates = 0;
  FManager.SetOnUpdate([&](TBaseClass&) { ++updates; });
  std::vector<std::string> failures;
  FManager.SetOnPassFailed([&](const std::string& reason) { failures.push_back(reason); });

  for (auto breakRate : {&TStandardBatteryManager::SetHighPriceExportRate,
                         &TStandardBatteryManager::SetNormalExportRate}) {
    FManager.SetHighPriceExportRate(5);
    FManager.SetNormalExportRate(5);
    (FManager.*breakRate)(0);
    FController.Commands.clear();
    test::TLogCapture log;
    FClock.IncrementMockDateTime(5);
    FManager.ProcessInputData();
    EXPECT_TRUE(FController.Commands.empty());
    EXPECT_EQ(FManager.LastDecisionDetails(), lastReport);
    EXPECT_EQ(updates, 0);
    const auto errors = log.LinesContaining("Division by zero");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("   Error Caught Exception: EZeroDivide"), std::string::npos);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back().rfind("EZeroDivide ", 0), 0u) << failures.back();
    EXPECT_NE(failures.back().find("Division by zero"), std::string::npos) << failures.back();
  }
  EXPECT_EQ(failures.size(), 2u) << "once for each failed pass";

  // A pass that completes again is no failure.
  FManager.SetHighPriceExportRate(5);
  FManager.SetNormalExportRate(5);
  FClock.IncrementMockDateTime(5);
  FManager.ProcessInputData();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(failures.size(), 2u);
}

TEST_F(StandardBatteryManagerTest, BeforeAnyPassAndWithoutAHandler) {
  EXPECT_EQ(FManager.LastDecisionDetails(), "");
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
  EXPECT_EQ(FController.Commands.size(), 2u) << "a command on every pass, also an unchanged one";
}

TEST_F(StandardBatteryManagerTest, APriceUpdateRunsAPassAndEnablingStartsControllerFirst) {
  FPrices.Announce();
  EXPECT_EQ(FController.Commands.size(), 1u);

  std::vector<std::string> order;
  FController.EnableOrder = &order;
  FPrices.EnableOrder = &order;
  FManager.SetEnabled(true);
  FManager.SetEnabled(false);
  EXPECT_EQ(order, (std::vector<std::string>{"controller 1", "price source 1", "controller 0",
                                             "price source 0"}));
}

TEST(BatteryManagerLifetimeTest, ADestroyedManagerNoLongerHearsItsPriceSource) {
  TObjectUtils::RegisterClass(TStandardBatteryManager::StaticClassType());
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
  EXPECT_NO_THROW(prices.Announce());
}

}  // namespace
}  // namespace corvanta
