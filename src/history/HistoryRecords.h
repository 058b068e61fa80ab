// What the history store keeps, one struct a table. Every time is UTC as
// whole Unix seconds (INTEGER in the file): sortable, free of zones and of
// the daylight-saving repeat hour; shown in local time only when read.
// Powers in kW, energy in kWh, prices in cents per kWh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/DateUtils.h"

namespace corvanta {

// The mean of one minute's readings.
struct TMinuteReading {
  int64_t MinuteStart = 0;   // a multiple of 60
  double StateOfCharge = 0;  // %
  double Solar = 0;
  double Inverter = 0;  // positive while generating
  double GridImport = 0;
  double GridExport = 0;
  double BatteryCharge = 0;
  double BatteryDischarge = 0;
  double Load = 0;
  int Count = 0;  // readings behind the means
};

// One price interval as the price source gave it.
struct TPriceRecord {
  int64_t Start = 0;
  int64_t End = 0;
  double SellPrice = 0;
  // The service made it final; a forecast otherwise.
  bool Final = false;
  std::string Source{};  // the price source's class
};

// Who chose a decision's command: the decision rules, or a guard that took
// over (stored as text, so another chooser needs no new layout).
enum class TDecisionChooser : uint8_t { Rules, Guard };

// What a decision of the rules was made on: the manager's settings (as
// settings text, with its hash) and the inputs of the pass (their JSON);
// and the report the pass gave, one line after another.
struct TDecisionBasis {
  std::string SettingsHash{};
  std::string Settings{};
  std::string Inputs{};
  std::string Report{};
  bool operator==(const TDecisionBasis&) const = default;
};

struct TDecisionRecord {
  int64_t Time = 0;
  std::string Mode{};  // "Force Export", "Self Consumption", ...
  double Rate = 0;     // kW: export rate or curtailment limit
  std::string PriceMode{};
  double SellPrice = 0;
  double PriceFloor = 0;
  std::string Why{};
  TDecisionChooser ChosenBy = TDecisionChooser::Rules;
  bool DryRun = false;
  // Kept with a decision of the rules; none for a guard's.
  std::optional<TDecisionBasis> Basis{};
};

// A command the controller wrote, and what reading it back showed.
struct TCommandRecord {
  int64_t Time = 0;
  std::string Command{};
  std::string ReadBack{};
};

// A guard took over (Start) or gave the decisions back.
struct TFailsafeRecord {
  int64_t Time = 0;
  bool Start = true;
  std::string Reason{};
};

using THistoryRecord =
    std::variant<TMinuteReading, TPriceRecord, TDecisionRecord, TCommandRecord, TFailsafeRecord>;

constexpr const char* ForceExportModeText = "Force Export";

std::string DecisionChooserText(TDecisionChooser chooser);

// Unix seconds of a UTC TDateTime, to the millisecond: taken to the
// millisecond first, so 10:00:00 is never 09:59:59.99999.
inline double UnixSecondsOf(TDateTime utc) {
  return static_cast<double>(DateTimeToMilliseconds(utc) - DateTimeToMilliseconds(UnixDateDelta)) /
         1000;
}

}  // namespace corvanta
