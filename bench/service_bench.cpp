// One decision pass as the service runs it on every price update: the
// standard manager with the real price source holding 600 five-minute
// feed-in intervals from now on, two Solcast arrays answering from a week of
// half-hour forecasts, a manual usage profile, and a controller that only
// records the command. Everything the pass asks (price floors, high-price
// end, the energy level walks to 19:00) is computed; nothing is fetched.
//
// The process-level figures (price-to-command latency, a minute of the
// service's CPU and memory) come from service_process_bench.py beside this.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "BenchSupport.h"
#include "app/CorvantaConfig.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "estimation/ManualUsageEstimator.h"
#include "estimation/SolcastPowerEstimator.h"
#include "management/StandardBatteryManager.h"
#include "prices/AmberPriceDataSource.h"
#include "runtime/TimeSources.h"

namespace {

using namespace corvanta;

constexpr int PriceIntervals = 600;
constexpr int FiveMinutes = 300;
constexpr int HalfHoursPerWeek = 7 * 48;
constexpr int HalfHour = 1800;

std::string ServiceTime(int64_t unixTime, const char* fraction = "") {
  return bench::ServiceTimeText(UnixTimeToDateTime(unixTime), fraction);
}

// The program's clock runs in Brisbane time (UTC+10, no daylight saving),
// so the day's shape is laid out by the Brisbane hour.
double LocalHour(int64_t unixTime) {
  return std::fmod(static_cast<double>(unixTime % 86400) / 3600 + 10, 24);
}

// Negative around midday, an evening peak, modest otherwise.
double SellPrice(int64_t unixTime) {
  const double hour = LocalHour(unixTime);
  if (hour >= 10 && hour < 14) return -3;
  if (hour >= 17 && hour < 20) return 120 + 60 * std::sin((hour - 17) / 3 * M_PI);
  return 8 + 3 * std::cos(hour / 24 * 2 * M_PI);
}

// The current feed-in interval (final) and the 599 after it, as Amber sends
// them (earning shows as a negative price).
std::string AmberAnswer(int64_t now) {
  const int64_t first = now / FiveMinutes * FiveMinutes;
  std::string answer = "[";
  for (int k = 0; k < PriceIntervals; ++k) {
    const int64_t start = first + int64_t{k} * FiveMinutes;
    if (k > 0) answer += ",";
    answer += std::string(R"({"type":")") + (k == 0 ? "CurrentInterval" : "ForecastInterval") +
              R"(","duration":5,"startTime":")" + ServiceTime(start + 1) + R"(","endTime":")" +
              ServiceTime(start + FiveMinutes) + R"(","perKwh":)" +
              std::to_string(-SellPrice(start)) + R"(,"channelType":"feedIn","estimate":)" +
              (k == 0 ? "false" : "true") + "}";
  }
  return answer + "]";
}

// A week of half-hour periods from the one under way.
std::string SolcastAnswer(int64_t now, double peakKilowatts) {
  const int64_t firstEnd = (now / HalfHour + 1) * HalfHour;
  std::string answer = R"({"forecasts":[)";
  for (int k = 0; k < HalfHoursPerWeek; ++k) {
    const int64_t end = firstEnd + int64_t{k} * HalfHour;
    const double hour = LocalHour(end - HalfHour / 2);
    const double estimate =
        hour > 6 && hour < 18 ? peakKilowatts * std::sin((hour - 6) / 12 * M_PI) : 0;
    if (k > 0) answer += ",";
    answer += R"({"pv_estimate":)" + std::to_string(estimate) + R"(,"pv_estimate10":)" +
              std::to_string(estimate * 0.6) + R"(,"pv_estimate90":)" +
              std::to_string(estimate * 1.1) + R"(,"period_end":")" + ServiceTime(end, ".0000000") +
              R"(","period":"PT30M"})";
  }
  return answer + "]}";
}

// The live values a decision reads, and the command it sends, without a device.
class TBenchController : public TMainsBatteryController {
 public:
  TBenchController() {
    SetFullCapacity(10);
    SetStateOfCharge(80);
    SetMaxExportPower(5);
  }
  void SetNewCommand(const TBatteryCommand& command) override { LastCommand = command; }
  void GetStateOfCharge() override {}
  TBatteryCommand LastCommand;
};

void BM_DecisionPass(benchmark::State& state) {
  ::setenv("TZ", "Australia/Brisbane", 1);
  ::tzset();
  // The saved answers are fresh, so nothing is fetched.
  const bench::TScratchProgramFolder folder;
  RegisterComponentClasses();

  const int64_t now = DateTimeToUnixTime(LocalToUTC(LocalNow()));
  WriteFileBytes(DataFile("Solcast-Roof.txt"), SolcastAnswer(now, 5));
  WriteFileBytes(DataFile("Solcast-Shed.txt"), SolcastAnswer(now, 2));
  {
    TAmberPriceDataSource prices;
    prices.ProcessResponse(AmberAnswer(now));
    TSolcastPowerEstimator generation;
    bench::UseRoofAndShedArrays(generation);
    TManualUsageEstimator usage;
    usage.SetData("0,350|23400,1550|30600,350|61200,1950|75600,350");
    TBenchController controller;
    TStandardBatteryManager manager;
    bench::WireManager(manager, prices, generation, usage, controller);
    // The first pass reads the saved forecasts; it is not what is measured.
    manager.ProcessInputData();

    for (auto _ : state) {
      manager.ProcessInputData();
      benchmark::DoNotOptimize(controller.LastCommand);
    }
    // What the pass worked with and came to, to show it did the whole job.
    state.counters["priceIntervals"] = static_cast<double>(prices.CopySellPrices().Count());
    state.counters["solarTodayKWh"] = generation.GetEstimatedEnergy(DateOf(LocalNow()), 1440);
    state.counters["energyToSellKWh"] = manager.AvailableEnergy();
    state.counters["commandRateKW"] = controller.LastCommand.Rate;
  }
}
BENCHMARK(BM_DecisionPass)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
