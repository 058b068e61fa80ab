// The desktop program as a user runs it: the real `corvanta` on an X server
// (Xvfb) against the simulated home, its window found with xdotool as any
// outside tool finds it, and closed with the request a window manager sends
// when the user clicks the close box.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HomeSettings.h"
#include "SimulatedHome.h"
#include "TestSupport.h"
#include "UiTestPaths.h"
#include "XvfbDisplay.h"
#include "common/StrUtils.h"
#include "runtime/Waits.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::TChildProcess;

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

  // The visible top-level windows titled exactly "Corvanta" that `pid` owns.
  std::vector<std::string> CorvantaWindows(const test::TXvfbDisplay& display, int pid) {
    const std::optional<std::string> found =
        Xdotool(display, {"search", "--onlyvisible", "--name", "^Corvanta$"});
    std::vector<std::string> windows;
    for (const std::string& window : SplitLines(found.value_or(""))) {
      if (window.empty()) continue;
      if (Xdotool(display, {"getwindowpid", window}) == std::to_string(pid))
        windows.push_back(window);
    }
    return windows;
  }

  std::string LogText() const { return test::ReadWholeFile(FFolder.File("log.txt")); }

  test::TTempDirectory FFolder;
  test::TTempDirectory FScratch;
  int FXdotoolRuns = 0;
};

// How the program is asked to stop: the window manager's close request
// (the close box), or SIGTERM as a session manager sends it at logout.
enum class TStop { CloseRequest, Sigterm };

class ShownDesktopStopTest : public DesktopEndToEndTest,
                             public ::testing::WithParamInterface<TStop> {};

TEST_P(ShownDesktopStopTest, TheWindowRunsTheHomeAndStopsCleanlyWhenAsked) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "On a real X display the program hands work between threads inside the X and "
                  "Qt libraries, where ThreadSanitizer cannot follow; the window's in-process "
                  "tests check our own code under it";
#endif
  ASSERT_EQ(::access(XdotoolPath, X_OK), 0)
      << XdotoolPath << " is missing (scripts/setup installs xdotool)";
  std::unique_ptr<test::TXvfbDisplay> display;
  try {
    display = std::make_unique<test::TXvfbDisplay>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "No X server for the end-to-end test: " << e.what();
  }
  test::TSimulatedHome home({.CurrentPrice = test::ExportPrice});
  test::WriteWholeFile(FFolder.File("Settings.ini"), test::HomeSettings(home.InverterAddress()));

  std::vector<std::string> environment = home.ServiceEnvironment();
  environment.insert(
      environment.end(),
      {display->Environment(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + FScratch.File("config"),
       "XDG_DATA_HOME=" + FScratch.File("data"),
       // Sanitizer builds: a leak inside libdbus is not the program's.
       "LSAN_OPTIONS=suppressions=" + std::string(test::UiTestsDir()) + "/lsan-suppressions.txt"});
  TChildProcess program({.Arguments = {test::CorvantaPath(), "--dir", FFolder.Path()},
                         .Environment = environment,
                         .OutputFile = FScratch.File("stdout.txt"),
                         .ErrorFile = FScratch.File("stderr.txt")});
  const auto errors = [&] { return test::ReadWholeFile(FScratch.File("stderr.txt")); };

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

}  // namespace
}  // namespace corvanta
