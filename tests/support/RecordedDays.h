// Days of a simulated home written straight into a history file as the
// service records them: a reading every minute, a final price every price
// interval (half an hour unless set), and at each interval's start a
// decision of the rules kept with its settings and inputs (the current price
// and a day of half-hour forecasts, the estimates of the next 40 hours). The
// home ran in plain self consumption, its battery moved by the replay's
// battery model with the same limits, so a replay's self consumption run
// must come out as what happened.
//
//   WriteRecordedDays(folder.File(HistoryFileName), day, 3, {.Settings = text});
#pragma once

#include <functional>
#include <string>

#include "common/DateUtils.h"

namespace corvanta::test {

struct TRecordedDaysOptions {
  double CapacityKWh = 10;
  double PowerKW = 5;  // the battery's limits and the export limit
  double StateOfCharge = 50;
  // From 08:00 to 16:00 local; the load is the same all day.
  double SolarKW = 3;
  double LoadKW = 0.5;
  // The sell price (c/kWh) of the interval starting at a local time.
  std::function<double(TDateTime localStart)> Price = [](TDateTime) { return 10.0; };
  // Whole divisors of a day.
  int IntervalMinutes = 30;
  // The battery manager's settings text the decisions were made with.
  std::string Settings{};
};

// The standard battery manager's settings text: its defaults, with the
// normal mode's minimum sell price and reserve and the 19:00 target level
// given (the recorded days need no evening target unless a test asks).
std::string StandardManagerSettings(float minSellPrice = 10, float reserve = 20,
                                    float targetLevel = 0);

void WriteRecordedDays(const std::string& path, TDateTime firstDay, int days,
                       const TRecordedDaysOptions& options);

}  // namespace corvanta::test
