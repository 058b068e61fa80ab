// The history store: what a minute's writes cost the writer thread (the
// goal is under 1 ms), how much the file grows per simulated day, and how
// long the History window takes to read and lay out its 90-day chart from a
// store of 400 days (the goal is under 50 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QSize>
#include <filesystem>
#include <memory>
#include <string>

#include "HistoryRows.h"
#include "history/HistoryQueries.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "history/SqliteDatabase.h"
#include "management/DecisionInputs.h"
#include "runtime/TimeSources.h"
#include "ui/HistoryWindow.h"
#include "ui/widgets/BarChart.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

constexpr int64_t DayStart = 1'717'200'000;  // a whole minute
constexpr int PriceIntervals = 48;           // the forecast each decision brings along
constexpr int64_t IntervalSeconds = 1800;

// A scratch folder, removed at the end.
class TScratch {
 public:
  TScratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "history-bench-XXXXXX").string();
    FPath = mkdtemp(pattern.data());
  }
  ~TScratch() { std::filesystem::remove_all(FPath); }
  std::string File() const { return FPath + "/" + HistoryFileName; }

 private:
  std::string FPath;
};

// A minute of a sunny afternoon.
constexpr TMinuteReading Afternoon{.StateOfCharge = 64.5,
                                   .Solar = 3.2,
                                   .Inverter = 2.9,
                                   .GridExport = 1.4,
                                   .BatteryDischarge = 0.3,
                                   .Load = 1.8,
                                   .Count = 30};

TMinuteReading Minute(int64_t start) { return test::MinuteRows(start, 1, Afternoon).front(); }

// What a pass of the rules read, as large as a real one: the 48 prices, and
// the steps of two walks of the estimators (to 19:00 tomorrow, 62 of them at
// most, and to the end of the high prices).
TDecisionBasis BasisAt(int64_t time) {
  TDecisionInputs inputs{
      .DecidedAt = UnixTimeToDateTime(time) + 10 * OneHour,
      .DecidedAtUTC = UnixTimeToDateTime(time),
      .StateOfCharge = 64.5f,
      .CurrentCapacity = 8.7075f,
      .FullCapacity = 13.5f,
      .MaxExportPower = 5,
      .CurrentSellPrice = 31.4f,
      .IntervalStartUTC = UnixTimeToDateTime(time - time % IntervalSeconds),
      .IntervalEndUTC = UnixTimeToDateTime(time - time % IntervalSeconds + IntervalSeconds),
      .PriceAnswer = "Data/Amber-20240601-101505.txt.gz",
      .ForecastAnswers = {"Data/Solcast-Roof-20240601-100000.txt.gz"}};
  for (int i = 0; i < PriceIntervals; ++i) {
    inputs.Prices.push_back(
        {inputs.DecidedAt + i * IntervalSeconds / 86400.0, IntervalSeconds, 20.0f + i * 0.37f});
  }
  const int64_t startMs = DateTimeToMilliseconds(inputs.DecidedAt);
  for (int i = 0; i < 62 + 8; ++i) {
    inputs.Estimates.push_back({startMs + i * 1'800'000LL, 30, 0.35f + (i % 7) * 0.113f,
                                i % 48 > 14 && i % 48 < 34 ? 1.7f + (i % 5) * 0.291f : 0});
  }
  std::string report;
  for (const char* line :
       {"Last Update: 1/06/2024 10:15:05", "Battery Controller Mode: Force Export",
        "Price Mode: High Price", "Min Sell Price: 11.0", "Current Sell Price: 31.4",
        "Battery SOC: 64.5%", "Available Capacity: 8.7 kWh", "Energy Available To Sell: 3.0 kWh",
        "Export Limit: 5.0 kW"}) {
    report += std::string(line) + "\n";
  }
  return {.SettingsHash = "6c1d1f5e0a2b3c4d",
          .Settings = "[BatteryManager]\nType=Standard\nNormalReserve=20\n",
          .Inputs = DecisionInputsToJson(inputs),
          .Report = report};
}

// What one decision pass hands over: the decision with what it was made on,
// its current price and the forecast ahead.
void RecordDecision(THistoryStore& store, int64_t time) {
  store.Record(TDecisionRecord{.Time = time,
                               .Mode = "Force Export",
                               .Rate = 5,
                               .PriceMode = "High Price",
                               .SellPrice = 31.4,
                               .PriceFloor = 11,
                               .Why = "Why: 31.4 c/kWh is at or above the floor 11.0 c/kWh and "
                                      "3.0 kWh can be sold \u2192 Force Export 5.00 kW",
                               .Basis = BasisAt(time)});
  const int64_t current = time - time % IntervalSeconds;
  for (int i = 0; i < PriceIntervals; ++i) {
    const int64_t start = current + i * IntervalSeconds;
    store.Record(TPriceRecord{start, start + IntervalSeconds, 20.0 + i, i == 0, "Amber"});
  }
}

// A minute with a decision in it (as with five-minute prices every fifth
// minute has one; this is the dearer kind), written and waited for.
void BM_MinuteOfWrites(benchmark::State& state) {
  TScratch scratch;
  THistoryStore store(scratch.File());
  int64_t minute = DayStart;
  for (auto _ : state) {
    store.Record(Minute(minute));
    RecordDecision(store, minute + 5);
    if (!store.WaitUntilIdle(60s)) state.SkipWithError("the writer did not finish");
    minute += 60;
  }
  state.counters["records"] =
      benchmark::Counter(1 + 1 + PriceIntervals, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MinuteOfWrites)->Unit(benchmark::kMicrosecond);

void BM_MinuteRowAlone(benchmark::State& state) {
  TScratch scratch;
  THistoryStore store(scratch.File());
  int64_t minute = DayStart;
  for (auto _ : state) {
    store.Record(Minute(minute));
    if (!store.WaitUntilIdle(60s)) state.SkipWithError("the writer did not finish");
    minute += 60;
  }
}
BENCHMARK(BM_MinuteRowAlone)->Unit(benchmark::kMicrosecond);

// Days of a running service: a row a minute, a decision and its prices
// every five minutes, a command a few times a day. The file's size after
// the days, per day.
void BM_FileSizePerDay(benchmark::State& state) {
  const auto days = static_cast<int>(state.range(0));
  double bytesPerDay = 0;
  for (auto _ : state) {
    TScratch scratch;
    {
      // Room for every record: the loop hands them over far faster than any disk.
      THistoryStore store(scratch.File(), {}, 10'000'000);
      for (int64_t minute = DayStart; minute < DayStart + days * 86'400; minute += 60) {
        store.Record(Minute(minute));
        if ((minute / 60) % 5 == 0) RecordDecision(store, minute + 5);
        if ((minute / 60) % 240 == 0) {
          store.Record(TCommandRecord{minute + 6, "Force Export 5.00 kW",
                                      "written; export limit read back 5.00 kW"});
        }
      }
      store.Close();
      if (store.DroppedCount() > 0) state.SkipWithError("records were dropped");
    }
    bytesPerDay = static_cast<double>(std::filesystem::file_size(scratch.File())) / days;
  }
  state.counters["bytes_per_day"] = bytesPerDay;
  state.counters["MB_per_year"] = bytesPerDay * 365 / 1e6;
}
BENCHMARK(BM_FileSizePerDay)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond);

// A store of 400 days up to now, as the service leaves it: a row a minute,
// a decision every five minutes, a final price every half hour, the totals
// of the settled days. Made once.
const std::string& FourHundredDayStore() {
  static const auto scratch = std::make_unique<TScratch>();
  static const std::string path = [] {
    constexpr int Days = 400;
    const int64_t now = DateTimeToUnixTime(UTCNow());
    const int64_t first = now - now % 60 - Days * int64_t{86'400};
    THistoryStore store(scratch->File(), {}, 10'000'000);
    for (int day = 0; day < Days; ++day) {
      const int64_t start = first + day * int64_t{86'400};
      for (const TMinuteReading& row : test::MinuteRows(start, 1440, Afternoon)) {
        store.Record(row);
        if ((row.MinuteStart / 60) % 5 == 0) {
          store.Record(TDecisionRecord{.Time = row.MinuteStart + 5,
                                       .Mode = day % 2 ? "Force Export" : "Self Consumption",
                                       .Rate = 5,
                                       .Why = "Why: a benchmark"});
        }
        if (row.MinuteStart % IntervalSeconds == 0) {
          store.Record(
              TPriceRecord{row.MinuteStart, row.MinuteStart + IntervalSeconds, 25, true, "Amber"});
        }
      }
    }
    store.Close();
    // Opened again as the service is after a restart: the settled days' totals are kept.
    THistoryStore(scratch->File()).Close();
    return scratch->File();
  }();
  return path;
}

// What the History window does for its 90-day choice: open the store
// read-only, read the days' figures, make the chart's content and lay it
// out at the window's size.
void BM_NinetyDayChart(benchmark::State& state) {
  const std::string& path = FourHundredDayStore();
  const TBarChartMetrics metrics{16, [](const QString& text) { return 7 * int(text.size()); }};
  for (auto _ : state) {
    THistoryReader reader(path);
    const std::vector<TPeriodFigures> days =
        ReadDailyFigures(reader, DateOf(LocalNow()) - (LongHistoryDays - 1), LongHistoryDays,
                         DateTimeToUnixTime(UTCNow()));
    const TBarChartLayout layout =
        LayOutBarChart(HistoryChartContent(days), QSize(800, 360), metrics);
    benchmark::DoNotOptimize(layout.Bars.data());
  }
}
BENCHMARK(BM_NinetyDayChart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
