// What opening the settings dialog costs: building the window with its five
// tabs, loading Settings.ini into the dialog's own configuration and putting
// the five components' edit frames in place (target: median under 100 ms);
// and the same followed by showing the window and laying it out.
//
// Runs on Qt's offscreen platform unless the environment names another, in a
// scratch program folder whose settings name every role's class.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "BenchSupport.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "ui/settings/CorvantaSettingsForm.h"

namespace {

using namespace corvanta;

const char* const Settings =
    "[BatteryManager]\nType=StandardBatteryManager\n"
    "[PriceDataSource]\nType=Amber\nAPIKey=psk_bench\nSiteID=SITE\n"
    "[GenerationEstimator]\nType=SolcastPowerEstimator\nAPIKey=bench\nResourceID1=R1\n"
    "ArrayName1=Roof\nResourceID2=R2\nArrayName2=Shed\n"
    "[UsageEstimator]\nType=ManualUsageEstimator\nData=0,400|25200,1200|61200,1500\n"
    "[BatteryController]\nType=Sigenergy\nAddress=127.0.0.1\nSlaveAddress=1\n";

void BM_SettingsDialogOpen(benchmark::State& state) {
  bench::TScratchProgramFolder folder;
  WriteFileAtomically(ProgramFile("Settings.ini"), Settings);
  for (auto _ : state) {
    TCorvantaSettingsForm form;
    if (!form.LoadAndFill()) state.SkipWithError("the settings could not be read");
    benchmark::DoNotOptimize(&form);
  }
}
BENCHMARK(BM_SettingsDialogOpen)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_SettingsDialogOpenAndShow(benchmark::State& state) {
  bench::TScratchProgramFolder folder;
  WriteFileAtomically(ProgramFile("Settings.ini"), Settings);
  for (auto _ : state) {
    TCorvantaSettingsForm form;
    if (!form.LoadAndFill()) state.SkipWithError("the settings could not be read");
    form.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(&form);
  }
}
BENCHMARK(BM_SettingsDialogOpenAndShow)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
