// The price source answers the battery manager's two questions from its price
// list under its lock, so both must stay cheap: about two days of five-minute
// intervals (600) is the largest list a service returns.
#include <benchmark/benchmark.h>

#include <random>

#include "common/DateUtils.h"
#include "prices/TimeBasedPrices.h"

namespace {

using namespace corvanta;

constexpr int IntervalCount = 600;
const TDateTime ListStart = EncodeDateTime(2024, 1, 31, 9, 0);
const TDateTime ListEnd = ListStart + IntervalCount * 5 * OneMinute;

TTimeBasedPrices FiveMinutePrices() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> price(-5.0f, 60.0f);
  TTimeBasedPrices list;
  list.SetStartTime(ListStart);
  for (int k = 1; k <= IntervalCount; ++k) {
    list.AddPrice(ListStart + EncodeTime(0, 5 * k), price(random));
  }
  return list;
}

// The argument is the export duration in minutes; the last one is longer than
// the whole list, so the walk runs to the end.
void BM_GetMinPrice(benchmark::State& state) {
  const TTimeBasedPrices list = FiveMinutePrices();
  const float hours = static_cast<float>(state.range(0)) / 60.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.GetMinPrice(hours, ListStart, ListEnd));
  }
}
BENCHMARK(BM_GetMinPrice)
    ->Arg(30)
    ->Arg(120)
    ->Arg(600)
    ->Arg(3600)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void BM_GetHighPriceEnd(benchmark::State& state) {
  const TTimeBasedPrices list = FiveMinutePrices();
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.GetHighPriceEnd(30.0f, ListStart, ListEnd));
  }
}
BENCHMARK(BM_GetHighPriceEnd)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
