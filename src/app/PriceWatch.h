// Whether the price source has gone too long without a final price. The
// manager decides only on a final price, so a service that fails, refuses
// the key or answers only estimates stops every decision; the retries and
// their reasons are in the log, and this tells the service when to say so
// on its standard output.
//
// Main thread (reads the source's atomics only).
#pragma once

#include <optional>
#include <string>

#include "common/DateUtils.h"
#include "prices/GridPriceDataSource.h"

namespace corvanta {

// How long without a final price is a problem: a few retries' worth, longer
// than the delay after an interval ends.
constexpr int PriceProblemMinutes = 5;

// What to say when `source` has given no final price for at least
// PriceProblemMinutes since it should have ("Amber has given none for 7
// minutes"); nullopt while it holds one, or is not late enough yet.
// `runningSinceUTC` is when the components were enabled.
std::optional<std::string> MissingPriceProblem(const TGridPriceDataSource& source,
                                               TDateTime runningSinceUTC, TDateTime nowUTC);

}  // namespace corvanta
