// The programs' command line: options, the table of commands, the usage it
// prints for --help and for mistakes, and what each command is handed.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "ChildProcess.h"
#include "TestPaths.h"
#include "TestSupport.h"
#include "app/ExitCodes.h"
#include "app/ProgramOptions.h"
#include "app/ServiceCommandLine.h"
#include "app/ValidationFailureText.h"
#include "common/ProgramFolders.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// ------------------------------------------------------------- options

struct TOptionsCase {
  // The words as typed, without the program's name.
  std::vector<std::string> Arguments;
  // Null: a usage mistake.
  const char* Folder;
  // What the call must leave in the vector: the first word it does not take as an option, and
  // everything behind it. Not compared in rows that expect a mistake.
  std::vector<std::string> Rest;
  // Defaulted so that rows without --dry-run can end after Rest; they still check that the flag is
  // false.
  bool DryRun = false;
};

// Three results are told apart: no options at all for a mistake, an empty folder when --dir was
// not given, and otherwise the folder named. That is why "--dir=" has to be a mistake: its empty
// value would look like no --dir. Unknown words such as "--help" and "--dry-runs" stay in the
// vector for the command line to judge, while "--directory" and "--dirx=y" are refused here.
TEST(ProgramOptionsTest, DirIsTakenOffTheFrontInEitherForm) {
  const TOptionsCase cases[] = {
      {{}, "", {}},
      {{"config", "show"}, "", {"config", "show"}},
      {{"--dir", "/srv/home", "config", "show"}, "/srv/home", {"config", "show"}},
      {{"--dir=/srv/home", "config"}, "/srv/home", {"config"}},
      {{"--dir", "a b"}, "a b", {}},
      {{"--dir=", "x"}, nullptr, {}},
      {{"--dir", "", "config"}, nullptr, {}},
      // Only ahead of the command: later it is the command's own word.
      {{"config", "--dir", "x"}, "", {"config", "--dir", "x"}},
      {{"--help"}, "", {"--help"}},
      {{"--dir"}, nullptr, {}},
      {{"--directory", "x"}, nullptr, {}},
      {{"--dirx=y"}, nullptr, {}},
      // --dry-run, before or after --dir, and only ahead of the command.
      {{"--dry-run"}, "", {}, true},
      {{"--dry-run", "--dir", "x", "config"}, "x", {"config"}, true},
      {{"--dir=x", "--dry-run"}, "x", {}, true},
      {{"config", "--dry-run"}, "", {"config", "--dry-run"}, false},
      {{"--dry-run", "--dir"}, nullptr, {}},
      {{"--dry-run", "--dir="}, nullptr, {}},
      {{"--dry-runs"}, "", {"--dry-runs"}, false},
  };
  for (const TOptionsCase& c : cases) {
    // The call removes what it takes from the vector, so it works on a copy of the constant row.
    std::vector<std::string> arguments = c.Arguments;
    const std::optional<TProgramOptions> options = TakeProgramOptions(arguments);
    const std::string shown = ::testing::PrintToString(c.Arguments);
    if (!c.Folder) {
      EXPECT_FALSE(options) << shown;
      continue;
    }
    // Stops the test here, because the next lines dereference the optional.
    ASSERT_TRUE(options) << shown;
    EXPECT_EQ(options->Folder, c.Folder) << shown;
    EXPECT_EQ(arguments, c.Rest) << shown;
    EXPECT_EQ(options->DryRun, c.DryRun) << shown;
  }
}

// ------------------------------------------------------------- a table

// A program with two commands that only record how they were called.
class CommandLineTest : public ::testing::Test {
 protected:
  // The program folder is reached through free functions and outlasts the fixture, so a folder set
  // by one test would otherwise be seen by the next.
  void TearDown() override { SetProgramFolder(""); }

  // What a command saw when it was called, copied out of the TCommandCall so that it can be
  // checked after Run has returned.
  struct TRecordedCall {
    std::string Command;
    std::vector<std::string> Arguments;
    std::string Usage;
    std::string ProgramFolder;
    bool DryRun;
    bool FolderGiven;
    std::map<std::string, std::string> Options;
  };

  // Makes a table entry whose handler notes the call in FCalls, writes a text of its own to each
  // stream and returns `exitCode`, which tells a test which command ran. The handler holds `this`,
  // so the entry must not be run after the fixture is gone. The null after the handler is the
  // place of a help function: these commands have none.
  TCommand Recording(const std::string& name, const std::string& arguments, int exitCode,
                     std::vector<std::string> valueOptions = {}) {
    return {name, arguments,
            [this, name, exitCode](const TCommandCall& call) {
              // ProgramFolder() is asked while the command runs, so the record shows the folder in
              // force then and not the one left afterwards.
              FCalls.push_back({name, call.Arguments, call.Usage, ProgramFolder(), call.DryRun,
                                call.FolderGiven, call.Options});
              call.Out << "out of " << name;
              call.Err << "err of " << name;
              return exitCode;
            },
            nullptr, std::move(valueOptions)};
  }

  // Empties both outputs first, so the checks see the last run only. FCalls is not emptied: it
  // grows over the runs of one test, which is why later checks expect 2 calls. The command's input
  // is empty.
  int Run(const std::vector<std::string>& arguments) {
    FOut.str("");
    FErr.str("");
    std::istringstream in;
    return FCommandLine.Run(arguments, in, FOut, FErr);
  }

  // File() only forms a path inside the folder; tests count on such a path not existing until they
  // create it.
  test::TTempDirectory FFolder;
  // In the order of the calls; empty means that no command was reached.
  std::vector<TRecordedCall> FCalls;
  // The entry with the empty name is the program's own command, run when no command word is given.
  // It returns 5 and `copy` returns 6.
  const TCommandLine FCommandLine{"tool",
                                  {Recording("", "", 5), Recording("copy", "FROM TO | --all", 6)}};
  // Only the program's own line offers --dry-run, because a command refuses it.
  const std::string FUsage =
      "Usage: tool [--dir DIR] [--dry-run]\n"
      "       tool [--dir DIR] copy FROM TO | --all\n";
  std::ostringstream FOut;
  std::ostringstream FErr;
};

TEST_F(CommandLineTest, TheUsageListsEveryCommandInTableOrder) {
  EXPECT_EQ(FCommandLine.Usage(), FUsage);
  // An ASSERT, since the pointer is dereferenced in the next check.
  ASSERT_NE(FCommandLine.Command("copy"), nullptr);
  EXPECT_EQ(FCommandLine.Usage(*FCommandLine.Command("copy")),
            "Usage: tool [--dir DIR] copy FROM TO | --all\n");
  // The empty name is looked up like any other.
  EXPECT_EQ(FCommandLine.Usage(*FCommandLine.Command("")), "Usage: tool [--dir DIR] [--dry-run]\n");
  EXPECT_EQ(FCommandLine.Command("paste"), nullptr);
}

// Help ahead of a command word is the program's: "-h copy" prints the whole usage, whereas "copy
// -h" would give the help of `copy` alone. It goes to the output stream and leaves the error
// stream empty.
TEST_F(CommandLineTest, HelpPrintsTheUsageAndRunsNothing) {
  const std::string folder = FFolder.File("never-made");
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h", "copy"}, {"--dir", folder, "--help"}}) {
    EXPECT_EQ(Run(arguments), ExitOK) << ::testing::PrintToString(arguments);
    EXPECT_EQ(FOut.str(), FUsage);
    EXPECT_EQ(FErr.str(), "");
  }
  EXPECT_TRUE(FCalls.empty());
  EXPECT_FALSE(std::filesystem::exists(folder)) << "--help makes no folder";
}

// The words are judged before the folder is looked at: with a --dir folder that does not exist,
// "paste" is still reported as the unknown command, and not the folder as missing.
TEST_F(CommandLineTest, AnythingNotInTheTableIsAOneLineMistakeThatMakesNoFolder) {
  const std::string folder = FFolder.File("never-made");
  // A word beginning with a hyphen is reported as an option, even a lone "-"; any other unknown
  // word, the empty one included, as a command. Names are matched with their case, so "COPY" is
  // not `copy`. A mistake is also found behind a valid option, as in "--dry-run --dirt".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"paste"}, "unknown command 'paste'"},
      {{"--dir", folder, "paste"}, "unknown command 'paste'"},
      {{"COPY"}, "unknown command 'COPY'"},
      {{""}, "unknown command ''"},
      {{"--dir"}, "option '--dir' needs a folder"},
      {{"--dir=", "copy"}, "option '--dir' needs a folder"},
      {{"--dir", "", "copy"}, "option '--dir' needs a folder"},
      {{"--dirt", "copy"}, "unrecognized option '--dirt'"},
      {{"--frobnicate"}, "unrecognized option '--frobnicate'"},
      {{"--dir", folder, "-x", "copy"}, "unrecognized option '-x'"},
      {{"-"}, "unrecognized option '-'"},
      {{"--dry-run", "--dir"}, "option '--dir' needs a folder"},
      {{"--dry-run", "--dirt"}, "unrecognized option '--dirt'"},
  };
  for (const auto& [arguments, mistake] : cases) {
    EXPECT_EQ(Run(arguments), ExitUsage) << ::testing::PrintToString(arguments);
    // Compared in full, so neither a usage text nor a second complaint may follow.
    EXPECT_EQ(FErr.str(), "tool: " + mistake + "\nTry 'tool --help'.\n");
    EXPECT_EQ(FOut.str(), "");
  }
  EXPECT_TRUE(FCalls.empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Like help, the version is answered without running a command, and a --dir ahead of it brings no
// complaint about the folder.
TEST_F(CommandLineTest, VersionPrintsTheProgramAndTheBuildsVersion) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--version"}, {"--dir=x", "--version"}}) {
    EXPECT_EQ(Run(arguments), ExitOK) << ::testing::PrintToString(arguments);
    EXPECT_EQ(FOut.str(), std::string("tool ") + CORVANTA_VERSION + "\n");
    EXPECT_EQ(FErr.str(), "");
  }
  EXPECT_TRUE(FCalls.empty());
}

TEST(CommandLineHelpTest, TheProgramsAndEachCommandsHelpAreMadeFromTheirUsage) {
  // Would show up as exit code 99 if help ran a command after all.
  const auto never = [](const TCommandCall&) { return 99; };
  // Covers the three sources of help: the function given after the table extends the program's
  // usage, `copy` extends its own usage line, and `move` has no function and falls back to the
  // bare line.
  const TCommandLine commandLine(
      "tool",
      {{"", "", never},
       {"copy", "FROM TO", never, [](const std::string& usage) { return usage + "copies\n"; }},
       {"move", "FROM TO", never}},
      [](const std::string& usage) { return usage + "\nthe whole story\n"; });
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"},
       "Usage: tool [--dir DIR] [--dry-run]\n"
       "       tool [--dir DIR] copy FROM TO\n"
       "       tool [--dir DIR] move FROM TO\n"
       "\nthe whole story\n"},
      {{"copy", "--help"}, "Usage: tool [--dir DIR] copy FROM TO\ncopies\n"},
      {{"--dir", "x", "copy", "-h"}, "Usage: tool [--dir DIR] copy FROM TO\ncopies\n"},
      // Without a help of its own, a command's usage line.
      {{"move", "--help"}, "Usage: tool [--dir DIR] move FROM TO\n"},
  };
  // Uses streams of its own for each row, as this test has no fixture to empty them.
  for (const auto& [arguments, help] : cases) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(commandLine.Run(arguments, in, out, err), ExitOK)
        << ::testing::PrintToString(arguments);
    EXPECT_EQ(out.str(), help) << ::testing::PrintToString(arguments);
    EXPECT_EQ(err.str(), "");
  }
  // "x" is relative, so a folder made by mistake would appear in the current directory.
  EXPECT_FALSE(std::filesystem::exists("x")) << "help makes no folder";
}

TEST_F(CommandLineTest, ACommandRunsInTheFolderDirNamesWithItsOwnWordsAndUsage) {
  const std::string folder = FFolder.File("home/one");
  // Must exist beforehand: a folder named with --dir is refused when missing, not created.
  std::filesystem::create_directories(folder);
  // "--all" stands behind the command word, so it is handed over as an argument and not judged as
  // an option of the program.
  EXPECT_EQ(Run({"--dir", folder, "copy", "a", "--all"}), 6);
  EXPECT_EQ(FOut.str(), "out of copy");
  EXPECT_EQ(FErr.str(), "err of copy");
  ASSERT_EQ(FCalls.size(), 1u);
  EXPECT_EQ(FCalls[0].Command, "copy");
  EXPECT_EQ(FCalls[0].Arguments, (std::vector<std::string>{"a", "--all"}));
  EXPECT_EQ(FCalls[0].Usage, "Usage: tool [--dir DIR] copy FROM TO | --all\n");
  // The folder was given without a trailing slash; ProgramFolder() reports it with one.
  EXPECT_EQ(FCalls[0].ProgramFolder, folder + "/");

  // Without a command word: the program's own command, in the current directory.
  SetProgramFolder(FFolder.Path());
  // A real folder was set just before, so the empty program folder recorded by this run shows that
  // the run itself reset it.
  EXPECT_EQ(Run({}), 5);
  ASSERT_EQ(FCalls.size(), 2u);
  EXPECT_EQ(FCalls[1].Command, "");
  EXPECT_TRUE(FCalls[1].Arguments.empty());
  EXPECT_EQ(FCalls[1].Usage, "Usage: tool [--dir DIR] [--dry-run]\n");
  EXPECT_EQ(FCalls[1].ProgramFolder, "");
}

// The flag reaches the program's own command, does not carry over to the next run, and is refused
// together with a command word.
TEST_F(CommandLineTest, ADryRunIsTheProgramsOwnAndNoCommands) {
  SetProgramFolder(FFolder.Path());
  EXPECT_EQ(Run({"--dry-run"}), 5);
  ASSERT_EQ(FCalls.size(), 1u);
  EXPECT_TRUE(FCalls[0].DryRun);
  // Run again on the same object, to see that the flag of the first run is forgotten.
  EXPECT_EQ(Run({}), 5);
  ASSERT_EQ(FCalls.size(), 2u);
  EXPECT_FALSE(FCalls[1].DryRun);

  // A command would do for real what a dry run promises not to.
  EXPECT_EQ(Run({"--dry-run", "copy", "a"}), ExitUsage);
  EXPECT_EQ(FErr.str(), "tool: option '--dry-run' does not go with 'copy'\nTry 'tool --help'.\n");
  // Still the two earlier calls: `copy` was refused before it could run.
  EXPECT_EQ(FCalls.size(), 2u);
}

// A folder given with --dir is not made: a mistyped one would become an
// empty program folder, running without the settings. Nothing runs.
TEST_F(CommandLineTest, AFolderDirNamesThatIsNotThereIsRefusedAndNotMade) {
  // A path that exists but is no folder; it must be refused with the same message as a missing
  // one, so a check for mere existence would not do.
  test::WriteWholeFile(FFolder.File("file"), "a file, not a folder");
  for (const std::string& folder :
       {FFolder.File("missing"), FFolder.File("missing/below"), FFolder.File("file")}) {
    // Names the folder in any failure below, since the loop shares its checks.
    SCOPED_TRACE(folder);
    EXPECT_EQ(Run({"--dir", folder, "copy"}), ExitUsage);
    EXPECT_EQ(FErr.str(), "tool: the folder '" + folder +
                              "' given with --dir does not exist; create it first\n");
    EXPECT_TRUE(FCalls.empty());
  }
  // Covers "missing/below" as well, because making that one would have made its parent.
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("missing")));
}

// Options of the program's own (the desktop program's --connect) come among
// the others, in either form, each with its value; the command hears which
// were given, and whether --dir was.
TEST_F(CommandLineTest, TheProgramsOwnOptionsComeWithTheirValuesAmongTheOthers) {
  // "--to" and "--via" belong to the entry with the empty name. The usage shows only the argument
  // text written in the table, so "--via" is accepted though no usage line mentions it.
  const TCommandLine commandLine("tool", {Recording("", "[--to PLACE]", 5, {"--to", "--via"}),
                                          Recording("copy", "FROM TO", 6)});
  EXPECT_EQ(commandLine.Usage(),
            "Usage: tool [--dir DIR] [--dry-run] [--to PLACE]\n"
            "       tool [--dir DIR] copy FROM TO\n");
  const std::string folder = FFolder.Path();
  // Options holds one value for each name, so of "--to x --to z" the last one, z, remains.
  // FolderGiven tells a --dir from none at all, which the folder alone does not say.
  const struct {
    std::vector<std::string> Arguments;
    std::map<std::string, std::string> Options;
    bool DryRun;
    bool FolderGiven;
  } runs[] = {
      {{"--to", "/run/a.sock"}, {{"--to", "/run/a.sock"}}, false, false},
      {{"--to=b b"}, {{"--to", "b b"}}, false, false},
      {{"--dir", folder, "--to", "x", "--dry-run", "--via=y"},
       {{"--to", "x"}, {"--via", "y"}},
       true,
       true},
      {{"--to", "x", "--to", "z"}, {{"--to", "z"}}, false, false},
      {{"--dir=" + folder}, {}, false, true},
  };
  SetProgramFolder(folder);
  for (const auto& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.Arguments));
    std::istringstream in;
    // These runs go to the local command line and not through the fixture's Run, so each row
    // starts its own count here.
    FCalls.clear();
    // The error text is printed on failure, as it says why the words were refused.
    ASSERT_EQ(commandLine.Run(run.Arguments, in, FOut, FErr), 5) << FErr.str();
    ASSERT_EQ(FCalls.size(), 1u);
    EXPECT_TRUE(FCalls[0].Arguments.empty());
    EXPECT_EQ(FCalls[0].Options, run.Options);
    EXPECT_EQ(FCalls[0].DryRun, run.DryRun);
    EXPECT_EQ(FCalls[0].FolderGiven, run.FolderGiven);
  }

  // Emptied once for the whole table below, so that the final count covers all its rows.
  FCalls.clear();
  // The text is what must follow "tool: ". The empty one marks the single row that is no mistake:
  // there "--to" comes after `copy` and is an ordinary argument. Ahead of `copy` it is refused,
  // just as --dry-run is.
  const std::pair<std::vector<std::string>, std::string> mistakes[] = {
      {{"--to"}, "option '--to' needs a value"},
      {{"--to="}, "option '--to' needs a value"},
      {{"--to", ""}, "option '--to' needs a value"},
      {{"--dry-run", "--to"}, "option '--to' needs a value"},
      {{"--to", "x", "copy", "a", "b"}, "option '--to' does not go with 'copy'"},
      {{"--towards", "x"}, "unrecognized option '--towards'"},
      {{"copy", "--to", "x"}, ""},
  };
  for (const auto& [arguments, mistake] : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    std::istringstream in;
    // The stream is shared by the rows and would otherwise still hold the previous mistake.
    FErr.str("");
    const int exitCode = commandLine.Run(arguments, in, FOut, FErr);
    if (mistake.empty()) {
      // After a command's name a word is the command's own.
      EXPECT_EQ(exitCode, 6);
      continue;
    }
    EXPECT_EQ(exitCode, ExitUsage);
    EXPECT_EQ(FErr.str(), "tool: " + mistake + "\nTry 'tool --help'.\n");
  }
  // One call for the whole table: the row without a mistake ran, and the refused rows ran nothing.
  ASSERT_EQ(FCalls.size(), 1u);
  EXPECT_EQ(FCalls[0].Arguments, (std::vector<std::string>{"--to", "x"}));
}

// The program's own default folder is made when missing; one that cannot be
// is reported, and nothing runs.
TEST_F(CommandLineTest, TheDefaultFolderIsMadeOrItsFailureReported) {
  // Serves as a parent further down: no folder can be made below a plain file, so creating one
  // there fails.
  test::WriteWholeFile(FFolder.File("file"), "a file, not a folder");
  // Captured by reference below, so the second half of the test can change the answer without
  // building another command line.
  std::string defaultFolder;
  // The null is the program's help function, left out here; the last argument is asked for the
  // folder to use when --dir is not given.
  const TCommandLine commandLine("tool", {Recording("", "", 5)}, nullptr,
                                 [&] { return defaultFolder; });
  std::istringstream in;
  // Neither "per-user" nor "corvanta" exists yet, so the missing parent has to be made too.
  defaultFolder = FFolder.File("per-user/corvanta");
  EXPECT_EQ(commandLine.Run({}, in, FOut, FErr), 5);
  EXPECT_TRUE(std::filesystem::is_directory(defaultFolder)) << "the folder is made";
  ASSERT_EQ(FCalls.size(), 1u);
  EXPECT_EQ(FCalls[0].ProgramFolder, defaultFolder + "/");

  defaultFolder = FFolder.File("file/below");
  FErr.str("");
  // ExitFailed and not ExitUsage, since nothing was wrong with the words typed.
  EXPECT_EQ(commandLine.Run({}, in, FOut, FErr), ExitFailed);
  // Checks only how the message begins; what follows is left open.
  EXPECT_EQ(FErr.str().rfind("tool: Cannot create folder", 0), 0u) << FErr.str();
  // Still the one call from the first half, so the command did not run without its folder.
  EXPECT_EQ(FCalls.size(), 1u);
}

// ------------------------------------------------------------- corvantad

TEST(ServiceCommandLineTest, TheUsageIsTheServicesSixForms) {
  // Written out in full, so a change to a command's arguments or to the order of the table has to
  // be repeated here.
  const std::string usage =
      "Usage: corvantad [--dir DIR] [--dry-run]\n"
      "       corvantad [--dir DIR] config show | validate | set SECTION.KEY=VALUE...\n"
      "       corvantad [--dir DIR] status [--json] [--watch]\n"
      "       corvantad [--dir DIR] history [--days N] [--csv]\n"
      "       corvantad [--dir DIR] explain TIME|last\n"
      "       corvantad [--dir DIR] replay [--from DATE] [--to DATE] [--set SECTION.KEY=VALUE ...] "
      "[--csv FILE]\n";
  EXPECT_EQ(ServiceCommandLine().Usage(), usage);
}

// The program itself, as a shell runs it: the answer, where it goes, its
// first line and the exit code.
TEST(ServiceCommandLineTest, HelpVersionAndMistakesOfTheProgram) {
  // One start of the real program and what it must leave behind.
  struct TCase {
    // Without the program's path, which is put in front before the start.
    std::vector<std::string> Arguments;
    int ExitCode;
    // The output that must carry the answer; the other one must stay empty.
    const char* File;
    std::string FirstLine;
    // Somewhere in the answer.
    std::vector<std::string> Holds;
  };
  // Keeps the output of every run and also serves as an existing folder for --dir, so those rows
  // fail for their words and not for a missing folder.
  test::TTempDirectory folder;
  // Two kinds of mistake differ in their answer: a wrong word behind a known command, as in
  // "status --follow", brings that command's usage, while an unknown option or command brings a
  // one-line complaint and the hint to try --help.
  const TCase cases[] = {
      {{"--help"},
       ExitOK,
       "stdout.txt",
       "Usage: corvantad [--dir DIR] [--dry-run]",
       {"config set SECTION.KEY=VALUE", "KEY=- reads", "BatteryController.Type = Sigenergy",
        "CORVANTA_CA_FILE", "Settings.ini", "  status --watch", "corvanta.sock",
        "Exit status:", "  3  status: no Corvanta runs in the folder"}},
      {{"-h"}, ExitOK, "stdout.txt", "Usage: corvantad [--dir DIR] [--dry-run]", {"Options:"}},
      {{"config", "--help"},
       ExitOK,
       "stdout.txt",
       "Usage: corvantad [--dir DIR] config show | validate | set SECTION.KEY=VALUE...",
       {"Examples:", "PriceDataSource.APIKey=-", "HighPriceExportRate"}},
      {{"status", "--help"},
       ExitOK,
       "stdout.txt",
       "Usage: corvantad [--dir DIR] status [--json] [--watch]",
       {"DIR/corvanta.sock", "--watch", "  3  none runs there"}},
      {{"--dir", folder.Path(), "status", "--follow"},
       ExitUsage,
       "stderr.txt",
       "Usage: corvantad [--dir DIR] status [--json] [--watch]",
       {}},
      {{"--dry-run", "--dir", folder.Path(), "status"},
       ExitUsage,
       "stderr.txt",
       "corvantad: option '--dry-run' does not go with 'status'",
       {}},
      {{"--version"}, ExitOK, "stdout.txt", std::string("corvantad ") + CORVANTA_VERSION, {}},
      {{"--frobnicate"},
       ExitUsage,
       "stderr.txt",
       "corvantad: unrecognized option '--frobnicate'",
       {"\nTry 'corvantad --help'.\n"}},
      {{"--dir", folder.Path(), "start"},
       ExitUsage,
       "stderr.txt",
       "corvantad: unknown command 'start'",
       {"\nTry 'corvantad --help'.\n"}},
  };
  for (const TCase& c : cases) {
    const std::string shown = ::testing::PrintToString(c.Arguments);
    std::vector<std::string> command = {test::CorvantadPath()};
    command.insert(command.end(), c.Arguments.begin(), c.Arguments.end());
    // Each row writes to the same two files, which are read before the next row starts.
    test::TChildProcess program({.Arguments = command,
                                 .OutputFile = folder.File("stdout.txt"),
                                 .ErrorFile = folder.File("stderr.txt")});
    // Has to come before the files are read, as the program may still be writing until it exits.
    EXPECT_EQ(program.WaitForExit(60s), c.ExitCode) << shown;
    const std::string answer = test::ReadWholeFile(folder.File(c.File));
    // Picks the file the row did not name.
    const std::string other = test::ReadWholeFile(
        folder.File(std::string(c.File) == "stdout.txt" ? "stderr.txt" : "stdout.txt"));
    // Without a line break, find gives npos and the whole answer is compared.
    EXPECT_EQ(answer.substr(0, answer.find('\n')), c.FirstLine) << shown;
    for (const std::string& part : c.Holds) {
      EXPECT_NE(answer.find(part), std::string::npos) << shown << " lacks " << part;
    }
    EXPECT_EQ(other, "") << shown;
  }
}

// Runs in this process, unlike the test above. A surplus word after "config show" is a mistake of
// `config`, so only its usage line may appear, not the list of all commands.
TEST(ServiceCommandLineTest, AConfigMistakeShowsTheConfigUsageAlone) {
  test::TTempDirectory folder;
  // For the length of the test, anything looked up under XDG_CONFIG_HOME lands in the temporary
  // folder.
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", folder.File("config"));
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(
      ServiceCommandLine().Run({"--dir", folder.Path(), "config", "show", "extra"}, in, out, err),
      ExitUsage);
  // The run set the program folder of this process, and without the fixture no TearDown clears it.
  // It is done ahead of the checks so that it happens whatever they find.
  SetProgramFolder("");
  EXPECT_EQ(err.str(),
            "Usage: corvantad [--dir DIR] config show | validate | set SECTION.KEY=VALUE...\n");
  EXPECT_EQ(out.str(), "");
}

// ------------------------------------------------------------- validation

TEST(ValidationFailureTextTest, SectionFieldAndPrompt) {
  // The section stands outside, the field and its prompt in the inner braces.
  const TValidationFailure failure{"PriceDataSource", {"APIKey", "Please enter API Key"}};
  EXPECT_EQ(ValidationFailureText(failure), "[PriceDataSource] APIKey: Please enter API Key");
  // The same text as above behind a fixed beginning.
  EXPECT_EQ(InvalidConfigurationText(failure),
            "Invalid configuration: [PriceDataSource] APIKey: Please enter API Key");
}

}  // namespace
}  // namespace corvanta
