// What publishing to the home's broker costs the service, against a real
// mosquitto on loopback (tests/peers/mqtt_broker.py):
// - CPU: a reading published (both the caller's and the client's thread),
//   and what that comes to at the default pace of one every 10 s; goal
//   under 0.05 % of a core;
// - memory with the broker down for hours of readings and decisions (mock
//   clock): the heap's growth an hour after the first; goal flat;
// - latency: from publishing a reading to a real subscriber (paho,
//   mqtt_subscriber.py) having it; goal under 50 ms.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "LoopbackPorts.h"
#include "MqttTestPeers.h"
#include "TestSupport.h"
#include "ValuesController.h"
#include "app/CorvantaConfig.h"
#include "publisher/MQTTPublisher.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// A manager whose every pass is a self consumption decision.
class TPlainManager : public TBatteryManager {
 protected:
  float GetAvailableEnergy() const override { return 0; }
  void InternalProcessInputData() override {
    TDecisionSummary& summary = FLastDecision.emplace();
    summary.DecidedAt = LocalNow();
    summary.Command = TBatteryCommand::Create(bmSelfConsumption, 5);
    FLastDecisionDetails = {"Last Update: now", "Battery Controller Mode: Self Consumption"};
  }
};

double ProcessCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::unique_ptr<TMQTTPublisher> Publisher(const std::string& address, TBatteryManager& manager) {
  RegisterComponentClasses();
  auto publisher = std::make_unique<TMQTTPublisher>();
  publisher->ResetToDefaults();
  publisher->SetInstallationID("0badcafe");
  publisher->SetAddress(address);
  publisher->SetBatteryManager(&manager);
  // Every reading goes out, so each iteration measures one publication.
  publisher->SetLiveInterval(0);
  return publisher;
}

// Starts the publisher and waits for the broker to take it; false, with the
// benchmark skipped, when it never does.
bool StartConnected(TMQTTPublisher& publisher, benchmark::State& state) {
  publisher.Start({.Version = "bench"});
  if (test::Eventually([&] { return publisher.Connected(); }, 30s)) return true;
  state.SkipWithError("the broker took no connection");
  return false;
}

// Each reading differs from the last as published (a tenth of a percent,
// a hundredth of a kW at least), so every value is sent.
void NextReading(test::TValuesController& controller, int n) {
  const float step = static_cast<float>(n % 400) / 10;
  controller.Set(10 + step, 10, 5, step, 2 + step, -1 - step, step / 2, 1 + step);
  controller.SetLastReadingTime(UTCNow());
}

void BM_PublishReadingCPU(benchmark::State& state) {
  test::TMqttTestBroker broker;
  test::TMqttTestSubscriber hub(broker, {"corvanta/#"});
  TPlainManager manager;
  test::TValuesController controller;
  auto publisher = Publisher(broker.Address(), manager);
  if (!StartConnected(*publisher, state)) return;
  int n = 0;
  const double cpuBefore = ProcessCPUSeconds();
  for (auto _ : state) {
    NextReading(controller, ++n);
    publisher->PublishReading(controller);
  }
  // The client's thread sends what was handed to it; its share counts too.
  std::this_thread::sleep_for(200ms);
  const double cpuPerReading = (ProcessCPUSeconds() - cpuBefore) / static_cast<double>(n);
  publisher->StopThreads();
  state.counters["cpu_us_per_reading"] = cpuPerReading * 1e6;
  // One reading every LiveInterval (10 s by default) and a decision every
  // five minutes, which sends about as much again.
  state.counters["core_percent_at_default_rate"] = cpuPerReading * (1.0 / 10 + 1.0 / 300) * 100;
}
BENCHMARK(BM_PublishReadingCPU)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_BrokerDownForHours(benchmark::State& state) {
  TPlainManager manager;
  test::TValuesController controller;
  MockTimeSource().SetTimeMovesForward(false);
  MockTimeSource().SetDateTime(EncodeDateTime(2026, 12, 18, 9, 0, 0));
  auto publisher = Publisher("127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()), manager);
  publisher->SetLiveInterval(10);
  publisher->Start({.Version = "bench"});
  // The heap in use at the end of each hour; the first hour settles.
  std::vector<double> heapAtHour;
  for (auto _ : state) {
    for (int second = 0; second < 3 * 3600; ++second) {
      MockTimeSource().IncrementMockDateTime(1.0 / 60);
      NextReading(controller, second);
      publisher->PublishReading(controller);
      if (second % 300 == 0) {
        manager.ProcessInputData();
        publisher->PublishDecision(manager);
      }
      if (second % 3600 == 3599) heapAtHour.push_back(static_cast<double>(mallinfo2().uordblks));
    }
  }
  publisher->StopThreads();
  SetTimeSource(nullptr);
  state.counters["heap_growth_bytes_per_hour"] = (heapAtHour.back() - heapAtHour.front()) / 2;
}
BENCHMARK(BM_BrokerDownForHours)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadingToSubscriberLatency(benchmark::State& state) {
  test::TMqttTestBroker broker;
  const std::string socTopic = "corvanta/0badcafe/soc";
  test::TMqttTestSubscriber hub(broker, {socTopic});
  TPlainManager manager;
  test::TValuesController controller;
  auto publisher = Publisher(broker.Address(), manager);
  if (!StartConnected(*publisher, state)) return;
  std::vector<double> latencies;
  int n = 0;
  for (auto _ : state) {
    NextReading(controller, ++n);
    const std::string expected = NumberText(controller.StateOfCharge(), 1);
    const size_t mark = hub.Count();
    const double sentAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    publisher->PublishReading(controller);
    const auto received = hub.WaitFor(
        [&](const test::TMqttReceived& m) { return m.Topic == socTopic && m.Payload == expected; },
        mark, 10s);
    if (!received) {
      state.SkipWithError("the subscriber never had the reading");
      break;
    }
    latencies.push_back(received->ReceivedAt - sentAt);
  }
  publisher->StopThreads();
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2] * 1000;
  state.counters["worst_ms"] = latencies.back() * 1000;
}
BENCHMARK(BM_ReadingToSubscriberLatency)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
