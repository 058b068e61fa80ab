// A replay's result as people and spreadsheets read it: per day, side by
// side, what happened and what each run of the rules would have done
// (exported kWh, earnings, lowest state of charge, hours of forced export),
// then what was left out. '.' decimals whatever the locale; money in dollars.
#pragma once

#include <string>

#include "replay/DayReplay.h"

namespace corvanta {

// The runs in the columns: the tried settings' only when `tried`.
std::string ReplayTableText(const TReplayResult& result, bool tried);
std::string ReplayCsv(const TReplayResult& result, bool tried);
// "Battery model: 13.5 kWh, charging up to 5.0 kW, ..." for the head of the table.
std::string BatteryModelText(const TBatteryLimits& battery);

}  // namespace corvanta
