/*
 * Adds readings into one running row until a reading from another minute, or the caller's own
 * Finish, divides the sums by their count and hands out the means.
 */
#include "history/MinuteAggregator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvanta {

int64_t MinuteStartOf(double utcSeconds) {
  // Rounding down before the cast keeps negative times in their own minute too: 125.7 gives 120,
  // and -1 gives -60.
  return static_cast<int64_t>(std::floor(utcSeconds / 60)) * 60;
}

std::optional<TMinuteReading> TMinuteAggregator::Add(double utcSeconds,
                                                     const TReadingValues& values) {
  const int64_t minute = MinuteStartOf(utcSeconds);
  std::optional<TMinuteReading> finished;
  // The old sums must be taken out before this reading is added, or it would count in the wrong
  // minute.
  if (FSum.Count > 0 && minute != FSum.MinuteStart) finished = Finish();
  FSum.MinuteStart = minute;
  FSum.StateOfCharge += values.StateOfCharge;
  FSum.Solar += values.Solar;
  FSum.Inverter += values.Inverter;
  // One signed flow each way, split so that a minute of both shows both.
  FSum.GridImport += std::max(values.Grid, 0.0);
  // A grid value of -3 adds 0 to import and 3 to export.
  FSum.GridExport += std::max(-values.Grid, 0.0);
  FSum.BatteryCharge += std::max(values.Battery, 0.0);
  FSum.BatteryDischarge += std::max(-values.Battery, 0.0);
  FSum.Load += values.Load;
  ++FSum.Count;
  return finished;
}

std::optional<TMinuteReading> TMinuteAggregator::Finish() {
  if (FSum.Count == 0) return std::nullopt;
  TMinuteReading mean = std::exchange(FSum, {});
  const double n = mean.Count;
  for (double* value :
       {&mean.StateOfCharge, &mean.Solar, &mean.Inverter, &mean.GridImport, &mean.GridExport,
        &mean.BatteryCharge, &mean.BatteryDischarge, &mean.Load}) {
    *value /= n;
  }
  return mean;
}

}  // namespace corvanta
