// Refreshing the status window's charts after a decision pass, on the main
// thread, on Qt's offscreen platform: 600 half-hour price intervals in the
// price list, the generation and usage estimators, and 48 hours of history
// (a reading every 15 s and a command every half hour).
//
// RefreshAfterAPass: filling the plan and the strip from the components and
// painting both at the window's chart size. Target: median under 5 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cmath>

#include "BenchSupport.h"
#include "common/DateUtils.h"
#include "management/StandardBatteryManager.h"
#include "runtime/TimeSources.h"
#include "ui/DecisionCharts.h"
#include "ui/OperatingHistory.h"
#include "ui/widgets/TimeChart.h"

namespace corvanta {
namespace {

constexpr int PriceIntervals = 600;
constexpr double HalfHour = 30 * OneMinute;

class TBenchPriceSource : public TGridPriceDataSource {
 public:
  void Fill(TDateTime first) {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    SellPrices().Clear();
    for (int k = 0; k < PriceIntervals; ++k) {
      const TDateTime start = first + k * HalfHour;
      SellPrices().AddPrice(start, start + HalfHour,
                            static_cast<float>(10 + 8 * std::sin(k / 5.0)));
    }
    SetCurrentSellPrice(12, false);
  }
};

class TBenchEstimator : public TPowerEstimator {
 public:
  explicit TBenchEstimator(double scale) : FScale(scale) {}
  float GetEstimatedEnergy(TDateTime start, int32_t minutes) override {
    return static_cast<float>(FScale * (1 + std::sin(TimeOf(start) * 6.283)) * minutes / 60.0);
  }

 private:
  double FScale;
};

class TBenchController : public TMainsBatteryController {
 public:
  TBenchController() {
    SetFullCapacity(10);
    SetStateOfCharge(80);
    SetMaxExportPower(5);
  }
  void GetStateOfCharge() override {}
  void SetNewCommand(const TBatteryCommand&) override {}
};

void RefreshAfterAPass(benchmark::State& state) {
  const TDateTime now = EncodeDateTime(2024, 6, 3, 21, 10);
  MockTimeSource().SetTimeMovesForward(false);
  MockTimeSource().SetDateTime(now);
  TBenchPriceSource prices;
  prices.Fill(now - 48 * HalfHour);
  TBenchEstimator solar(2.5), usage(0.8);
  TBenchController controller;
  TStandardBatteryManager manager;
  bench::WireManager(manager, prices, solar, usage, controller);
  manager.ProcessInputData();

  TOperatingHistory history;
  for (TDateTime t = now - TOperatingHistory::KeptDays; t <= now; t += 15 * OneSecond) {
    history.AddStateOfCharge(t, static_cast<float>(50 + 40 * std::sin(t * 6.283)));
  }
  for (TDateTime t = now - TOperatingHistory::KeptDays; t <= now; t += HalfHour) {
    history.AddCommand(t, TBatteryCommand::Create(bmForceExport, 5));
  }

  // The window's chart column at its default size.
  TTimeChart plan, strip;
  plan.resize(610, 420);
  strip.resize(610, 160);
  QImage planImage(plan.size(), QImage::Format_ARGB32_Premultiplied);
  QImage stripImage(strip.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    FillPlanChart(plan, manager, now);
    FillHistoryChart(strip, history, now);
    plan.render(&planImage);
    strip.render(&stripImage);
  }
  state.counters["history points"] = static_cast<double>(history.StateOfCharge().size());
  SetTimeSource(nullptr);
}
BENCHMARK(RefreshAfterAPass)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
}  // namespace corvanta

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
