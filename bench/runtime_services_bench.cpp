// What the runtime services cost while the program idles, and how quickly work
// handed to the main thread runs there.
//
//   IdleCpu: an enabled 1000 ms timer, a runner whose worker asks for a pass a
//   second, and a thread waiting on a held lock, together for 10 s; the
//   counter is the process's processor time (getrusage) as a percentage of
//   one core. Target: under 0.2 %.
//
//   QueueForMainThreadLatency: from another thread to execution on the main
//   loop, one item at a time; counters are the median and 99th percentile in
//   microseconds. Target: well under 1 ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/CriticalSection.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadBasedTimer.h"
#include "runtime/ThreadRunner.h"
#include "runtime/Threads.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void IdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    TThreadBasedTimer timer("TBench.Timer");
    timer.SetEventFireMethod(efm_TimerThread);
    timer.SetOnTimer([](TThreadBasedTimer&) {});
    timer.SetEnabled(true);

    IThreadRunner runner =
        TThreadRunner::CreateStopped([](bool&, int& timeToNextRun) { timeToNextRun = 1000; });
    runner->Start();

    ICriticalSectionEx<> section = TCriticalSectionEx<>::Create("TBench.CriticalSection");
    section->SetCriticalErrorAfterDelayedBy(0);  // wait for as long as the bench holds it
    section->Acquire();
    std::thread waiter([&] {
      section->Acquire();
      section->Release();
    });

    std::this_thread::sleep_for(200ms);  // everything settles into its idle state
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(10s);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();

    section->Release();
    waiter.join();
    runner->Stop();
    timer.SetEnabled(false);

    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["cpu_percent_of_one_core"] = cpu / wall * 100;
  }
}
BENCHMARK(IdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void QueueForMainThreadLatency(benchmark::State& state) {
  if (!RunningInMainThread()) {
    state.SkipWithError("must run on the main thread");
    return;
  }
  constexpr int Samples = 2000;
  for (auto _ : state) {
    TMainThreadLoop loop;
    std::vector<double> latenciesUs;
    latenciesUs.reserve(Samples);
    std::atomic<int> ran{0};
    std::thread producer([&] {
      for (int i = 0; i < Samples; ++i) {
        // One item at a time, each finding the main loop asleep.
        while (ran < i) std::this_thread::sleep_for(20us);
        std::this_thread::sleep_for(100us);
        const auto queuedAt = Clock::now();
        QueueForMainThread([&, queuedAt] {
          latenciesUs.push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - queuedAt).count());
          ++ran;
        });
      }
      QueueForMainThread([&] { loop.Stop(); });
    });
    loop.Run();
    producer.join();

    std::sort(latenciesUs.begin(), latenciesUs.end());
    state.counters["median_us"] = latenciesUs[latenciesUs.size() / 2];
    state.counters["p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
  }
}
BENCHMARK(QueueForMainThreadLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
