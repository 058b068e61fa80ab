// The state payloads the publisher sends, taken from the controller and the
// manager: plain text that other programs read, so numbers always with a
// '.' and never "nan" (a value that is not a number is left out).
//
//   for (const auto& [key, payload] : LiveStates(controller)) ...   // "soc" -> "74.5"
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "management/BatteryManager.h"
#include "publisher/Publisher.h"

namespace corvanta {

// State topic key (under the prefix) and its payload, in publishing order.
using TStates = std::vector<std::pair<std::string, std::string>>;

// The hub keeps a state of at most this many characters.
constexpr size_t MaxStateLength = 255;
// The hub's recorder drops attributes beyond 16 KiB; the report stays well below.
constexpr size_t MaxReportLength = 12 * 1024;

// `value` with at most `decimals` decimals, '.' whatever the locale, no
// trailing zeros after the point ("74.5", "3", "-0.25").
std::string NumberText(double value, int decimals);
// "ON" or "OFF", the binary sensors' payloads.
std::string OnOff(bool value);
// UTF-8 `text` cut to at most `limit` bytes, never inside a character.
std::string CutText(const std::string& text, size_t limit);
// ISO 8601 with its offset ("2026-12-18T08:40:00+00:00") of a UTC time.
std::string TimestampText(TDateTime utc);

// The reading: state of charge, stored energy, the powers and the status.
TStates LiveStates(const TMainsBatteryController& controller);
// The problems seen on the reading side: the inverter unreachable, the
// price for the present interval missing (`utcNow` decides which that is).
TStates ProblemStates(const TMainsBatteryController& controller, const TGridPriceDataSource* prices,
                      TDateTime utcNow);
// The manager's last decision: the command and its export limit, the price
// mode, the sell price and the floor, the energy to sell, the Why line, the
// decision's time and report, and the failsafe with its reason.
TStates DecisionStates(const TBatteryManager& manager);
// The energy recorded: kWh exported and imported today and in total, and
// today's earnings in whole currency units as {"value":1.23,"last_reset":
// "<today's start>"}: a total that may fall (a negative price costs), so the
// hub needs the moment it began to tell a new day from a loss.
TStates EnergyStates(const TPublishedEnergy& energy);

}  // namespace corvanta
