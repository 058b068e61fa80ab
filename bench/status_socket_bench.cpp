// The status socket's round trip as "corvantad status" makes it: connect to
// DIR/corvanta.sock, ask for the status, read the answer line. The answer is
// as large as a day's plan makes it: ten rows, a full report, 288 five-minute
// prices and 48 half-hours of each estimate.
//
//   StatusRoundTrip: one round trip on a fresh connection; the counter is the
//   answer's size. Target: under 5 ms.
//
//   StatusRoundTripWhileWatched: the same while six watchers follow the
//   status (leaving room for the asking client and the one before it, whose
//   closing the socket may not have seen yet) and a change is published with
//   every round trip, as the live values change every second. Target: under
//   5 ms.
//
//   WatchCost/0 and /1: the processor time the program spends publishing a
//   day-sized status change, without a watcher and with one that takes every
//   line (the watcher's own reading not counted). One change a millisecond
//   apart, so none is coalesced. The counter coreShareAt1Hz is that time as a
//   share of one core when the status changes once a second, as the live
//   values do; what a watcher adds is the difference between /1 and /0.
//   Target: under 0.05 %.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/StatusSocket.h"
#include "runtime/LocalSocket.h"

namespace corvanta {
namespace {

using nlohmann::ordered_json;

// Steps of `count` values from 2024-06-03 00:00 UTC, `minutes` apart.
ordered_json Steps(int count, int minutes, double base) {
  ordered_json steps = ordered_json::array();
  for (int k = 0; k < count; ++k) {
    const int start = k * minutes;
    const int end = start + minutes;
    auto clock = [](int minute) {
      char text[32];
      std::snprintf(text, sizeof text, "2024-06-%02dT%02d:%02d:00Z", 3 + minute / 1440,
                    minute / 60 % 24, minute % 60);
      return std::string(text);
    };
    steps.push_back(
        {{"start", clock(start)}, {"end", clock(end)}, {"value", base + (k % 17) * 1.375}});
  }
  return steps;
}

// A status answer of the size a day's plan gives, shaped as the program's.
std::string DayStatus(int change) {
  ordered_json rows = ordered_json::array();
  for (int k = 0; k < 10; ++k) {
    rows.push_back({{"caption", "Row " + std::to_string(k)},
                    {"text", std::to_string(1.25 * k + change) + " kW (Discharging)"},
                    {"stale", false}});
  }
  ordered_json report = ordered_json::array();
  for (int k = 0; k < 10; ++k) report.push_back("Report line " + std::to_string(k) + ": 12.3");
  const ordered_json status = {
      {"version", "0.1.0"},
      {"dryRun", false},
      {"rows", rows},
      {"battery",
       {{"status", "OK"},
        {"stateOfCharge", 77.5},
        {"capacity", 7.9},
        {"lastReading", "2024-06-03T09:51:02Z"},
        {"stale", false}}},
      {"command",
       {{"mode", "Force Export"},
        {"rate", 5.0},
        {"exportReserve", 20.0},
        {"since", "2024-06-03T09:51:00Z"}}},
      {"decision",
       {{"report", report},
        {"why", "Why: 130.4 c/kWh is at or above the floor 11.0 c/kWh and 3.2 kWh can be sold"},
        {"decidedAt", "2024-06-03T09:51:00Z"},
        {"priceMode", "High Price"},
        {"sellPrice", 130.4},
        {"priceFloor", 11.0},
        {"highPriceThreshold", 100.0},
        {"availableEnergy", 3.2},
        {"commandDeadline", "2024-06-03T10:05:00Z"}}},
      {"guard", nullptr},
      {"problem", nullptr},
      {"decisionFailed", nullptr},
      {"invalidConfiguration", nullptr},
      {"notice", nullptr},
      {"plan",
       {{"start", "2024-06-03T09:51:00Z"},
        {"end", "2024-06-04T09:00:00Z"},
        {"sellPrices", Steps(288, 5, 8)},
        {"solarForecast", Steps(48, 30, 0)},
        {"usageEstimate", Steps(48, 30, 0.4)},
        {"highPriceWindow", nullptr}}}};
  return status.dump();
}

// A scratch folder with the status socket in it.
class TSocketFolder {
 public:
  TSocketFolder() {
    char folder[] = "/tmp/corvanta-bench-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    FFolder = folder;
  }
  ~TSocketFolder() { std::filesystem::remove_all(FFolder); }
  TSocketFolder(const TSocketFolder&) = delete;
  TSocketFolder& operator=(const TSocketFolder&) = delete;
  std::string SocketPath() const { return FFolder + "/" + StatusSocketFileName; }

 private:
  std::string FFolder;
};

// One round trip; the answer's size.
size_t RoundTrip(const std::string& path, benchmark::State& state) {
  TLocalSocketClient client;
  if (client.Connect(path) != TLocalConnectResult::Connected || !client.SendLine("status")) {
    state.SkipWithError(client.LastError().c_str());
    return 0;
  }
  const std::optional<std::string> answer = client.ReadLine(std::chrono::seconds(5));
  if (!answer) state.SkipWithError("no answer");
  return answer ? answer->size() : 0;
}

void StatusRoundTrip(benchmark::State& state) {
  const TSocketFolder folder;
  TStatusSocket socket(folder.SocketPath(), DayStatus(0));
  size_t bytes = 0;
  for (auto _ : state) bytes = RoundTrip(folder.SocketPath(), state);
  state.counters["answerBytes"] = static_cast<double>(bytes);
}
BENCHMARK(StatusRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2);

void StatusRoundTripWhileWatched(benchmark::State& state) {
  const TSocketFolder folder;
  TStatusSocket socket(folder.SocketPath(), DayStatus(0));
  // Watchers that take every line: each change goes to all of them.
  std::vector<std::unique_ptr<TLocalSocketClient>> watchers;
  for (int k = 0; k < 6; ++k) {
    auto watcher = std::make_unique<TLocalSocketClient>();
    if (watcher->Connect(folder.SocketPath()) != TLocalConnectResult::Connected) {
      state.SkipWithError("a watcher could not connect");
      return;
    }
    watcher->SendLine("watch");
    watchers.push_back(std::move(watcher));
  }
  int change = 0;
  for (auto _ : state) {
    // Made on the main thread before it is published, not on the way.
    state.PauseTiming();
    std::string line = DayStatus(++change);
    state.ResumeTiming();
    socket.Publish(std::move(line));
    if (RoundTrip(folder.SocketPath(), state) == 0) break;
    state.PauseTiming();
    for (auto& watcher : watchers) {
      while (watcher->ReadLine(std::chrono::milliseconds(0))) {
      }
    }
    state.ResumeTiming();
  }
}
BENCHMARK(StatusRoundTripWhileWatched)->Unit(benchmark::kMillisecond)->MinTime(2);

double CpuSeconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void WatchCost(benchmark::State& state) {
  const bool watched = state.range(0) != 0;
  const TSocketFolder folder;
  // Two lines that differ, made before: building the document is not the
  // socket's cost.
  const std::string lines[2] = {DayStatus(1), DayStatus(2)};
  TStatusSocket socket(folder.SocketPath(), lines[0]);

  TLocalSocketClient watcher;
  std::atomic<int> received{0};
  std::atomic<bool> stop{false};
  double watcherCpu = 0;
  std::thread reader;
  if (watched) {
    if (watcher.Connect(folder.SocketPath()) != TLocalConnectResult::Connected ||
        !watcher.SendLine("watch") || !watcher.ReadLine(std::chrono::seconds(5))) {
      state.SkipWithError("the watcher could not follow");
      return;
    }
    reader = std::thread([&] {
      while (!stop) {
        if (watcher.ReadLine(std::chrono::milliseconds(100))) ++received;
      }
      watcherCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
  }

  int published = 0;
  const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    socket.Publish(lines[++published % 2]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (watched) {
    // Every line delivered before the time is taken (bounded: a stalled
    // socket fails the run rather than hanging it).
    for (int wait = 0; received < published && wait < 5000; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (received < published) state.SkipWithError("the watcher did not get every line");
  }
  const double cpuAfter = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  stop = true;
  if (reader.joinable()) reader.join();
  const double perChange = (cpuAfter - cpuBefore - watcherCpu) / std::max(published, 1);
  state.counters["cpuPerChangeUs"] = perChange * 1e6;
  state.counters["coreShareAt1Hz_pct"] = perChange * 100;
}
BENCHMARK(WatchCost)->Arg(0)->Arg(1)->Iterations(3000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
