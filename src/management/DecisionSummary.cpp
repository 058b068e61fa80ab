#include "management/DecisionSummary.h"

#include "common/FormatSettings.h"

namespace corvanta {

namespace {

constexpr const char* Arrow = " \u2192 ";

// Two prices in c/kWh with one decimal, or more where one decimal would
// show different prices as the same ("12.0 c/kWh is below the floor 12.0 c/kWh").
std::pair<std::string, std::string> Cents(float value, float other) {
  int decimals = 1;
  while (decimals < 3 && value != other &&
         FormatFixed(value, decimals) == FormatFixed(other, decimals)) {
    ++decimals;
  }
  return {FormatFixed(value, decimals) + " c/kWh", FormatFixed(other, decimals) + " c/kWh"};
}

std::string Kilowatts(float value) { return FormatFixed(value, 2) + " kW"; }

std::string KilowattHours(float value) { return FormatFixed(value, 1) + " kWh"; }

}  // namespace

std::string DecisionCommandText(const TBatteryCommand& command) {
  switch (command.Mode) {
    case bmSelfConsumptionWithCurtailment:
      return "export curtailed to " + Kilowatts(command.Rate);
    case bmSelfConsumption:
      return EnumValueToString(command.Mode) + ", export up to " + Kilowatts(command.Rate);
    default:
      return EnumValueToString(command.Mode) + " " + Kilowatts(command.Rate);
  }
}

std::string TDecisionSummary::Why() const {
  std::string why = "Why: ";
  if (!Failsafe.empty())
    return why + "failsafe, " + Failsafe + Arrow + DecisionCommandText(Command);
  if (PriceMode == pmHighPrice) {
    why += "high-price mode";
    if (HighPriceEnd > DecidedAt) why += " until " + FormatDateTime("hh:nn", HighPriceEnd);
    why += ": ";
  }
  const auto [price, floor] = Cents(CurrentSellPrice, PriceFloor);
  const bool atFloor = CurrentSellPrice >= PriceFloor;
  const bool energyToSell = AvailableEnergy > 0;
  switch (Command.Mode) {
    case bmForceExport:
      why += price + " is at or above the floor " + floor + " and " +
             KilowattHours(AvailableEnergy) + " can be sold";
      if (CurrentSellPrice >= HighPriceThreshold) why += ", at the high-price rate";
      break;
    case bmSelfConsumptionWithCurtailment:
      why += price + " is below zero";
      break;
    default:
      why += price + (atFloor ? " is at or above" : " is below") + " the floor " + floor;
      // What is kept back is not a figure to sell: no negative amounts.
      if (!energyToSell)
        why += std::string(atFloor ? " but" : " and") + " there is nothing to sell";
      break;
  }
  return why + Arrow + DecisionCommandText(Command);
}

}  // namespace corvanta
