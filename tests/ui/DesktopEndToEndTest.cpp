// The desktop program as a user runs it: the real `corvanta` on an X server
// (Xvfb) against the simulated home, in control or watching the service
// `corvantad` that runs there, its window found with xdotool as any outside
// tool finds it, and closed with the request a window manager sends when
// the user clicks the close box, or by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HomeSettings.h"
#include "SimulatedHome.h"
#include "TestPaths.h"
#include "TestSupport.h"
#include "UiTestPaths.h"
#include "XvfbDisplay.h"
#include "common/InstanceLock.h"
#include "common/StrUtils.h"
#include "runtime/Waits.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::TChildProcess;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

constexpr auto Patience = std::chrono::milliseconds(60s);
constexpr const char* XdotoolPath = "/usr/bin/xdotool";  // Debian's xdotool

class DesktopEndToEndTest : public ::testing::Test {
 protected:
  // xdotool's standard output on `display`, or nullopt when it failed.
  std::optional<std::string> Xdotool(const test::TXvfbDisplay& display,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {XdotoolPath};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string output = FScratch.File("xdotool-" + std::to_string(++FXdotoolRuns) + ".txt");
    TChildProcess xdotool({.Arguments = command,
                           .Environment = {display.Environment()},
                           .OutputFile = output,
                           .ErrorFile = FScratch.File("xdotool-errors.txt")});
    if (xdotool.WaitForExit(Patience) != 0) return std::nullopt;
    return std::string(Trim(test::ReadWholeFile(output)));
  }

  // The visible top-level windows titled exactly "Corvanta" (or whose
  // title `titlePattern` matches) that `pid` owns.
  std::vector<std::string> CorvantaWindows(const test::TXvfbDisplay& display, int pid,
                                           const std::string& titlePattern = "^Corvanta$") {
    const std::optional<std::string> found =
        Xdotool(display, {"search", "--onlyvisible", "--name", titlePattern});
    std::vector<std::string> windows;
    for (const std::string& window : SplitLines(found.value_or(""))) {
      if (window.empty()) continue;
      if (Xdotool(display, {"getwindowpid", window}) == std::to_string(pid))
        windows.push_back(window);
    }
    return windows;
  }
  // Waits for such a window; false when none shows within the patience.
  bool WaitForWindow(const test::TXvfbDisplay& display, int pid,
                     const std::string& titlePattern = "^Corvanta$") {
    return WaitForFunction([&] { return !CorvantaWindows(display, pid, titlePattern).empty(); },
                           static_cast<int>(Patience.count()));
  }

  // An X display of the test's own; null (with the test skipped) when
  // there is none, or failed when xdotool is missing.
  std::unique_ptr<test::TXvfbDisplay> StartDisplay() {
    EXPECT_EQ(::access(XdotoolPath, X_OK), 0)
        << XdotoolPath << " is missing (scripts/setup installs xdotool)";
    try {
      return std::make_unique<test::TXvfbDisplay>();
    } catch (const std::exception& e) {
      FNoDisplay = e.what();
      return nullptr;
    }
  }

  // The desktop program on `display` with `arguments`; its standard output
  // and error go to files named after `name`.
  std::unique_ptr<TChildProcess> StartDesktop(const test::TXvfbDisplay& display,
                                              const std::vector<std::string>& arguments,
                                              const std::string& name,
                                              std::vector<std::string> environment = {}) {
    std::vector<std::string> command = {test::CorvantaPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    environment.insert(
        environment.end(),
        {display.Environment(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + FScratch.File("config"),
         "XDG_DATA_HOME=" + FScratch.File("data"),
         // No service this machine may run is watched in its place.
         "CORVANTA_SERVICE_SOCKET=" + FScratch.File("no-service.sock"),
         // Sanitizer builds: a leak inside libdbus is not the program's.
         "LSAN_OPTIONS=suppressions=" + std::string(test::UiTestsDir()) +
             "/lsan-suppressions.txt"});
    return std::make_unique<TChildProcess>(
        TChildProcess::TOptions{.Arguments = command,
                                .Environment = environment,
                                .OutputFile = FScratch.File(name + "-stdout.txt"),
                                .ErrorFile = FScratch.File(name + "-stderr.txt")});
  }
  std::string Errors(const std::string& name) const {
    return test::ReadWholeFile(FScratch.File(name + "-stderr.txt"));
  }

  std::string LogText() const { return test::ReadWholeFile(FFolder.File("log.txt")); }

  test::TTempDirectory FFolder;
  test::TTempDirectory FScratch;
  int FXdotoolRuns = 0;
  // Why there is no display, when StartDisplay found none.
  std::string FNoDisplay;
};

// On a real X display the program hands work between threads inside the X
// and Qt libraries, where ThreadSanitizer cannot follow; the windows'
// in-process tests check our own code under it.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "not under ThreadSanitizer (see above)"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

// How the program is asked to stop: the window manager's close request
// (the close box), or SIGTERM as a session manager sends it at logout.
enum class TStop { CloseRequest, Sigterm };

class ShownDesktopStopTest : public DesktopEndToEndTest,
                             public ::testing::WithParamInterface<TStop> {};

TEST_P(ShownDesktopStopTest, TheWindowRunsTheHomeAndStopsCleanlyWhenAsked) {
  SKIP_UNDER_THREAD_SANITIZER();
  const std::unique_ptr<test::TXvfbDisplay> display = StartDisplay();
  if (!display) GTEST_SKIP() << "No X server for the end-to-end test: " << FNoDisplay;
  test::TSimulatedHome home({.CurrentPrice = test::ExportPrice});
  test::WriteWholeFile(FFolder.File("Settings.ini"), test::HomeSettings(home.InverterAddress()));

  const std::unique_ptr<TChildProcess> desktop =
      StartDesktop(*display, {"--dir", FFolder.Path()}, "desktop", home.ServiceEnvironment());
  TChildProcess& program = *desktop;
  const auto errors = [&] { return Errors("desktop"); };

  std::vector<std::string> windows;
  ASSERT_TRUE(WaitForFunction(
      [&] {
        windows = CorvantaWindows(*display, program.Pid());
        return !windows.empty();
      },
      static_cast<int>(Patience.count())))
      << "no window titled Corvanta; errors:\n"
      << errors();
  ASSERT_EQ(windows.size(), 1u);

  // The controller read the inverter and carried out the decision: the
  // rows' sources are live, and the command reached the registers. The
  // worker may log the new mode before the manager logs its report.
  ASSERT_TRUE(WaitForFunction(
      [&] {
        const std::string log = LogText();
        return log.find("Current Mode changed to Force Export") != std::string::npos &&
               log.find("Battery Controller Mode: Force Export") != std::string::npos;
      },
      static_cast<int>(Patience.count())))
      << LogText() << "\nerrors:\n"
      << errors();
  EXPECT_FALSE(home.InverterWrites().empty());

  if (GetParam() == TStop::CloseRequest) {
    display->RequestClose(std::stoul(windows[0]));
  } else {
    program.Signal(SIGTERM);
  }
  EXPECT_EQ(program.WaitForExit(Patience), 0) << errors();
  const std::vector<std::string> log = SplitLines(LogText());
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << LogText();
  EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
  EXPECT_TRUE(CorvantaWindows(*display, program.Pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(Stops, ShownDesktopStopTest,
                         ::testing::Values(TStop::CloseRequest, TStop::Sigterm),
                         [](const auto& info) {
                           return info.param == TStop::CloseRequest ? "CloseRequest" : "Sigterm";
                         });

// The service runs on the home; the desktop program opened on its folder
// watches it: its title says so, it takes no lock, writes no log and makes
// no connection of its own to the inverter. It follows the service through
// a restart (here into a dry run, which its title then shows), and SIGTERM
// ends it.
TEST_F(DesktopEndToEndTest, TheDesktopProgramWatchesTheServiceThatRunsOnItsFolder) {
  SKIP_UNDER_THREAD_SANITIZER();
  const std::unique_ptr<test::TXvfbDisplay> display = StartDisplay();
  if (!display) GTEST_SKIP() << "No X server for the end-to-end test: " << FNoDisplay;
  test::TSimulatedHome home({.CurrentPrice = test::ExportPrice});
  test::WriteWholeFile(FFolder.File("Settings.ini"), test::HomeSettings(home.InverterAddress()));
  std::vector<std::string> serviceEnvironment = home.ServiceEnvironment();
  serviceEnvironment.push_back("XDG_CONFIG_HOME=" + FScratch.File("service-config"));
  const auto startService = [&](const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> command = {test::CorvantadPath(), "--dir", FFolder.Path()};
    command.insert(command.end(), options.begin(), options.end());
    return std::make_unique<TChildProcess>(
        TChildProcess::TOptions{.Arguments = command,
                                .Environment = serviceEnvironment,
                                .OutputFile = FScratch.File(name + "-stdout.txt"),
                                .ErrorFile = FScratch.File(name + "-stderr.txt")});
  };
  std::unique_ptr<TChildProcess> service = startService({}, "service");
  ASSERT_TRUE(service->WaitForOutputLine(
      [](const std::string& line) { return line == "Current Command: Force Export"; }, Patience))
      << service->Output() << Errors("service");
  const std::string lockHolder = test::ReadWholeFile(FFolder.File("corvanta.lock"));

  const std::unique_ptr<TChildProcess> desktop =
      StartDesktop(*display, {"--dir", FFolder.Path()}, "desktop");
  const std::string watching = R"(^Corvanta \(watching the service\)$)";
  ASSERT_TRUE(WaitForWindow(*display, desktop->Pid(), watching))
      << "no window titled Corvanta (watching the service); errors:\n"
      << Errors("desktop");
  // A program in control would have read the inverter many times over while
  // the service reads it this often.
  const size_t requests = home.InverterRequests().size();
  ASSERT_TRUE(WaitForFunction([&] { return home.InverterRequests().size() >= requests + 20; },
                              static_cast<int>(Patience.count())));
  EXPECT_EQ(test::ModbusConnections(home.InverterRequests()), 1u) << "the service's alone";
  EXPECT_EQ(test::ReadWholeFile(FFolder.File("corvanta.lock")), lockHolder);
  const std::string log = test::ReadWholeFile(FFolder.File("log.txt"));
  EXPECT_EQ(Count(log, "Starting Corvanta!"), 1u) << log;
  EXPECT_EQ(log.find("Another Corvanta"), std::string::npos) << log;
  EXPECT_TRUE(CorvantaWindows(*display, desktop->Pid()).empty()) << "no window in control";

  // The service stops and comes back as a dry run: the window follows it.
  service->Signal(SIGTERM);
  ASSERT_EQ(service->WaitForExit(Patience), 0) << Errors("service");
  EXPECT_FALSE(CorvantaWindows(*display, desktop->Pid(), watching).empty())
      << "the window stays while the service is away";
  service = startService({"--dry-run"}, "dry-run");
  EXPECT_TRUE(
      WaitForWindow(*display, desktop->Pid(),
                    R"(^Corvanta \(watching the service; dry run: no register is written\)$)"))
      << Errors("desktop");
  EXPECT_EQ(test::ModbusConnections(home.InverterRequests()), 2u) << "one for each service run";

  const auto stopping = std::chrono::steady_clock::now();
  desktop->Signal(SIGTERM);
  EXPECT_EQ(desktop->WaitForExit(Patience), 0) << Errors("desktop");
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, Patience / 2);
  EXPECT_EQ(Errors("desktop").find("Sanitizer"), std::string::npos) << Errors("desktop");
  EXPECT_EQ(desktop->Output(), "");
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitForExit(Patience), 0) << Errors("dry-run");
}

// A folder held by a program that does not answer on a status socket (an
// older Corvanta): an error on standard error and in a message box, which
// SIGTERM closes at once.
TEST_F(DesktopEndToEndTest, AFolderHeldByAProgramThatDoesNotAnswerIsAnErrorThatSigtermCloses) {
  SKIP_UNDER_THREAD_SANITIZER();
  const std::unique_ptr<test::TXvfbDisplay> display = StartDisplay();
  if (!display) GTEST_SKIP() << "No X server for the end-to-end test: " << FNoDisplay;
  const TInstanceLock holder(FFolder.Path(), FFolder.Path());
  const std::unique_ptr<TChildProcess> desktop =
      StartDesktop(*display, {"--dir", FFolder.Path()}, "held");
  ASSERT_TRUE(WaitForWindow(*display, desktop->Pid())) << Errors("held");
  // Qt may add notices of its own (XDG_RUNTIME_DIR not set, say).
  const std::string told = "corvanta: Another Corvanta is already running in " + FFolder.Path() +
                           " (pid " + std::to_string(::getpid()) + "), and it does not answer on " +
                           FFolder.File("corvanta.sock") + "\n";
  EXPECT_NE(Errors("held").find(told), std::string::npos) << Errors("held");

  const auto stopping = std::chrono::steady_clock::now();
  desktop->Signal(SIGTERM);
  EXPECT_EQ(desktop->WaitForExit(Patience), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, Patience / 2);
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("log.txt")));
}

}  // namespace
}  // namespace corvanta
