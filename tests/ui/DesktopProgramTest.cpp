// The desktop program's command line and its folder, run as a process of its
// own on Qt's offscreen platform (no display needed).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HomeSettings.h"
#include "SimulatedHome.h"
#include "TestSupport.h"
#include "UiTestPaths.h"
#include "app/StatusDocument.h"
#include "app/StatusSocket.h"
#include "common/FileUtils.h"
#include "common/StrUtils.h"
#include "runtime/LocalSocket.h"
#include "runtime/Waits.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::TChildProcess;

// An upper bound for one wait, not a pause. It is held in milliseconds because WaitForFunction is
// handed the bare count: 60s becomes 60000, where a constant in seconds would pass 60.
constexpr auto Patience = std::chrono::milliseconds(60s);

// Each test gets a fixture of its own and with it a fresh FHome, so no settings, log or socket
// carries over from one test to the next. Output() and Errors() read two fixed files in that
// folder, so programs started one after the other in a test share them.
class DesktopProgramTest : public ::testing::Test {
 protected:
  TChildProcess Start(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& extraEnvironment = {}) {
    // The program's own path goes first, as argv[0]; the test's arguments follow in the order
    // given.
    std::vector<std::string> command = {test::CorvantaPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The home, data and config folders all point into FHome, which keeps the developer's own
    // settings out of the run. The per-user folder the tests look into is therefore FHome's
    // data/corvanta.
    std::vector<std::string> environment = {
        "QT_QPA_PLATFORM=offscreen", "HOME=" + FHome.Path(), "XDG_DATA_HOME=" + FHome.File("data"),
        "XDG_CONFIG_HOME=" + FHome.File("config"),
        // No service this machine may run is watched in its place.
        "CORVANTA_SERVICE_SOCKET=" + ServiceSocket()};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // The two streams go to separate files so that a test can tell which of them an answer was
    // written to.
    return TChildProcess({.Arguments = command,
                          .Environment = environment,
                          .OutputFile = FHome.File("stdout.txt"),
                          .ErrorFile = FHome.File("stderr.txt")});
  }
  // Only the path is formed here. Its "service" folder is not made, so nothing listens there
  // unless a test creates the folder and starts a server on it.
  std::string ServiceSocket() const { return FHome.File("service/corvanta.sock"); }
  // Reads the file anew at each call: the full answer once the program has exited, and only what
  // has been written so far while it runs.
  std::string Output() const { return test::ReadWholeFile(FHome.File("stdout.txt")); }
  std::string Errors() const { return test::ReadWholeFile(FHome.File("stderr.txt")); }

  // As a fixture member it outlives the test body's locals, so a TChildProcess held there is
  // destroyed before the folder its files lie in.
  test::TTempDirectory FHome;
};

struct TUsageCase {
  const char* Name;
  std::vector<std::string> Arguments;
  int ExitCode;
  // Picks the stream that must carry the answer; the other one must stay empty.
  bool AnswerOnStandardOutput;
  // The whole answer, or with Holds its first line.
  std::string Answer;
  // Empty by default, so a row that leaves it out has its Answer compared with the whole output.
  // The parts may stand anywhere in the answer and in any order.
  std::vector<std::string> Holds{};
};

// GoogleTest finds this through the argument's namespace and prints a case by its name; without it
// a failure would show the struct's raw bytes.
void PrintTo(const TUsageCase& c, std::ostream* out) { *out << c.Name; }

// Joins the fixture's Start, Output and Errors with GetParam, which TEST_P needs.
class DesktopUsageTest : public DesktopProgramTest,
                         public ::testing::WithParamInterface<TUsageCase> {};

TEST_P(DesktopUsageTest, AnswersItsCommandLineAndStartsNothing) {
  const TUsageCase& c = GetParam();
  TChildProcess program = Start(c.Arguments);
  // Waiting comes before reading: only after the exit are both output files complete. A wrong exit
  // code ends the test here, with the error stream shown.
  ASSERT_EQ(program.WaitForExit(Patience), c.ExitCode) << Errors();
  const std::string answer = c.AnswerOnStandardOutput ? Output() : Errors();
  // The silent stream is checked as strictly as the answer, so even one stray warning on standard
  // error fails a help or version case.
  EXPECT_EQ(c.AnswerOnStandardOutput ? Errors() : Output(), "");
  if (c.Holds.empty()) {
    EXPECT_EQ(answer, c.Answer);
  } else {
    // Without a newline find gives npos, and substr then takes the whole answer, so a one-line
    // answer is compared in full.
    EXPECT_EQ(answer.substr(0, answer.find('\n')), c.Answer);
    for (const std::string& part : c.Holds) {
      EXPECT_NE(answer.find(part), std::string::npos) << "lacks " << part;
    }
  }
  // Looks at the per-user folder only. A folder named on the command line, such as "a" in
  // ExtraArgument, is not checked.
  EXPECT_FALSE(DirectoryExists(FHome.File("data/corvanta"))) << "no folder was made";
}

// Builds the full text expected on standard error: "unknown command 'x'" becomes "corvanta:
// unknown command 'x'", a newline, the hint line and a newline. Rows using it have no Holds, so it
// must match to the last character.
std::string Mistake(const std::string& what) {
  return "corvanta: " + what + "\nTry 'corvanta --help'.\n";
}

// Rows that get an answer expect exit code 0 on standard output, and mistakes expect 2 on standard
// error. DryRunTwiceThenExtra complains of 'x', so repeating the option is itself accepted; in
// ExtraArgument "a" is taken as the folder, which leaves "b" as the command. The lambda turns Name
// into the end of the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DesktopUsageTest,
    ::testing::Values(
        TUsageCase{"Help",
                   {"--help"},
                   0,
                   true,
                   "Usage: corvanta [--dir DIR] [--dry-run] [--connect SOCKET]",
                   {"corvanta [--dir DIR] config show", "--version", "KEY=- reads",
                    "BatteryController.Type = Sigenergy", "XDG_DATA_HOME", "  --connect SOCKET",
                    "(watching the service)", "sudo adduser \"$USER\" corvanta"}},
        TUsageCase{"ConfigHelp",
                   {"config", "--help"},
                   0,
                   true,
                   "Usage: corvanta [--dir DIR] config show | validate | set SECTION.KEY=VALUE...",
                   {"Examples:"}},
        TUsageCase{
            "Version", {"--version"}, 0, true, std::string("corvanta ") + CORVANTA_VERSION + "\n"},
        TUsageCase{
            "UnknownOption", {"--verbose"}, 2, false, Mistake("unrecognized option '--verbose'")},
        TUsageCase{
            "DirWithoutFolder", {"--dir"}, 2, false, Mistake("option '--dir' needs a folder")},
        TUsageCase{"EmptyDir", {"--dir="}, 2, false, Mistake("option '--dir' needs a folder")},
        TUsageCase{"DryRunWithEmptyDir",
                   {"--dry-run", "--dir="},
                   2,
                   false,
                   Mistake("option '--dir' needs a folder")},
        TUsageCase{"DryRunTwiceThenExtra",
                   {"--dry-run", "--dry-run", "x"},
                   2,
                   false,
                   Mistake("unknown command 'x'")},
        TUsageCase{"DryRunOfACommand",
                   {"--dry-run", "config", "show"},
                   2,
                   false,
                   Mistake("option '--dry-run' does not go with 'config'")},
        TUsageCase{"ExtraArgument", {"--dir", "a", "b"}, 2, false, Mistake("unknown command 'b'")},
        TUsageCase{"ConnectWithoutASocket",
                   {"--connect"},
                   2,
                   false,
                   Mistake("option '--connect' needs a value")},
        TUsageCase{"ConnectWithACommand",
                   {"--connect", "/tmp/c.sock", "config", "show"},
                   2,
                   false,
                   Mistake("option '--connect' does not go with 'config'")}),
    [](const auto& info) { return std::string(info.param.Name); });

// "config" works on the same folder as the window: without --dir the
// per-user data folder.
TEST_F(DesktopProgramTest, ConfigSetsThePerUserSettingsWithoutAWindow) {
  TChildProcess program = Start({"config", "set", "BatteryManager.NormalReserve=12.5"});
  ASSERT_EQ(program.WaitForExit(Patience), 0) << Errors();
  // rfind with position 0 can match only at the very start, so this asks whether the output begins
  // with the line; more text may follow it.
  EXPECT_EQ(Output().rfind("Settings written.\n", 0), 0u) << Output();
  EXPECT_NE(
      test::ReadWholeFile(FHome.File("data/corvanta/Settings.ini")).find("NormalReserve=12.5"),
      std::string::npos);
}

// The program shows its window here (offscreen); see tests/CMakeLists.txt for
// why the thread sanitizer build leaves such tests out.
class ShownDesktopProgramTest : public DesktopProgramTest {};

// Without --dir the files go to the per-user data folder; SIGTERM closes the
// window, so the program stops in order.
TEST_F(ShownDesktopProgramTest, WithoutDirItKeepsItsFilesInThePerUserDataFolder) {
  // The folder is empty at this point, so the program starts without any settings.
  TChildProcess program = Start({});
  const std::string folder = FHome.File("data/corvanta");
  // The log belongs to another process, so it is polled. This line shows that the session is up
  // and has looked at its configuration, which makes the checks below meaningful.
  ASSERT_TRUE(WaitForFunction(
      [&] {
        return test::ReadWholeFile(folder + "/log.txt").find("Invalid configuration") !=
               std::string::npos;
      },
      static_cast<int>(Patience.count())))
      << Errors();
  EXPECT_TRUE(DirectoryExists(folder + "/Data"));
  // Starting without settings must not leave a settings file behind.
  EXPECT_FALSE(FileExists(folder + "/Settings.ini"));

  // Sent only after the log has shown a running session. A signal arriving before the program
  // handles SIGTERM would kill it by default, and the exit code would not be 0.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(Patience), 0) << Errors();
  // Read again after the exit, so that the last line is really the final one.
  const std::vector<std::string> log = SplitLines(test::ReadWholeFile(folder + "/log.txt"));
  // Has to stop the test, because back() on an empty vector is undefined.
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find(" Normal Corvanta has finished shutting down"), std::string::npos);
}

// Without --dir, where the installed service answers on its socket, the
// window watches it: it asks to watch, and starts no session in the
// per-user folder (no lock, no log). SIGTERM ends it.
TEST_F(ShownDesktopProgramTest, WithoutDirItWatchesTheInstalledServiceWhenItAnswers) {
  // Binding a Unix socket does not create missing folders, so this one must exist before the
  // server starts.
  ForceDirectories(FHome.File("service"));
  // Guards requests, which the server's callback fills while the test polls it. Both are declared
  // before the server and so destroyed after it, which keeps the callback's references valid.
  std::mutex lock;
  std::vector<std::string> requests;
  // Listening before the program is started, so the program finds a service on its first look.
  TLocalSocketServer service(
      ServiceSocket(),
      [&](const std::string& request, const std::string& status) {
        std::lock_guard guard(lock);
        requests.push_back(request);
        return StatusSocketAnswer(request, status);
      },
      R"({"error":"too many clients"})", TStatusDocument(false).Line());
  // Returns a copy made under the lock, so callers compare a snapshot and never touch the shared
  // vector.
  const auto asked = [&] {
    std::lock_guard guard(lock);
    return requests;
  };
  TChildProcess program = Start({});
  ASSERT_TRUE(WaitForFunction([&] { return !asked().empty(); }, static_cast<int>(Patience.count())))
      << Errors();
  // Comparing the whole vector also proves that nothing was asked before the request to watch.
  EXPECT_EQ(asked(), std::vector<std::string>{R"({"request":"watch"})"});
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(Patience), 0) << Errors();
  // These are what a session of the program's own would leave in the per-user folder. Each is
  // looked up by itself, so the folder's mere existence would not fail the test.
  for (const char* file : {"log.txt", "corvanta.lock", "Data"}) {
    EXPECT_FALSE(std::filesystem::exists(FHome.File("data/corvanta/") + file)) << file;
  }
}

// --dry-run, in either place, reaches the session: its log says first that
// no register will be written.
TEST_F(ShownDesktopProgramTest, DryRunIsTakenBeforeOrAfterTheFolder) {
  // The two lines also cover both spellings of the folder option: "--dir DIR" as two arguments and
  // "--dir=DIR" as one.
  const std::vector<std::vector<std::string>> commandLines = {
      {"--dry-run", "--dir", FHome.File("first")}, {"--dir=" + FHome.File("second"), "--dry-run"}};
  for (const std::vector<std::string>& arguments : commandLines) {
    // Recovers the folder from the order of the options: a line that begins with --dry-run uses
    // "first", the other "second".
    const std::string folder =
        arguments[0] == "--dry-run" ? FHome.File("first") : FHome.File("second");
    SCOPED_TRACE(folder);
    // A folder given with --dir must exist.
    ForceDirectories(folder);
    // Local to the loop body, so the first program is gone before the second one writes to the
    // same output files.
    TChildProcess program = Start(arguments);
    const auto log = [&] { return test::ReadWholeFile(folder + "/log.txt"); };
    ASSERT_TRUE(
        WaitForFunction([&] { return log().find("Invalid configuration") != std::string::npos; },
                        static_cast<int>(Patience.count())))
        << Errors();
    // Needs no wait of its own: the dry-run line comes before the configuration message that was
    // just waited for.
    EXPECT_NE(
        log().find(" Normal Dry run: decisions are made and shown, but no register is written"),
        std::string::npos)
        << log();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(Patience), 0) << Errors();
  }
}

// Started under a decimal-comma locale, which QApplication hands to the C
// library: Settings.ini keeps its '.', the file's decimals are read as
// written, Amber's negative decimal prices are accepted, and the program
// decides; its log keeps '.'.
TEST_F(ShownDesktopProgramTest, ADecimalCommaLocaleChangesNothingFilesOrServicesRead) {
  // Without the locale installed the C library would keep '.', and the test would pass without
  // having tried anything.
  if (!test::LocaleInstalled("de_DE.UTF-8")) {
    GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  }
  // Amber quotes the earning as a negative decimal: perKwh -512.34.
  test::TSimulatedHome home({.CurrentPrice = 512.34});
  const std::string folder = FHome.File("home");
  ForceDirectories(folder);
  test::WriteWholeFile(folder + "/Settings.ini", test::HomeSettings(home.InverterAddress()));
  std::vector<std::string> environment = home.ServiceEnvironment();
  // LC_ALL overrides LANG and the single LC_ variables, so the machine's own settings cannot bring
  // the decimal point back.
  environment.insert(environment.end(), {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"});
  {
    // The block ends this process before the window starts, as both use the same output files and
    // Settings.ini. The same environment is passed, so the file is rewritten under the comma
    // locale too.
    TChildProcess config = Start(
        {"--dir", folder, "config", "set", "BatteryManager.NormalExportRate=2.75"}, environment);
    ASSERT_EQ(config.WaitForExit(Patience), 0) << Errors();
  }
  const std::string settings = test::ReadWholeFile(folder + "/Settings.ini");
  // 4.2 and 0.1 appear as their nearest single-precision values written with 15 digits, while 2.75
  // is exact in binary. The newline in each text makes sure the number ends there.
  for (const char* line : {"HighPriceExportRate=4.19999980926514\n", "NormalExportRate=2.75\n",
                           "CurtailMaxExportPower=0.100000001490116\n", "NormalReserve=0\n"}) {
    EXPECT_NE(settings.find(line), std::string::npos) << line << " in\n" << settings;
  }

  // Declared after the simulated home and therefore destroyed first, so the services stay up for
  // as long as the program runs.
  TChildProcess program = Start({"--dir", folder}, environment);
  const auto log = [&] { return test::ReadWholeFile(folder + "/log.txt"); };
  ASSERT_TRUE(WaitForFunction(
      [&] { return log().find("Battery Controller Mode: Force Export") != std::string::npos; },
      static_cast<int>(Patience.count())))
      << log() << "\nerrors:\n"
      << Errors();
  // The quote of -512.34 must arrive as a positive sell price: the sign is turned and the decimals
  // are kept.
  EXPECT_NE(log().find("Current Sell Price: 512.34"), std::string::npos) << log();
  // A number parser that expects a comma would stop at the '.' and yield 4.
  EXPECT_NE(log().find("Export Limit: 4.2 kW"), std::string::npos)
      << "the file's 4.2 read as written: " << log();
  // Checking that a line is absent means something only now, after the decision that used the
  // price has been logged.
  EXPECT_EQ(log().find("not a usable price"), std::string::npos) << log();
  // The report is logged as the command is handed over; the worker writes it.
  EXPECT_TRUE(WaitForFunction([&] { return !home.InverterWrites().empty(); },
                              static_cast<int>(Patience.count())));
  // Comes after the wait for the inverter's write, so the shutdown cannot cut that write short.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(Patience), 0) << Errors();
}

}  // namespace
}  // namespace corvanta
