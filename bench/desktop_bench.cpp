// The desktop program's speed and size:
//
// - StartToWindowShown: from starting the real `corvanta` process with a
//   valid configuration (the simulated home) to its window being mapped on
//   an Xvfb display; the close request ends each run. Target: median under
//   300 ms.
// - EventBurst: 10,000 controller events spread over one second, queued from
//   a worker thread as the session queues them (QueueForMainThread with a
//   lifetime token, then the window's ShowRows) and run by Qt's loop through
//   the bridge. Reported: how long after the last event the window shows its
//   values (target under 100 ms) and the longest the loop went without
//   running a 1 ms timer (target under 50 ms).
// - PeakMemory: the program's peak resident size (VmHWM) after half a minute
//   against the simulated home on Xvfb. Target: under 80 MB.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "ChildProcess.h"
#include "HomeSettings.h"
#include "SimulatedHome.h"
#include "TestSupport.h"
#include "UiTestPaths.h"
#include "XvfbDisplay.h"
#include "common/ProgramFolders.h"
#include "runtime/MainThreadQueue.h"
#include "ui/CorvantaMainForm.h"
#include "ui/bridge/QtMainThreadBridge.h"

namespace {

using namespace corvanta;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The real program against a simulated home, on its own X server.
class TDesktopProgramRig {
 public:
  TDesktopProgramRig() : FHome({.CurrentPrice = test::ExportPrice}) {
    test::WriteWholeFile(FFolder.File("Settings.ini"), test::HomeSettings(FHome.InverterAddress()));
  }

  // Starts the program; the time until its window is mapped, or a negative
  // value when it never shows.
  double Start() {
    FDisplay.ForgetMappedWindows();
    const Clock::time_point started = Clock::now();
    std::vector<std::string> environment = FHome.ServiceEnvironment();
    environment.insert(environment.end(), {FDisplay.Environment(), "QT_QPA_PLATFORM=xcb",
                                           "XDG_CONFIG_HOME=" + FScratch.File("config")});
    FProgram = std::make_unique<test::TChildProcess>(
        test::TChildProcess::TOptions{.Arguments = {test::CorvantaPath(), "--dir", FFolder.Path()},
                                      .Environment = environment,
                                      .OutputFile = FScratch.File("stdout.txt"),
                                      .ErrorFile = FScratch.File("stderr.txt")});
    FWindow = FDisplay.WaitForMappedWindow("Corvanta", 60s);
    return FWindow ? Milliseconds(Clock::now() - started) : -1;
  }

  // The CPU time the running program has used so far (user and system), in
  // ms: unlike the wall-clock time, it hardly depends on the machine's load.
  double CpuMilliseconds() const {
    std::ifstream stat("/proc/" + std::to_string(FProgram->Pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k == 14 || k == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks * 1000 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // VmHWM of the running program, in MB.
  double PeakResidentMB() const {
    std::ifstream status("/proc/" + std::to_string(FProgram->Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;  // kB
    }
    return -1;
  }

  // The close request, then the exit code.
  int Close() {
    if (FWindow) FDisplay.RequestClose(*FWindow);
    const int exitCode = FProgram->WaitForExit(60s).value_or(-1);
    FProgram.reset();
    return exitCode;
  }

 private:
  test::TXvfbDisplay FDisplay;
  test::TSimulatedHome FHome;
  test::TTempDirectory FFolder;
  test::TTempDirectory FScratch;
  std::unique_ptr<test::TChildProcess> FProgram;
  std::optional<unsigned long> FWindow;
};

void StartToWindowShown(benchmark::State& state) {
  TDesktopProgramRig rig;
  double cpu = 0;
  for (auto _ : state) {
    const double shown = rig.Start();
    cpu += rig.CpuMilliseconds();
    const int exitCode = rig.Close();
    if (shown < 0 || exitCode != 0) {
      state.SkipWithError("the window did not show, or the program did not exit cleanly");
      return;
    }
    state.SetIterationTime(shown / 1000);
  }
  state.counters["program_cpu_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(StartToWindowShown)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly();

void PeakMemory(benchmark::State& state) {
  TDesktopProgramRig rig;
  for (auto _ : state) {
    if (rig.Start() < 0) {
      state.SkipWithError("the window did not show");
      return;
    }
    std::this_thread::sleep_for(30s);
    state.counters["peak_rss_MB"] = rig.PeakResidentMB();
    if (rig.Close() != 0) state.SkipWithError("the program did not exit cleanly");
  }
}
BENCHMARK(PeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

// A controller whose values the burst sets, as a device read would.
class TBurstController : public TMainsBatteryController {
 public:
  void GetStateOfCharge() override {}
  void Read(float stateOfCharge) {
    SetStateOfCharge(stateOfCharge);
    SetLoadPower(stateOfCharge / 50);
    SetGridPower(-stateOfCharge / 40);
  }
};

void EventBurst(benchmark::State& state) {
  constexpr int Events = 10000;
  constexpr auto Spacing = std::chrono::microseconds(1s) / Events;
  constexpr float LastStateOfCharge = 42.4f;
  test::TTempDirectory folder;
  SetProgramFolder(folder.Path());
  TQtMainThreadBridge bridge;
  // An empty folder: nothing runs, so the burst's rows are all it shows.
  TCorvantaMainForm window([](QWidget*) { return false; });
  window.show();
  auto* list = window.findChild<QTreeWidget*>("ListView");
  ICorvantaView& view = window;
  TBurstController controller;
  TLifetimeToken lifetime;

  for (auto _ : state) {
    std::atomic<bool> sent{false};
    Clock::time_point lastSent;
    std::thread worker([&] {
      const Clock::time_point start = Clock::now();
      for (int k = 0; k < Events; ++k) {
        std::this_thread::sleep_until(start + k * Spacing);
        controller.Read(k + 1 == Events ? LastStateOfCharge : 50 + (k % 400) / 10.0f);
        QueueForMainThread([&] { view.ShowRows(controller, ReadDataRows()); }, lifetime);
      }
      lastSent = Clock::now();
      sent = true;
    });

    double longestGap = 0;
    double latency = -1;
    Clock::time_point lastTick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      longestGap = std::max(longestGap, Milliseconds(now - lastTick));
      lastTick = now;
      if (sent && list->topLevelItem(bdStateOfCharge)->text(1) == "42.4%") {
        latency = Milliseconds(now - lastSent);
        QApplication::exit(0);
      }
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(1); });
    ticker.start(1);
    watchdog.start(30000);
    const int result = QApplication::exec();
    worker.join();
    if (result != 0) {
      state.SkipWithError("the last values never showed");
      break;
    }
    state.counters["latest_shown_after_ms"] = latency;
    state.counters["longest_stall_ms"] = longestGap;
  }
  lifetime.Invalidate();
  ProcessMainThreadQueue();
  SetProgramFolder("");
}
BENCHMARK(EventBurst)->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("NO_PROXY", "127.0.0.1,localhost");
  qputenv("no_proxy", "127.0.0.1,localhost");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
