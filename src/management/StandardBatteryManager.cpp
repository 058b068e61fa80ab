/*
 * Runs the decision pass that turns prices, stored energy and estimates into one battery command.
 * InternalProcessInputData drives it: the normal surplus decides the price mode, the mode selects
 * which energy, rate and minimum apply, and these give the price floor that ChooseCommand tests.
 * An override may then replace the command before it is sent, reported and summarised. The steps
 * hand results on through fields such as FPriceMode and FCurrentMinSellPrice, so their order
 * matters: a step run too early would work with values of the previous pass.
 */
#include "management/StandardBatteryManager.h"

#include "common/FormatSettings.h"
#include "runtime/Logging.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TStandardBatteryManager)

void TStandardBatteryManager::DescribeClass(TClassDescription<TStandardBatteryManager>& c) {
  c.DefaultType(true);
  c.Property("CurtailMaxExportPower", &T::CurtailMaxExportPower, &T::SetCurtailMaxExportPower)
      .Default(DefaultCurtailMaxExportPower)
      .DecimalPlaces(2)
      .Range(0, MaxSettablePower)
      .Unit("kW")
      .Help("export limit while the sell price is negative");
  c.Property("NormalReserve", &T::NormalReserve, &T::SetNormalReserve)
      .Default(DefaultNormalReserve)
      .DecimalPlaces(1)
      .Range(0, 100)
      .Unit("%")
      .Caption("Battery Reserve")
      .Help("energy kept back in normal mode");
  c.Property("NormalMinSellPrice", &T::NormalMinSellPrice, &T::SetNormalMinSellPrice)
      .Default(DefaultNormalMinSellPrice)
      .DecimalPlaces(1)
      .Unit("cents")
      .Caption("Min Sell Price")
      .Help("lowest price (per kWh) at which normal mode sells");
  // Zero is excluded because a pass divides by this rate to get hours of export. The setter stores
  // whatever it is given, so Divide checks again.
  c.Property("NormalExportRate", &T::NormalExportRate, &T::SetNormalExportRate)
      .Default(DefaultNormalExportRate)
      .DecimalPlaces(2)
      .Above(0)
      .AtMost(MaxSettablePower)
      .Unit("kW")
      .Caption("Export Rate")
      .Help("export rate of normal mode");
  c.Property("HighPriceReserve", &T::HighPriceReserve, &T::SetHighPriceReserve)
      .Default(DefaultHighPriceReserve)
      .DecimalPlaces(1)
      .Range(0, 100)
      .Unit("%")
      .Caption("Battery Reserve")
      .Help("energy kept back in high-price mode");
  // Changing this moves several decisions at once: when high-price mode starts, where its run of
  // prices ends, the lowest floor in that mode, and the current price from which the high-price
  // export rate applies.
  c.Property("HighPriceMinSellPrice", &T::HighPriceMinSellPrice, &T::SetHighPriceMinSellPrice)
      .Default(DefaultHighPriceMinSellPrice)
      .DecimalPlaces(1)
      .Unit("cents")
      .Caption("Min Sell Price")
      .Help("a price (per kWh) at or above it is a high price");
  c.Property("HighPriceExportRate", &T::HighPriceExportRate, &T::SetHighPriceExportRate)
      .Default(DefaultHighPriceExportRate)
      .DecimalPlaces(2)
      .Above(0)
      .AtMost(MaxSettablePower)
      .Unit("kW")
      .Caption("Export Rate")
      .Help("export rate of high-price mode");
  c.Property("MinSOCTargetLevel", &T::MinSOCTargetLevel, &T::SetMinSOCTargetLevel)
      .Default(DefaultMinSOCTargetLevel)
      .DecimalPlaces(1)
      .Range(0, 100)
      .Unit("%")
      .Help("charge the battery must still reach by 19:00");
  // The live results of a pass are not settings.
  c.Property("MinSellPrice", &T::MinSellPrice).StoreOff();
  c.Property("CurrentMinSellPrice", &T::CurrentMinSellPrice);
  c.Property("NormalAvailableEnergy", &T::NormalAvailableEnergy);
}

namespace {

// The pass computes in extended precision; each named result is stored as a
// single-precision value, as the controller and the report use them.
using TWide = long double;

// Turns kWh and kW into hours: 10 kWh at 5 kW take 2 hours. A floating-point division by zero
// would yield infinity or NaN and carry on, so a zero rate is refused here with the setting's
// name. Negative energy passes and gives a negative duration.
TWide Divide(TWide energy, float rate, const char* rateName) {
  if (rate == 0) {
    throw EZeroDivide(std::string("Division by zero: ") + rateName + " is 0");
  }
  return energy / rate;
}

}  // namespace

float TStandardBatteryManager::MinSellPrice() const {
  return FPriceMode == pmHighPrice ? FHighPriceMinSellPrice : FNormalMinSellPrice;
}

std::optional<float> TStandardBatteryManager::ExportReserve() const {
  return FPriceMode == pmHighPrice ? FHighPriceReserve : FNormalReserve;
}

// The high-price figure is refreshed only by passes in high-price mode, so choosing by mode keeps
// a value from an older pass out of the result.
float TStandardBatteryManager::GetAvailableEnergy() const {
  return FPriceMode == pmHighPrice ? FHighPriceAvailableEnergy : FNormalAvailableEnergy;
}

void TStandardBatteryManager::ComputeNormalAvailableEnergy() {
  // Before noon the window ends at 19:00 today, from noon on at 19:00 tomorrow.
  const TDateTime now = PassInputs().DecidedAt;
  TDateTime day = now;
  // The time of day is a fraction of a day, so 0.5 is noon. At 11:30 the window is 7.5 hours long,
  // at 12:00 it is 31 hours.
  if (TimeOf(day) >= 0.5) day += 1;
  const TDateTime windowEnd = DateOf(day) + CheckNormalAvailableEnergyTo * OneHour;

  float minLevel = 0;
  float maxLevel = 0;
  EnergyLevelEstimator()->GetMinAndMaxEnergyEstimates(now, windowEnd, minLevel, maxLevel,
                                                      EstimationInterval);
  const TWide currentCapacity = PassInputs().CurrentCapacity;
  const TWide fullCapacity = PassInputs().FullCapacity;
  // The estimates count as changes from the present charge. With 8 kWh stored, a full capacity of
  // 10, a lowest estimate of -3 and a reserve of 20 %, this is 8 - 3 - 2 = 3 kWh.
  const float minAvailable =
      static_cast<float>(currentCapacity + minLevel - fullCapacity * FNormalReserve / 100);
  // The same battery with a highest estimate of 6 and a target of 100 % can spare 8 + 6 - 10 = 4
  // kWh and still reach the target.
  const float maxAvailable =
      static_cast<float>(currentCapacity + maxLevel - fullCapacity * FMinSOCTargetLevel / 100);
  // Both limits must hold, so the smaller surplus counts, 3 kWh in the example. It can be negative
  // when a limit is already missed.
  FNormalAvailableEnergy = maxAvailable > minAvailable ? minAvailable : maxAvailable;
}

// Asks what the worst-paid of the best hours would earn if the whole normal surplus were sold at
// the high-price rate. With 10 kWh at 5 kW that is a 2-hour question; an answer of 120 against a
// threshold of 100 gives high-price mode, 80 gives normal mode.
void TStandardBatteryManager::DeterminePriceMode() {
  ComputeNormalAvailableEnergy();
  const float duration = static_cast<float>(
      Divide(FNormalAvailableEnergy, FHighPriceExportRate, "HighPriceExportRate"));
  const float price = GridPriceDataSource()->GetMinSellPrice(duration);
  FPriceMode = price >= FHighPriceMinSellPrice ? pmHighPrice : pmNormal;
}

// Looks only as far as the end of the high prices and ignores the charge target, so it can free
// more energy than normal mode. With 8 kWh stored, a lowest estimate of -1 and 5 % of 10 kWh kept,
// 6.5 kWh can be sold.
void TStandardBatteryManager::ComputeHighPriceAvailableEnergy() {
  FHighPriceEnd = GridPriceDataSource()->GetHighPriceEnd(FHighPriceMinSellPrice);
  float minLevel = 0;
  float maxLevel = 0;
  EnergyLevelEstimator()->GetMinAndMaxEnergyEstimates(PassInputs().DecidedAt, FHighPriceEnd,
                                                      minLevel, maxLevel, EstimationInterval);
  FHighPriceAvailableEnergy =
      static_cast<float>(TWide{PassInputs().CurrentCapacity} + minLevel -
                         TWide{PassInputs().FullCapacity} * FHighPriceReserve / 100);
}

TBatteryCommand TStandardBatteryManager::ChooseCommand(float currentPrice,
                                                       float availableEnergy) const {
  // Selling is tested before the negative price. Should the configured minimum be negative, a
  // price below zero can still reach the floor and then exports instead of being curtailed.
  if (currentPrice >= FCurrentMinSellPrice && availableEnergy > 0) {
    // The rate follows the current price, not the mode.
    const float rate =
        currentPrice >= FHighPriceMinSellPrice ? FHighPriceExportRate : FNormalExportRate;
    return TBatteryCommand::Create(bmForceExport, rate);
  }
  if (currentPrice < 0) {
    return TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, FCurtailMaxExportPower);
  }
  // Left for a price of zero or more that is below the floor, or for a pass with nothing to sell;
  // export is then held only to the pass's own maximum.
  return TBatteryCommand::Create(bmSelfConsumption, PassInputs().MaxExportPower);
}

// Has the last word over the rules, but only for the two overrides named here; any other value
// lets the chosen command through. The rules have run by then, so the reported prices and energies
// belong to this pass even under an override.
TBatteryCommand TStandardBatteryManager::OverriddenCommand(const TBatteryCommand& chosen) const {
  switch (ModeOverride()) {
    case moSelfConsumption:
      return TBatteryCommand::Create(bmSelfConsumption, PassInputs().MaxExportPower);
    case moSelfConsumptionWithCurtailment:
      return TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, FCurtailMaxExportPower);
    default:
      return chosen;
  }
}

void TStandardBatteryManager::InternalProcessInputData() {
  const TDateTime decidedAt = PassInputs().DecidedAt;
  DeterminePriceMode();
  // Has to come before GetAvailableEnergy, which in high-price mode returns the figure computed
  // here.
  if (FPriceMode == pmHighPrice) ComputeHighPriceAvailableEnergy();
  const float availableEnergy = GetAvailableEnergy();
  const float rate = FPriceMode == pmHighPrice ? FHighPriceExportRate : FNormalExportRate;
  const char* rateName = FPriceMode == pmHighPrice ? "HighPriceExportRate" : "NormalExportRate";
  // The floor is the lowest price met when all the available energy is sold in the best-paid
  // hours, so energy is not spent now on a price that later hours beat.
  FCurrentMinSellPrice = GridPriceDataSource()->GetMinSellPrice(
      static_cast<float>(Divide(availableEnergy, rate, rateName)));
  // The configured minimum wins over a lower market answer: 7.0 under a minimum of 10.0 becomes
  // 10.0, while 12.0 stays.
  if (MinSellPrice() > FCurrentMinSellPrice) FCurrentMinSellPrice = MinSellPrice();

  const float currentPrice = PassInputs().CurrentSellPrice;
  const TBatteryCommand command = OverriddenCommand(ChooseCommand(currentPrice, availableEnergy));
  // Sent before anything is recorded, so if this throws, the report and summary still describe the
  // previous decision.
  SendCommand(command);
  // Read once for both reports so that they carry the same time, which can be later than the
  // summary's DecidedAt.
  const TDateTime reportedAt = LocalNow();
  FLastDecisionDetails =
      ReportLines(command, currentPrice, availableEnergy, reportedAt, GetFormatSettings());
  FLastDecisionReport =
      ReportLines(command, currentPrice, availableEnergy, reportedAt, TFormatSettings::Invariant());
  std::string logged;
  for (const std::string& line : FLastDecisionReport) logged += line + "\n";
  DebugMsg("New Update:\n" + logged);
  // A new object replaces the old summary, so a Failsafe text set earlier disappears without being
  // cleared here.
  TDecisionSummary& summary = FLastDecision.emplace();
  summary.DecidedAt = decidedAt;
  summary.Command = command;
  summary.PriceMode = FPriceMode;
  summary.CurrentSellPrice = currentPrice;
  summary.PriceFloor = FCurrentMinSellPrice;
  summary.HighPriceThreshold = FHighPriceMinSellPrice;
  summary.Override = ModeOverrideText();
  summary.AvailableEnergy = availableEnergy;
  // FHighPriceEnd survives from earlier high-price passes; in normal mode decidedAt stands in so
  // that an outdated end is not reported.
  summary.HighPriceEnd = FPriceMode == pmHighPrice ? FHighPriceEnd : decidedAt;
}

std::vector<std::string> TStandardBatteryManager::ReportLines(
    const TBatteryCommand& command, float currentPrice, float availableEnergy, TDateTime lastUpdate,
    const TFormatSettings& settings) const {
  auto oneDecimal = [&](float value) { return FormatFixed(value, 1, settings); };
  std::vector<std::string> lines = {
      "Last Update: " + DateTimeToStr(lastUpdate, settings),
      "Battery Controller Mode: " + EnumValueToString(command.Mode),
      "Price Mode: " + EnumValueToString(FPriceMode),
      "Min Sell Price: " + oneDecimal(FCurrentMinSellPrice),
      "Current Sell Price: " + oneDecimal(currentPrice),
      "Battery SOC: " + oneDecimal(PassInputs().StateOfCharge) + "%",
      "Available Capacity: " + oneDecimal(PassInputs().CurrentCapacity) + " kWh",
      "Energy Available To Sell: " + oneDecimal(availableEnergy) + " kWh",
  };
  // The energy line above then holds the high-price figure, so the normal surplus that decided the
  // mode is listed separately.
  if (FPriceMode == pmHighPrice) {
    lines.push_back("Normal Available Energy To Sell: " + oneDecimal(FNormalAvailableEnergy) +
                    " kWh");
  }
  lines.push_back("Export Limit: " + oneDecimal(command.Rate) + " kW");
  if (const std::string override = ModeOverrideText(); !override.empty()) {
    // Goes directly below "Last Update", which is present in every report, so the position exists.
    lines.insert(lines.begin() + 1, "Mode Override: " + override);
  }
  return lines;
}

}  // namespace corvanta
