// What one decision pass found and chose, kept by the manager for whoever
// shows the decision: the window's chart and "Why" line, the service's
// output. A plain value; the manager rewrites it at the end of every pass
// that completes.
//
//   const std::optional<TDecisionSummary>& last = manager.LastDecision();
//   if (last) std::cout << last->Why() << "\n";
//   // Why: 15.0 c/kWh is at or above the floor 12.0 c/kWh and 3.0 kWh can be sold
//   //      → Force Export 5.00 kW
//
// No thread of its own; the manager writes it on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "battery/MainsBatteryController.h"
#include "common/DateUtils.h"
#include "common/EnumUtils.h"
#include "common/FormatSettings.h"

namespace corvanta {

CORVANTA_ENUM(TPriceMode, uint8_t, pmNormal, pmHighPrice);

struct TDecisionSummary {
  // The manager's local time of the pass.
  TDateTime DecidedAt = 0;
  TBatteryCommand Command;
  TPriceMode PriceMode = pmNormal;
  // Cents per kWh.
  float CurrentSellPrice = 0;
  // The lowest current price at which the pass sells (CurrentMinSellPrice).
  float PriceFloor = 0;
  // A price at or above it is high (HighPriceMinSellPrice).
  float HighPriceThreshold = 0;
  // kWh the pass found it could sell; may be negative.
  float AvailableEnergy = 0;
  // High-price mode: when the run of high prices ends (local); DecidedAt
  // when no end lies before the next 09:00.
  TDateTime HighPriceEnd = 0;
  // Set when a guard, not the rules, sent the command (self consumption):
  // why it did ("no final price since 14:05"). The price figures above are
  // then those of the last pass the rules made.
  std::string Failsafe;
  // Set while an override from outside held the command instead of the
  // rules: what it is, from where and until when ("Self Consumption from
  // MQTT until 14:05").
  std::string Override;

  // One line that names the rule that chose the command and the numbers
  // behind it, beginning "Why: ". Numbers in the user's regional form, or
  // in the form given (the invariant one for what other programs read).
  std::string Why() const;
  std::string Why(const TFormatSettings& settings) const;
};

// The command as the Why line ends with it: "Force Export 5.00 kW",
// "export curtailed to 0.10 kW", "Self Consumption, export up to 5.00 kW".
std::string DecisionCommandText(const TBatteryCommand& command);
std::string DecisionCommandText(const TBatteryCommand& command, const TFormatSettings& settings);

}  // namespace corvanta
