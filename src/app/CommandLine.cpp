#include "app/CommandLine.h"

#include <ostream>

#include "app/ExitCodes.h"
#include "app/ProgramOptions.h"

namespace corvanta {

namespace {
constexpr std::string_view UsagePrefix = "Usage: ";

bool IsHelpRequest(const std::vector<std::string>& arguments) {
  return !arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h");
}
}  // namespace

TCommandLine::TCommandLine(std::string program, std::vector<TCommand> commands)
    : FProgram(std::move(program)), FCommands(std::move(commands)) {}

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
  for (const std::string& part : {command.Name, command.Arguments}) {
    if (!part.empty()) line += " " + part;
  }
  return line;
}

int TCommandLine::Run(std::vector<std::string> arguments, std::istream& in, std::ostream& out,
                      std::ostream& err) const {
  const std::optional<TProgramOptions> options = TakeProgramOptions(arguments);
  if (!options) {
    err << Usage();
    return ExitUsage;
  }
  if (IsHelpRequest(arguments)) {
    out << Usage();
    return ExitOK;
  }
  const TCommand* command = Chosen(arguments);
  // A command changes no inverter: a dry run of one would promise what it cannot.
  if (!command || (options->DryRun && !command->Name.empty())) {
    err << Usage();
    return ExitUsage;
  }
  if (!UseProgramFolder(options->Folder, FProgram, err)) return ExitFailed;
  if (!command->Name.empty()) arguments.erase(arguments.begin());
  return command->Run({std::move(arguments), in, out, err, Usage(*command), options->DryRun});
}

}  // namespace corvanta
