// How fast recorded days replay: 30 days of five-minute prices (a decision
// every five minutes, as Amber's prices bring) with the current and the
// tried settings and self consumption, on one core. The goal is under 2 s
// for the 30 days.
#include <benchmark/benchmark.h>

#include "RecordedDays.h"
#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "history/HistorySchema.h"
#include "management/StandardBatteryManager.h"
#include "replay/DayReplay.h"

namespace corvanta {
namespace {

// The default reserve and 19:00 target.
std::string SettingsText(float minSellPrice) {
  return test::StandardManagerSettings(minSellPrice, TStandardBatteryManager::DefaultNormalReserve,
                                       TStandardBatteryManager::DefaultMinSOCTargetLevel);
}

void BM_ThirtyDays(benchmark::State& state) {
  RegisterComponentClasses();
  const test::TScopedTimeZone zone("Australia/Sydney");
  const test::TTempDirectory folder;
  const TDateTime first = EncodeDateTime(2026, 2, 1);
  constexpr int Days = 30;
  test::WriteRecordedDays(folder.File(HistoryFileName), first, Days,
                          {.LoadKW = 0.3,
                           .Price =
                               [](TDateTime local) {
                                 const double hour = TimeOf(local) * 24;
                                 return hour >= 17 && hour < 20 ? 45.0 : 9.0 + hour / 10;
                               },
                           .IntervalMinutes = 5,
                           .Settings = SettingsText(20)});
  THistoryReader reader(folder.File(HistoryFileName));
  const TReplayRequest request{.FirstDay = first,
                               .LastDay = first + Days - 1,
                               .CurrentSettings = SettingsText(20),
                               .TriedSettings = SettingsText(12)};
  for (auto _ : state) {
    const TReplayResult result = ReplayDays(reader, request);
    if (result.Days.size() != Days) state.SkipWithError("days are missing");
    benchmark::DoNotOptimize(result);
  }
  state.counters["days_per_second"] =
      benchmark::Counter(Days, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ThirtyDays)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
