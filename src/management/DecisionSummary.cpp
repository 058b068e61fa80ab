/*
 * Turns the values of one decision pass into a single line: a reason, an arrow and the command it
 * led to. Why looks first for a failsafe text, then for an override text, and explains prices and
 * energy only when both are empty, because otherwise the rules did not choose the command. The
 * overloads without settings fetch the regional form and forward to those that do the work.
 */
#include "management/DecisionSummary.h"

#include "common/FormatSettings.h"

namespace corvanta {

namespace {

constexpr const char* Arrow = " \u2192 ";

// Two prices in c/kWh with one decimal, or more where one decimal would
// show different prices as the same ("12.0 c/kWh is below the floor 12.0 c/kWh").
std::pair<std::string, std::string> Cents(float value, float other,
                                          const TFormatSettings& settings) {
  int decimals = 1;
  // Unequal prices that print alike gain decimals, up to three: 12.04 and 11.96 both read 12.0 at
  // first and so are shown in full. Equal prices stay at one decimal.
  while (decimals < 3 && value != other &&
         FormatFixed(value, decimals, settings) == FormatFixed(other, decimals, settings)) {
    ++decimals;
  }
  return {FormatFixed(value, decimals, settings) + " c/kWh",
          FormatFixed(other, decimals, settings) + " c/kWh"};
}

std::string Kilowatts(float value, const TFormatSettings& settings) {
  return FormatFixed(value, 2, settings) + " kW";
}

std::string KilowattHours(float value, const TFormatSettings& settings) {
  return FormatFixed(value, 1, settings) + " kWh";
}

}  // namespace

std::string DecisionCommandText(const TBatteryCommand& command) {
  return DecisionCommandText(command, GetFormatSettings());
}

std::string DecisionCommandText(const TBatteryCommand& command, const TFormatSettings& settings) {
  switch (command.Mode) {
    case bmSelfConsumptionWithCurtailment:
      return "export curtailed to " + Kilowatts(command.Rate, settings);
    case bmSelfConsumption:
      return EnumValueToString(command.Mode) + ", export up to " +
             Kilowatts(command.Rate, settings);
    default:
      return EnumValueToString(command.Mode) + " " + Kilowatts(command.Rate, settings);
  }
}

std::string TDecisionSummary::Why() const { return Why(GetFormatSettings()); }

std::string TDecisionSummary::Why(const TFormatSettings& settings) const {
  const std::string commandText = DecisionCommandText(Command, settings);
  std::string why = "Why: ";
  if (!Failsafe.empty()) return why + "failsafe, " + Failsafe + Arrow + commandText;
  if (!Override.empty()) return why + "mode override " + Override + Arrow + commandText;
  if (PriceMode == pmHighPrice) {
    why += "high-price mode";
    // A run without a known end is stored with HighPriceEnd equal to DecidedAt, so the strict
    // comparison leaves out an "until" that would only name the time of the pass.
    if (HighPriceEnd > DecidedAt) {
      why += " until " + FormatDateTime("hh:nn", HighPriceEnd, settings);
    }
    why += ": ";
  }
  const auto [price, floor] = Cents(CurrentSellPrice, PriceFloor, settings);
  const bool atFloor = CurrentSellPrice >= PriceFloor;
  const bool energyToSell = AvailableEnergy > 0;
  switch (Command.Mode) {
    case bmForceExport:
      why += price + " is at or above the floor " + floor + " and " +
             KilowattHours(AvailableEnergy, settings) + " can be sold";
      // This can hold in normal price mode too, because ChooseCommand takes the rate from the
      // current price.
      if (CurrentSellPrice >= HighPriceThreshold) why += ", at the high-price rate";
      break;
    case bmSelfConsumptionWithCurtailment:
      why += price + " is below zero";
      break;
    default:
      // Either condition for selling may have failed: 8.0 against a floor of 12.0 reads "is
      // below", while 15.0 with no energy reads "is at or above" and then "but there is nothing to
      // sell".
      why += price + (atFloor ? " is at or above" : " is below") + " the floor " + floor;
      // What is kept back is not a figure to sell: no negative amounts.
      if (!energyToSell)
        why += std::string(atFloor ? " but" : " and") + " there is nothing to sell";
      break;
  }
  return why + Arrow + commandText;
}

}  // namespace corvanta
