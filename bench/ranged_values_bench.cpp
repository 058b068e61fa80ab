// The energy level estimator asks each estimator for one step at a time, so
// the average over one half hour of a week-long forecast profile is the read
// that decides how fast a decision pass runs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/DateUtils.h"
#include "estimation/RangedValues.h"

namespace {

using namespace corvanta;

constexpr int64_t HalfHourSeconds = 1800;
constexpr int64_t Periods = 7 * 48;
const int64_t ProfileStart = DateTimeToUnixTime(EncodeDateTime(2024, 1, 31));

TRangedValues WeekOfHalfHours() {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> watts(0, 6000);
  TRangedValues values;
  for (int64_t k = 0; k < Periods; ++k) {
    values.SetValue_SL(sm_Change, ProfileStart + k * HalfHourSeconds, HalfHourSeconds,
                       watts(random), 0, true);
  }
  return values;
}

void BM_AverageOverHalfAnHour(benchmark::State& state) {
  const TRangedValues values = WeekOfHalfHours();
  // Windows that straddle the grid at different offsets, across the week.
  std::vector<int64_t> starts;
  for (int64_t k = 0; k < Periods; ++k)
    starts.push_back(ProfileStart + k * HalfHourSeconds + (k * 397) % 1800);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(values.GetValue_SL(gm_Avg, starts[next], HalfHourSeconds));
    next = next + 1 == starts.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_AverageOverHalfAnHour)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
