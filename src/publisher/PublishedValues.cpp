/*
 * Turns the controller's readings, the manager's last decision and the recorded energy into topic
 * keys with text payloads. Each builder fills a list through the small text helpers and returns
 * it; nothing is sent or kept here. A measured number that is NaN or infinite gets no entry, so a
 * list can be shorter from one call to the next and its entries have no fixed positions.
 */
#include "publisher/PublishedValues.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

namespace corvanta {

std::string NumberText(double value, int decimals) {
  char text[64];
  // to_chars ignores the locale, so the decimal point stays a '.'. It reports an error when the
  // digits do not fit the buffer, and the result is then empty.
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "";
  std::string result(text, end);
  // Zeros are stripped only after a point: "74.50" becomes "74.5" and "3.00" becomes "3", while
  // "100" made with 0 decimals must not shrink to "1".
  if (result.find('.') != std::string::npos) {
    result.erase(result.find_last_not_of('0') + 1);
    if (result.back() == '.') result.pop_back();
  }
  // Rounding a small negative value leaves "-0".
  return result == "-0" ? "0" : result;
}

std::string OnOff(bool value) { return value ? "ON" : "OFF"; }

std::string CutText(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // The early return guarantees that text[limit] exists. UTF-8 continuation bytes have the form
  // 10xxxxxx: with "a€" (4 bytes) and a limit of 2, the cut moves from the middle of the euro sign
  // back to 1 and leaves "a".
  size_t end = limit;
  // Back to the start of the character that the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string TimestampText(TDateTime utc) {
  const std::time_t seconds = static_cast<std::time_t>(DateTimeToUnixTime(utc));
  std::tm parts{};
  // The fixed "+00:00" below is right only because the time is broken down as UTC here, not as
  // local time.
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
  return text;
}

namespace {

// Adds `key` unless the value is not a number, which the hub would show as
// an error rather than as unknown.
void AddNumber(TStates& states, const char* key, double value, int decimals) {
  if (std::isfinite(value)) states.emplace_back(key, NumberText(value, decimals));
}

// A byte that is no UTF-8 becomes U+FFFD rather than an exception.
std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

TStates LiveStates(const TMainsBatteryController& controller) {
  TStates states;
  AddNumber(states, "soc", controller.StateOfCharge(), 1);
  AddNumber(states, "capacity", controller.CurrentCapacity(), 2);
  AddNumber(states, "solar_power", controller.SolarGeneration(), 3);
  AddNumber(states, "inverter_power", controller.InverterPower(), 3);
  AddNumber(states, "grid_power", controller.GridPower(), 3);
  AddNumber(states, "battery_power", controller.BatteryPower(), 3);
  AddNumber(states, "load_power", controller.LoadPower(), 3);
  states.emplace_back("battery_status", EnumValueToString(controller.Status()));
  return states;
}

TStates ProblemStates(const TMainsBatteryController& controller, const TGridPriceDataSource* prices,
                      TDateTime utcNow) {
  // An error status counts even while the controller is disabled; an old reading counts only while
  // it is enabled.
  const bool unreachable =
      controller.Status() == bcsError || (controller.Enabled() && !controller.ReadingIsFresh());
  // Without a price source there is nothing to go stale, so the state is OFF rather than left out.
  const bool priceStale =
      prices && !TGridPriceDataSource::IsCurrentInterval(prices->CurrentIntervalStartUTC(),
                                                         prices->CurrentIntervalEndUTC(), utcNow);
  return {{"inverter_unreachable", OnOff(unreachable)}, {"price_stale", OnOff(priceStale)}};
}

TStates DecisionStates(const TBatteryManager& manager) {
  const std::optional<TDecisionSummary>& decision = manager.LastDecision();
  // Before the first decision the list is empty, so no placeholder values go out.
  if (!decision) return {};
  const TFormatSettings& invariant = TFormatSettings::Invariant();
  TStates states;
  states.emplace_back("command", EnumValueToString(decision->Command.Mode));
  AddNumber(states, "export_limit", decision->Command.Rate, 3);
  states.emplace_back("price_mode", EnumValueToString(decision->PriceMode));
  AddNumber(states, "sell_price", decision->CurrentSellPrice, 2);
  AddNumber(states, "price_floor", decision->PriceFloor, 2);
  AddNumber(states, "energy_to_sell", decision->AvailableEnergy, 2);
  states.emplace_back("why", CutText(decision->Why(invariant), MaxStateLength));
  states.emplace_back("last_decision", TimestampText(LocalToUTC(decision->DecidedAt)));
  // The report is cut before it is wrapped: cutting the finished JSON could remove its closing
  // quote and brace.
  const nlohmann::json report{{"report", CutText(manager.LastDecisionDetails(), MaxReportLength)}};
  states.emplace_back("last_decision/attributes", JsonText(report));
  states.emplace_back("failsafe", OnOff(!decision->Failsafe.empty()));
  states.emplace_back("failsafe/attributes", JsonText({{"reason", decision->Failsafe}}));
  return states;
}

TStates EnergyStates(const TPublishedEnergy& energy) {
  TStates states;
  AddNumber(states, "exported_today", energy.ExportedTodayKWh, 3);
  AddNumber(states, "imported_today", energy.ImportedTodayKWh, 3);
  AddNumber(states, "exported_total", energy.ExportedTotalKWh, 3);
  AddNumber(states, "imported_total", energy.ImportedTotalKWh, 3);
  // This value bypasses AddNumber, so it needs its own check. Cents become whole units: 123 gives
  // {"value":1.23, ...}.
  if (std::isfinite(energy.EarnedTodayCents)) {
    // Built by hand: the number keeps its '.' and its two decimals.
    states.emplace_back("earned_today",
                        R"({"value":)" + NumberText(energy.EarnedTodayCents / 100, 2) +
                            R"(,"last_reset":")" + TimestampText(energy.TodayStart) + R"("})");
  }
  return states;
}

}  // namespace corvanta
