// The price source parses every new answer on its timer thread while holding
// its lock, so the battery manager's questions wait for the parse: an Amber
// answer (the current interval, 500 after it and 48 before, on three
// channels) must parse and store in well under a tick. The questions
// themselves are asked through the source: lock, clock and check window on
// top of the price list's own work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "common/DateUtils.h"
#include "prices/AmberPriceDataSource.h"
#include "runtime/TimeSources.h"

namespace {

using namespace corvanta;

constexpr int IntervalsPerChannel = 549;
const TDateTime FirstStartUTC = EncodeDateTime(2024, 1, 30, 23, 0);

// Five-minute intervals on the general, controlled-load and feed-in channels
// in separate runs, each element with every member Amber sends.
std::string AmberAnswer() {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> price(-5.0, 60.0);
  constexpr int currentIndex = 48;
  std::string answer = "[";
  for (const char* channel : {"general", "controlledLoad", "feedIn"}) {
    for (int k = 0; k < IntervalsPerChannel; ++k) {
      const TDateTime start = FirstStartUTC + k * 5 * OneMinute;
      const std::string end = bench::ServiceTimeText(start + 5 * OneMinute);
      const char* type = k < currentIndex    ? "ActualInterval"
                         : k == currentIndex ? "CurrentInterval"
                                             : "ForecastInterval";
      if (answer.size() > 1) answer += ",";
      answer += std::string(R"({"type":")") + type +
                R"(","date":"2024-01-31","duration":5,"startTime":")" +
                bench::ServiceTimeText(start + OneSecond) + R"(","endTime":")" + end +
                R"(","nemTime":")" + end + R"(","perKwh":)" + std::to_string(price(random)) +
                R"(,"renewables":41.7,"spotPerKwh":)" + std::to_string(price(random)) +
                R"(,"channelType":")" + channel +
                R"(","spikeStatus":"none","tariffInformation":{"period":"peak","season":)"
                R"("summer","block":1,"demandWindow":false},"descriptor":"neutral")";
      if (k == currentIndex) answer += R"(,"estimate":false)";
      if (k > currentIndex) answer += R"(,"advancedPrice":{"low":10.2,"predicted":12.5,"high":15})";
      answer += "}";
    }
  }
  return answer + "]";
}

void UseBrisbaneTime() {
  setenv("TZ", "Australia/Brisbane", 1);
  tzset();
}

void BM_ParseAndStoreAmberAnswer(benchmark::State& state) {
  UseBrisbaneTime();
  const std::string answer = AmberAnswer();
  TAmberPriceDataSource source;
  for (auto _ : state) {
    source.ProcessResponse(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["feedInIntervals"] = static_cast<double>(source.CopySellPrices().Count());
}
BENCHMARK(BM_ParseAndStoreAmberAnswer)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// The source holding 549 feed-in intervals, asked as the first of them
// starts (09:00:01 local): the window to 09:00 the next day holds 288.
class TAskedSource {
 public:
  TAskedSource() {
    UseBrisbaneTime();
    FSource.ProcessResponse(AmberAnswer());
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(UTCToLocal(FirstStartUTC) + OneSecond);
  }
  ~TAskedSource() { SetTimeSource(nullptr); }
  const TAmberPriceDataSource& Source() const { return FSource; }

 private:
  TAmberPriceDataSource FSource;
};

void BM_GetMinSellPrice(benchmark::State& state) {
  const TAskedSource asked;
  const float hours = static_cast<float>(state.range(0)) / 60.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(asked.Source().GetMinSellPrice(hours));
  }
}
BENCHMARK(BM_GetMinSellPrice)
    ->Arg(30)
    ->Arg(600)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void BM_GetHighPriceEnd(benchmark::State& state) {
  const TAskedSource asked;
  for (auto _ : state) {
    benchmark::DoNotOptimize(asked.Source().GetHighPriceEnd(25.0f));
  }
}
BENCHMARK(BM_GetHighPriceEnd)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
