// What a decision pass costs the estimators: one half-hour estimate on a
// week-long forecast profile (through the estimator and its lock), and the
// whole energy level walk from now to 19:00 tomorrow over two Solcast arrays
// and a manual usage profile.
//
// The arrays read their forecasts from fresh saved answers in a scratch
// folder, so nothing is fetched; their service host points at a closed
// loopback port all the same, so no request could ever leave the machine.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "estimation/EnergyLevelEstimator.h"
#include "estimation/ManualUsageEstimator.h"
#include "estimation/SolcastPowerEstimator.h"
#include "framework/BaseClass.h"
#include "runtime/TimeSources.h"

namespace {

using namespace corvanta;

constexpr int HalfHoursPerWeek = 7 * 48;
constexpr int64_t HalfHourSeconds = 1800;

// A week of half-hour powers from midnight before `from` (local time).
class TWeekProfileEstimator : public TPowerEstimator {
 public:
  explicit TWeekProfileEstimator(TDateTime from) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> watts(0, 6000);
    const int64_t start = DateTimeToUnixTime(DateOf(from));
    for (int k = 0; k < HalfHoursPerWeek; ++k) {
      EstimatedPowerLevels().SetValue_SL(sm_Change, start + k * HalfHourSeconds, HalfHourSeconds,
                                         watts(random), 0, true);
    }
  }
};

void BM_EstimatedEnergyOverHalfAnHour(benchmark::State& state) {
  const TDateTime day = EncodeDateTime(2024, 1, 31);
  TWeekProfileEstimator estimator(day);
  // Windows that straddle the grid at different offsets, across the week.
  std::vector<TDateTime> starts;
  for (int k = 0; k < HalfHoursPerWeek; ++k) {
    starts.push_back(day + k * (HalfHourSeconds / SecsPerDay) + (k * 397 % 1800) / SecsPerDay);
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimator.GetEstimatedEnergy(starts[next], 30));
    next = next + 1 == starts.size() ? 0 : next + 1;
  }
}
BENCHMARK(BM_EstimatedEnergyOverHalfAnHour)
    ->Unit(benchmark::kNanosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// A week of half-hour periods from the local midnight before `from`.
std::string WeekOfForecast(TDateTime from, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> kilowatts(0, 5);
  const TDateTime midnightUTC = LocalToUTC(DateOf(from));
  std::string text = "{\"forecasts\":[";
  for (int k = 1; k <= HalfHoursPerWeek; ++k) {
    const double estimate = kilowatts(random);
    if (k > 1) text += ",";
    text += "{\"pv_estimate\":" + std::to_string(estimate) +
            ",\"pv_estimate10\":" + std::to_string(estimate * 0.6) +
            ",\"pv_estimate90\":" + std::to_string(estimate * 1.2) + ",\"period_end\":\"" +
            bench::ServiceTimeText(midnightUTC + k * (HalfHourSeconds / SecsPerDay), ".0000000") +
            "\",\"period\":\"PT30M\"}";
  }
  return text + "]}";
}

void BM_MinAndMaxToTomorrowEvening(benchmark::State& state) {
  const bench::TScratchProgramFolder folder;
  TObjectUtils::RegisterClass(TSolcastBasePowerEstimator::StaticClassType());
  TObjectUtils::RegisterClass(TSolcastPowerEstimator::StaticClassType());

  const TDateTime now = LocalNow();
  WriteFileBytes(DataFile("Solcast-Roof.txt"), WeekOfForecast(now, 1));
  WriteFileBytes(DataFile("Solcast-Shed.txt"), WeekOfForecast(now, 2));
  {
    TSolcastPowerEstimator generation;
    bench::UseRoofAndShedArrays(generation);
    TManualUsageEstimator usage;
    usage.SetData("0,400|21600,1200|32400,600|61200,1800|79200,700");
    TEnergyLevelEstimator estimator;
    estimator.SetGenerationEstimator(&generation);
    estimator.SetUsageEstimator(&usage);
    // The first use reads the saved answers; it is not what is measured.
    generation.GetEstimatedEnergy(now, 30);

    const TDateTime endTime = DateOf(now) + 1 + 19 * OneHour;
    float minLevel = 0;
    float maxLevel = 0;
    for (auto _ : state) {
      estimator.GetMinAndMaxEnergyEstimates(now, endTime, minLevel, maxLevel);
      benchmark::DoNotOptimize(minLevel);
      benchmark::DoNotOptimize(maxLevel);
    }
  }
}
BENCHMARK(BM_MinAndMaxToTomorrowEvening)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
