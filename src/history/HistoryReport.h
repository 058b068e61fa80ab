// The energy and money figures as people and other programs read them: the
// history command's per-day table and CSV, and the service's line after
// midnight. '.' decimals whatever the locale; money in dollars.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/EnergyLedger.h"

namespace corvanta {

// One line a day under a header, columns aligned.
std::string DailyTableText(const std::vector<TPeriodFigures>& days);
// A header line, then one line a day; numbers bare, for a spreadsheet.
std::string DailyCsv(const std::vector<TPeriodFigures>& days);
// "Yesterday: exported 12.3 kWh, earned $3.21 (forced export 4.1 kWh, $2.05)",
// and what was unknown or unpriced when anything was.
std::string YesterdayLine(const TEnergyFigures& figures);
// The same of any stretch: `period` ("Last 14 days") and its figures.
std::string FiguresLine(const std::string& period, const TEnergyFigures& figures);
// The same of today so far; "Today: nothing recorded yet" without figures.
std::string TodayLine(const std::optional<TEnergyFigures>& figures);
// `value` with `decimals` fixed decimals and '.', whatever the locale.
std::string FixedText(double value, int decimals);
// The local day whose line is due at `localNow`: the latest day that ended
// at least `delay` ago, when it is `firstUnreported` or later; none otherwise.
std::optional<TDateTime> DayDueForReport(TDateTime localNow, TDateTime firstUnreported,
                                         TDateTime delay);
// "$3.21", "-$0.40".
std::string DollarsText(double cents);

}  // namespace corvanta
