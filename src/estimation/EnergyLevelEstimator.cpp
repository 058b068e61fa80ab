/*
 * Walks a time window step by step and keeps a running level from both estimators' answers.
 * Positions are compared in milliseconds and turned back into a date-time for each request. The
 * extremes go out through the reference parameters, and each step can also be logged.
 */
#include "estimation/EnergyLevelEstimator.h"

#include <cstdlib>

#include "common/Exceptions.h"

namespace corvanta {

namespace {

constexpr int64_t MSecsPerMinute = 60'000;

int32_t WholeMinutesBetween(int64_t fromMs, int64_t toMs) {
  // A started minute is dropped: 19 min 30 s counts as 19.
  return static_cast<int32_t>(std::llabs(toMs - fromMs) / MSecsPerMinute);
}

}  // namespace

void TEnergyLevelEstimator::GetMinAndMaxEnergyEstimates(TDateTime startTime, TDateTime endTime,
                                                        float& minEnergyLevel,
                                                        float& maxEnergyLevel, int32_t interval) {
  Assert(interval > 0, "The energy level step must be at least one minute");
  Assert(FGenerationEstimator != nullptr && FUsageEstimator != nullptr,
         "The energy level estimator needs both estimators");
  minEnergyLevel = 0;
  maxEnergyLevel = 0;
  float level = 0;

  // Whole milliseconds, so that grid lines compare exactly however the
  // times were computed.
  const int64_t startMs = DateTimeToMilliseconds(startTime);
  const int64_t endMs = DateTimeToMilliseconds(endTime);
  const int64_t intervalMs = interval * MSecsPerMinute;
  // The double remainder stays non-negative even for a negative start. With a 30-minute interval,
  // 10:10 gives (610 / 30 + 1) * 30 = 630, so the first step ends at 10:30.
  const int64_t midnightMs = startMs - (startMs % MSecsPerDay + MSecsPerDay) % MSecsPerDay;
  // The next grid line strictly after the start.
  int64_t stepEndMs = midnightMs + ((startMs - midnightMs) / intervalMs + 1) * intervalMs;
  if (stepEndMs > endMs) stepEndMs = endMs;
  int32_t stepMinutes = WholeMinutesBetween(startMs, stepEndMs);

  int64_t currentMs = startMs;
  TDateTime current = startTime;
  while (endMs > currentMs) {
    const float usage = FUsageEstimator->GetEstimatedEnergy(current, stepMinutes);
    const float generation = FGenerationEstimator->GetEstimatedEnergy(current, stepMinutes);
    if (FStepLog) FStepLog->push_back({currentMs, stepMinutes, usage, generation});
    level = level + generation - usage;
    // A new low also restarts the maximum: levels -1, 2, -3, 1 end as minimum -3 and maximum 1,
    // forgetting the 2.
    if (minEnergyLevel > level) {
      minEnergyLevel = level;
      maxEnergyLevel = level;
    }
    if (level > maxEnergyLevel) maxEnergyLevel = level;

    currentMs = stepEndMs;
    current = MillisecondsToDateTime(currentMs);
    // Not cut to the window's end, so the last step carries currentMs to or past endMs and the
    // loop ends.
    stepEndMs = currentMs + intervalMs;
    // The last step ends at the window's end, in whole minutes.
    stepMinutes = stepEndMs > endMs ? WholeMinutesBetween(currentMs, endMs) : interval;
  }
}

}  // namespace corvanta
