/*
 * Turns the words of a command line into one call of an entry in the command table. Run strips the
 * options off the front, answers help and version requests, looks up the command, and only then
 * sets the program folder and calls it, so a usage mistake returns before any folder is set. The
 * same table yields the usage lines. Nothing here changes after construction: what one run gathers
 * lives in Run's locals.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <ostream>

#include "app/ExitCodes.h"
#include "app/ProgramOptions.h"
#include "app/ProgramVersion.h"
#include "common/FileUtils.h"

namespace corvanta {

namespace {
constexpr std::string_view UsagePrefix = "Usage: ";

bool IsHelpRequest(const std::string& word) { return word == "--help" || word == "-h"; }

// Why the program options at the front of `arguments` were refused.
std::string OptionMistake(const std::vector<std::string>& arguments) {
  const std::string needsFolder = "option '--dir' needs a folder";
  // Walks the words as they were given, since the caller's own list may already have lost some to
  // earlier passes.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--dir") {
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) return needsFolder;
      // Steps over the folder, so one whose name begins with "--dir" is not taken for a misspelt
      // option.
      ++i;
    } else if (word == "--dir=") {
      return needsFolder;
    } else if (word.starts_with("--dir") && !word.starts_with("--dir=")) {
      return "unrecognized option '" + word + "'";
    }
  }
  return "unrecognized option '" + arguments.front() + "'";
}
}  // namespace

TCommandLine::TCommandLine(std::string program, std::vector<TCommand> commands, THelpText help,
                           std::function<std::string()> defaultFolder)
    : FProgram(std::move(program)),
      FCommands(std::move(commands)),
      FHelp(std::move(help)),
      FDefaultFolder(std::move(defaultFolder)) {}

// The pointer leads into FCommands and lives as long as this object; of two entries with the same
// name, the first wins.
const TCommand* TCommandLine::Command(std::string_view name) const {
  for (const TCommand& command : FCommands) {
    if (command.Name == name) return &command;
  }
  return nullptr;
}

const TCommand* TCommandLine::Chosen(const std::vector<std::string>& arguments) const {
  if (arguments.empty()) return Command("");
  // An empty word names nothing, not the program without a command.
  return arguments[0].empty() ? nullptr : Command(arguments[0]);
}

std::string TCommandLine::Usage() const {
  std::string text;
  for (const TCommand& command : FCommands) {
    // Later lines are indented by the prefix's seven characters, so the synopses line up under the
    // first.
    text += text.empty() ? UsagePrefix : std::string(UsagePrefix.size(), ' ');
    text += Synopsis(command) + "\n";
  }
  return text;
}

std::string TCommandLine::Usage(const TCommand& command) const {
  return std::string(UsagePrefix) + Synopsis(command) + "\n";
}

std::string TCommandLine::Synopsis(const TCommand& command) const {
  std::string line = FProgram + " " + ProgramOptionsUsage;
  if (command.Name.empty()) line += std::string(" ") + RunOptionsUsage;
  // An empty part is skipped, which keeps a stray space out of the line.
  for (const std::string& part : {command.Name, command.Arguments}) {
    if (!part.empty()) line += " " + part;
  }
  return line;
}

int TCommandLine::Mistake(std::ostream& err, const std::string& what) const {
  err << FProgram << ": " << what << "\nTry '" << FProgram << " --help'.\n";
  return ExitUsage;
}

std::optional<std::string> TCommandLine::TakeValueOptions(
    std::vector<std::string>& arguments, std::map<std::string, std::string>& taken) const {
  const TCommand* program = Command("");
  if (!program) return std::nullopt;
  while (!arguments.empty()) {
    const std::string& word = arguments[0];
    // The "=" is part of the match, so "--connection" does not pass for "--connect".
    const auto option = std::find_if(
        program->ValueOptions.begin(), program->ValueOptions.end(),
        [&](const std::string& name) { return word == name || word.starts_with(name + "="); });
    if (option == program->ValueOptions.end()) return std::nullopt;
    const bool separate = word == *option;
    // Only the first "=" divides: "--connect=a=b" gives the value "a=b". A missing next word and
    // an empty value end in the same message.
    const std::string value =
        separate ? (arguments.size() > 1 ? arguments[1] : "") : word.substr(option->size() + 1);
    if (value.empty()) return "option '" + *option + "' needs a value";
    // A repeated option overwrites its earlier value. This must come before the erase, because
    // `word` refers to the element being removed.
    taken[*option] = value;
    arguments.erase(arguments.begin(), arguments.begin() + (separate ? 2 : 1));
  }
  return std::nullopt;
}

int TCommandLine::Run(std::vector<std::string> arguments, std::istream& in, std::ostream& out,
                      std::ostream& err) const {
  const std::vector<std::string> given = arguments;
  // The program options and the program's own, in any order.
  TProgramOptions options;
  std::map<std::string, std::string> ownOptions;
  // Repeats until a pass takes nothing, as each taker stops at the other's options. With
  // "--connect S --dry-run config" the list shrinks from four words to two, then to one, and a
  // third pass ends it. Starting one above the size lets the first pass run.
  for (size_t left = arguments.size() + 1; arguments.size() < left;) {
    left = arguments.size();
    const std::optional<TProgramOptions> taken = TakeProgramOptions(arguments);
    if (!taken) return Mistake(err, OptionMistake(given));
    // A later pass that finds no --dir brings an empty folder, which must not wipe out the one
    // already found; the same goes for DryRun below.
    if (!taken->Folder.empty()) options.Folder = taken->Folder;
    options.DryRun = options.DryRun || taken->DryRun;
    if (const std::optional<std::string> mistake = TakeValueOptions(arguments, ownOptions)) {
      return Mistake(err, *mistake);
    }
  }
  if (!arguments.empty()) {
    const std::string& first = arguments[0];
    if (IsHelpRequest(first)) {
      out << (FHelp ? FHelp(Usage()) : Usage());
      return ExitOK;
    }
    if (first == "--version") {
      out << FProgram << " " << ProgramVersion() << "\n";
      return ExitOK;
    }
    if (first.starts_with('-')) return Mistake(err, "unrecognized option '" + first + "'");
  }
  const TCommand* command = Chosen(arguments);
  if (!command) return Mistake(err, "unknown command '" + arguments[0] + "'");
  if (!command->Name.empty()) arguments.erase(arguments.begin());
  // Only the word right after the name counts; a later "--help" reaches the command as an
  // argument.
  if (!arguments.empty() && IsHelpRequest(arguments[0]) && !command->Name.empty()) {
    out << (command->Help ? command->Help(Usage(*command)) : Usage(*command));
    return ExitOK;
  }
  // A command changes no inverter: a dry run of one would promise what it cannot.
  if (options.DryRun && !command->Name.empty()) {
    return Mistake(err, "option '--dry-run' does not go with '" + command->Name + "'");
  }
  if (!ownOptions.empty() && !command->Name.empty()) {
    // The map is sorted, so with several such options the message names the alphabetically first.
    return Mistake(
        err, "option '" + ownOptions.begin()->first + "' does not go with '" + command->Name + "'");
  }
  // A folder named on the command line is used as it is: a mistyped one
  // must not become a new, empty program folder that runs without settings.
  // Only the program's own default folder is made when missing.
  if (!options.Folder.empty() && !DirectoryExists(options.Folder)) {
    err << FProgram << ": the folder '" << options.Folder
        << "' given with --dir does not exist; create it first\n";
    return ExitUsage;
  }
  std::string folder = options.Folder;
  if (folder.empty() && FDefaultFolder) folder = FDefaultFolder();
  if (!UseProgramFolder(folder, FProgram, err)) return ExitFailed;
  // The call holds references to the streams, so they must outlive it.
  return command->Run({std::move(arguments), in, out, err, Usage(*command), options.DryRun,
                       !options.Folder.empty(), std::move(ownOptions)});
}

}  // namespace corvanta
