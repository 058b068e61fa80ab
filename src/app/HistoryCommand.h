// "corvantad history [--days N] [--csv]": energy and money per local day,
// from the folder's History.db, the last N days (14 without --days) up to
// today. It opens the file read-only, so it runs while the service writes.
//
//   Date        Exported kWh  Imported kWh  Earned $  Forced kWh  Forced $  Unknown min  Unpriced
//   kWh 2024-10-06         12.30          3.10      3.21        4.10      2.05            0 0.00
//
// --csv prints the same as comma-separated values with a header line.
// Exit status: 0 printed, 1 there is no history to read, 2 a wrong word.
#pragma once

#include <string>

#include "app/CommandLine.h"
#include "common/DateUtils.h"

namespace corvanta {

constexpr int DefaultHistoryDays = 14;
constexpr int MaxHistoryDays = 3660;

// The "history" command of the service's command table, with its help.
TCommand HistoryCommand();

}  // namespace corvanta
