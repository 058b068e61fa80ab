// The decision rules. On every price update the manager works out how much
// stored energy can be sold without breaking the household's needs, how low
// a price is worth selling at, and from that whether to force the battery to
// export, to run in plain self consumption, or to curtail export because the
// sell price is negative.
//
// Normal mode keeps enough energy to carry the home through its deepest
// expected shortfall until 19:00 above the normal reserve, and to still reach
// the target level before 19:00; it sells what is left. When the hours before
// the next 09:00 hold enough high prices to sell even that surplus at a high
// price, high-price mode sells everything above a smaller reserve, keeping
// only what the home needs until the high prices end.
//
// Energies in kWh, powers in kW, prices in cents per kWh, reserves and levels
// in percent of the battery's full capacity.
#pragma once

#include <string>
#include <vector>

#include "common/FormatSettings.h"
#include "management/BatteryManager.h"

namespace corvanta {

class TStandardBatteryManager : public TBatteryManager {
 public:
  CORVANTA_CLASS(TStandardBatteryManager, TBatteryManager)
  static void DescribeClass(TClassDescription<TStandardBatteryManager>& c);

  static constexpr float DefaultCurtailMaxExportPower = 0.1f;
  static constexpr float DefaultNormalReserve = 20;
  static constexpr float DefaultNormalMinSellPrice = 10;
  static constexpr float DefaultNormalExportRate = 5;
  static constexpr float DefaultHighPriceReserve = 5;
  static constexpr float DefaultHighPriceMinSellPrice = 100;
  static constexpr float DefaultHighPriceExportRate = 5;
  static constexpr float DefaultMinSOCTargetLevel = 100;
  // The hour at which the normal-mode window ends.
  static constexpr int CheckNormalAvailableEnergyTo = 19;
  // Minutes per step of the energy-level walk.
  static constexpr int32_t EstimationInterval = 30;

  // Export limit while the sell price is negative (kW).
  float CurtailMaxExportPower() const { return FCurtailMaxExportPower; }
  void SetCurtailMaxExportPower(float value) { FCurtailMaxExportPower = value; }
  float NormalReserve() const { return FNormalReserve; }
  void SetNormalReserve(float value) { FNormalReserve = value; }
  float NormalMinSellPrice() const { return FNormalMinSellPrice; }
  void SetNormalMinSellPrice(float value) { FNormalMinSellPrice = value; }
  float NormalExportRate() const { return FNormalExportRate; }
  void SetNormalExportRate(float value) { FNormalExportRate = value; }
  float HighPriceReserve() const { return FHighPriceReserve; }
  void SetHighPriceReserve(float value) { FHighPriceReserve = value; }
  // A price at or above it is high.
  float HighPriceMinSellPrice() const { return FHighPriceMinSellPrice; }
  void SetHighPriceMinSellPrice(float value) { FHighPriceMinSellPrice = value; }
  float HighPriceExportRate() const { return FHighPriceExportRate; }
  void SetHighPriceExportRate(float value) { FHighPriceExportRate = value; }
  // The state of charge the battery must still reach by 19:00 in normal mode.
  float MinSOCTargetLevel() const { return FMinSOCTargetLevel; }
  void SetMinSOCTargetLevel(float value) { FMinSOCTargetLevel = value; }

  // The configured minimum of the current price mode.
  float MinSellPrice() const;
  // The price floor found by the last pass.
  float CurrentMinSellPrice() const { return FCurrentMinSellPrice; }
  float NormalAvailableEnergy() const { return FNormalAvailableEnergy; }
  float HighPriceAvailableEnergy() const { return FHighPriceAvailableEnergy; }

 protected:
  TBatteryCommand OverriddenCommand(const TBatteryCommand& chosen) const override;
  float GetAvailableEnergy() const override;
  // The reserve of the price mode that decided: NormalReserve or HighPriceReserve.
  std::optional<float> ExportReserve() const override;
  void InternalProcessInputData() override;

 private:
  void ComputeNormalAvailableEnergy();
  void DeterminePriceMode();
  void ComputeHighPriceAvailableEnergy();
  TBatteryCommand ChooseCommand(float currentPrice, float availableEnergy) const;
  // The report in `settings`' form: the window's for the report kept, the
  // invariant one for the log.
  std::vector<std::string> ReportLines(const TBatteryCommand& command, float currentPrice,
                                       float availableEnergy, TDateTime lastUpdate,
                                       const TFormatSettings& settings) const;

  float FCurtailMaxExportPower = DefaultCurtailMaxExportPower;
  float FNormalReserve = DefaultNormalReserve;
  float FNormalMinSellPrice = DefaultNormalMinSellPrice;
  float FNormalExportRate = DefaultNormalExportRate;
  float FHighPriceReserve = DefaultHighPriceReserve;
  float FHighPriceMinSellPrice = DefaultHighPriceMinSellPrice;
  float FHighPriceExportRate = DefaultHighPriceExportRate;
  float FMinSOCTargetLevel = DefaultMinSOCTargetLevel;

  float FCurrentMinSellPrice = 0;
  float FNormalAvailableEnergy = 0;
  // Kept from the last pass in high-price mode.
  float FHighPriceAvailableEnergy = 0;
  // Where the last pass in high-price mode found the high prices end.
  TDateTime FHighPriceEnd = 0;
};

// An export rate of 0 (kW) leaves no duration to sell over.
CORVANTA_DECLARE_EXCEPTION(EZeroDivide, Exception);

}  // namespace corvanta
