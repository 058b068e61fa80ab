// A program's command line: its name and a table of the commands it knows,
// each with its usage line and what runs it. The usage text (the head of
// --help) and the dispatch both come from the table, so they cannot
// disagree.
//
//   const TCommandLine commandLine("corvantad", {
//       {"", "", RunTheService},
//       {"config", "show | validate | set SECTION.KEY=VALUE...", RunConfigCommand, ConfigHelp}},
//       ServiceHelp);
//   return commandLine.Run({argv + 1, argv + argc}, std::cin, std::cout, std::cerr);
//
// --help (or -h) and --version answer on standard output; "COMMAND --help"
// gives the command's own help. A mistake is one line on standard error,
// "corvantad: unrecognized option '--frob'", then "Try 'corvantad --help'.",
// and the exit code ExitUsage.
//
// Runs on the main thread, at start, before any other thread exists.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// What a command runs with.
struct TCommandCall {
  // The words after the command's name.
  std::vector<std::string> Arguments;
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  // The command's own usage line ("Usage: corvantad [--dir DIR] config ...\n"),
  // for words it cannot use.
  std::string Usage;
  // --dry-run was given (only the program itself, without a command, takes it).
  bool DryRun = false;
  // --dir was given (else the folder is the program's default one).
  bool FolderGiven = false;
  // The command's own options (TCommand::ValueOptions) that were given, with
  // their values.
  std::map<std::string, std::string> Options{};
};

// A help text, given the usage line(s) it starts with.
using THelpText = std::function<std::string(const std::string& usage)>;

struct TCommand {
  // The word that chooses the command; empty for what the program does
  // without one.
  std::string Name;
  // What follows the name in the usage line.
  std::string Arguments;
  // Runs the command once the program folder is set; the exit code.
  std::function<int(const TCommandCall&)> Run;
  // What "<program> <name> --help" prints; none: the command's usage line.
  THelpText Help{};
  // Only the program itself (no name): options of its own that take a value
  // ("--connect" for "--connect SOCKET" or "--connect=SOCKET"), taken among
  // the program options; one without its value is a mistake, and so is one
  // given with another command.
  std::vector<std::string> ValueOptions{};
};

class TCommandLine {
 public:
  // `commands` in the order the usage lists them; `help` makes the text of
  // --help from the usage (none: the usage alone); `defaultFolder` names the
  // program folder when --dir is not given (none: the current directory).
  TCommandLine(std::string program, std::vector<TCommand> commands, THelpText help = nullptr,
               std::function<std::string()> defaultFolder = nullptr);

  // The command `name` chooses ("" for none); null when there is none.
  const TCommand* Command(std::string_view name) const;

  // Every command's usage line, the first after "Usage: ".
  std::string Usage() const;
  // One command's usage line.
  std::string Usage(const TCommand& command) const;

  // Takes the program options (and the program's own), then answers
  // --help, -h or --version on `out`, or runs the command the next word
  // names in the folder --dir names, which must exist (the default folder
  // is made when missing).
  // Anything else (--dry-run before a command among it, a --dir folder that
  // does not exist) is a mistake: what is wrong and where to look on `err`,
  // and ExitUsage. The exit code.
  int Run(std::vector<std::string> arguments, std::istream& in, std::ostream& out,
          std::ostream& err) const;

 private:
  // Takes the program's own options off the front of `arguments` into
  // `taken`; what is wrong when one lacks its value.
  std::optional<std::string> TakeValueOptions(std::vector<std::string>& arguments,
                                              std::map<std::string, std::string>& taken) const;
  // The command the words after the options choose; null for none.
  const TCommand* Chosen(const std::vector<std::string>& arguments) const;
  // "corvantad [--dir DIR] config show | ..."
  std::string Synopsis(const TCommand& command) const;
  // "<program>: <what>" and the pointer to --help on `err`; ExitUsage.
  int Mistake(std::ostream& err, const std::string& what) const;

  std::string FProgram;
  std::vector<TCommand> FCommands;
  THelpText FHelp;
  std::function<std::string()> FDefaultFolder;
};

}  // namespace corvanta
