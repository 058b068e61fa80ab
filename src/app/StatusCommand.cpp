#include "app/StatusCommand.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <vector>

#include "app/ExitCodes.h"
#include "app/ProgramHelp.h"
#include "app/SignalWatcher.h"
#include "app/StatusSocket.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "runtime/LocalSocket.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

using nlohmann::json;

// How long a program has to answer a status request.
constexpr std::chrono::seconds AnswerTimeout{10};

std::string Decimals(double value, int decimals) {
  return FormatFixed(value, decimals, TFormatSettings::Invariant());
}

// The member `key` of `object` when it is a string; "" otherwise.
std::string Text(const json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// The strings of the array `key` of `object`; none when it is not one.
std::vector<std::string> Texts(const json& object, const char* key) {
  std::vector<std::string> texts;
  const auto member = object.find(key);
  if (member == object.end() || !member->is_array()) return texts;
  for (const json& item : *member) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

double Number(const json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_number() ? member->get<double>() : 0;
}

// The member `key` of `object` when it is an object; null otherwise.
const json& Part(const json& object, const char* key) {
  static const json none;
  const auto member = object.find(key);
  return member != object.end() && member->is_object() ? *member : none;
}

std::optional<TDateTime> Time(const json& object, const char* key) {
  return TryISO8601ToUTC(Text(object, key));
}

// "19:51": a UTC time on the local clock.
std::string LocalClock(TDateTime utc) {
  return FormatDateTime("hh:nn", UTCToLocal(utc), TFormatSettings::Invariant());
}

// "1 s ago", "5 min ago", or "at 17:02" for what is older than two hours.
std::string Ago(TDateTime utc, TDateTime utcNow) {
  const auto seconds =
      std::max<int64_t>(0, (DateTimeToMilliseconds(utcNow) - DateTimeToMilliseconds(utc)) / 1000);
  if (seconds < 120) return std::to_string(seconds) + " s ago";
  if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min ago";
  return "at " + LocalClock(utc);
}

// "Force Export 5.00 kW since 19:51".
std::string CommandPart(const json& command) {
  if (command.is_null()) return "No command yet";
  const std::string mode = Text(command, "mode");
  const std::string rate = Decimals(Number(command, "rate"), 2) + " kW";
  std::string text = mode == "Force Export"                        ? mode + " " + rate
                     : mode == "Self Consumption With Curtailment" ? "Export curtailed to " + rate
                                                                   : mode;
  if (const std::optional<TDateTime> since = Time(command, "since")) {
    text += " since " + LocalClock(*since);
  }
  return text;
}

// "high price 130.4 c/kWh, floor 11.0 c/kWh", or why there is no such price.
std::string DecisionPart(const json& status) {
  const json& decision = Part(status, "decision");
  if (const std::string guard = Text(status, "guard"); !guard.empty()) return "failsafe: " + guard;
  if (!decision.is_null()) {
    // "High" as the rate it earns: at or above the high-price threshold.
    const double price = Number(decision, "sellPrice");
    return std::string(price >= Number(decision, "highPriceThreshold") ? "high price " : "price ") +
           Decimals(price, 1) + " c/kWh, floor " + Decimals(Number(decision, "priceFloor"), 1) +
           " c/kWh";
  }
  if (!Texts(status, "invalidConfiguration").empty()) return "idle: the settings are not valid";
  return "no decision yet";
}

// "battery 77 %, 7.9 kWh; inverter OK, last reading 1 s ago".
std::string BatteryPart(const json& battery, TDateTime utcNow) {
  if (battery.is_null()) return "inverter not read yet";
  std::string text = "inverter " + Text(battery, "status");
  if (const std::optional<TDateTime> read = Time(battery, "lastReading")) {
    text = "battery " + Decimals(Number(battery, "stateOfCharge"), 0) + " %, " +
           Decimals(Number(battery, "capacity"), 1) + " kWh; " + text + ", last reading " +
           Ago(*read, utcNow);
  } else {
    text += ", not read yet";
  }
  return text;
}

// "  State Of Charge: 77.0% (as of 19:52)", one line a status row.
std::string Rows(const json& status) {
  const auto rows = status.find("rows");
  if (rows == status.end() || !rows->is_array()) return "";
  const std::optional<TDateTime> read = Time(Part(status, "battery"), "lastReading");
  std::string text;
  for (const json& row : *rows) {
    if (!row.is_object()) continue;
    text += "  " + Text(row, "caption") + ": " + Text(row, "text");
    const auto stale = row.find("stale");
    if (read && stale != row.end() && stale->is_boolean() && stale->get<bool>()) {
      text += " (as of " + LocalClock(*read) + ")";
    }
    text += "\n";
  }
  return text;
}

// "Guards: until 20:05 at the latest, stops at 20.0 % charge": what ends the
// command in force without a new decision.
std::string Guards(const json& status) {
  std::string guards;
  const json& decision = Part(status, "decision");
  if (const std::optional<TDateTime> deadline = Time(decision, "commandDeadline")) {
    guards = "until " + LocalClock(*deadline) + " at the latest";
  }
  const json& command = Part(status, "command");
  if (const auto reserve = command.find("exportReserve");
      !command.is_null() && reserve != command.end() && reserve->is_number()) {
    guards += (guards.empty() ? "" : ", ") + std::string("stops at ") +
              Decimals(reserve->get<double>(), 1) + " % charge";
  }
  return guards.empty() ? "" : "Guards: " + guards + "\n";
}

// "Label: text\n" when the status has text under `key`.
std::string Labelled(const json& status, const char* key, const std::string& label) {
  const std::string text = Text(status, key);
  return text.empty() ? "" : label + ": " + text + "\n";
}

struct TStatusOptions {
  bool JSON = false;
  bool Watch = false;
};

std::optional<TStatusOptions> ParseOptions(const std::vector<std::string>& arguments) {
  TStatusOptions options;
  for (const std::string& word : arguments) {
    if (word == "--json") {
      options.JSON = true;
    } else if (word == "--watch") {
      options.Watch = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Prints one status answer as the options ask; false (with why on the error
// stream) when it is not a status answer.
bool Print(const std::string& answer, const TStatusOptions& options, const TCommandCall& call) {
  if (options.JSON) {
    call.Out << answer << std::endl;
    return true;
  }
  try {
    call.Out << StatusSummary(answer, UTCNow()) << std::flush;
    return true;
  } catch (const EConvertError& e) {
    call.Err << "corvantad status: " << e.Message() << "\n";
    return false;
  }
}

// Connects to the folder's status socket; the exit code when it cannot.
std::optional<int> Connect(TLocalSocketClient& client, const TCommandCall& call) {
  const std::string path = ProgramFile(StatusSocketFileName);
  const std::string folder = ProgramFolderName();
  switch (client.Connect(path)) {
    case TLocalConnectResult::Connected:
      return std::nullopt;
    case TLocalConnectResult::NotListening:
      call.Err << "No Corvanta is running in " << folder << "\n";
      return ExitNotRunning;
    case TLocalConnectResult::PermissionDenied: {
      const std::string group = TLocalSocketClient::FolderGroupName(path);
      call.Err << "corvantad status: permission denied to " << path
               << ": only the folder's owner and group may read its status";
      if (!group.empty()) {
        call.Err << "; join the group " << group << " (sudo adduser \"$USER\" " << group
                 << ") and log in again";
      }
      call.Err << "\n";
      return ExitStatusUnknown;
    }
    case TLocalConnectResult::Failed:
      break;
  }
  call.Err << "corvantad status: " << client.LastError() << "\n";
  return ExitStatusUnknown;
}

int ShowStatus(TLocalSocketClient& client, const TStatusOptions& options,
               const TCommandCall& call) {
  const std::optional<std::string> answer =
      client.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(AnswerTimeout));
  if (!answer) {
    if (client.Closed()) {
      call.Err << "No Corvanta is running in " << ProgramFolderName()
               << " (it stopped before it answered)\n";
      return ExitNotRunning;
    }
    call.Err << "corvantad status: no answer from the Corvanta in " << ProgramFolderName()
             << " within " << AnswerTimeout.count() << " s\n";
    return ExitStatusUnknown;
  }
  return Print(*answer, options, call) ? ExitOK : ExitStatusUnknown;
}

int WatchStatus(TLocalSocketClient& client, const TStatusOptions& options,
                const TCommandCall& call) {
  std::mutex lock;
  bool interrupted = false;
  TSignalWatcher signals([&](int signal) {
    if (signal == SIGUSR1) return;
    std::lock_guard guard(lock);
    interrupted = true;
    client.Interrupt();
  });
  bool first = true;
  while (const std::optional<std::string> answer = client.ReadLine(std::nullopt)) {
    // Summaries apart from each other; lines of JSON one after the other.
    if (!first && !options.JSON) call.Out << "\n";
    first = false;
    if (!Print(*answer, options, call)) return ExitStatusUnknown;
  }
  std::lock_guard guard(lock);
  if (!interrupted) call.Err << "The Corvanta in " << ProgramFolderName() << " has stopped\n";
  return ExitOK;
}

int RunStatusCommand(const TCommandCall& call) {
  const std::optional<TStatusOptions> options = ParseOptions(call.Arguments);
  if (!options) {
    call.Err << call.Usage;
    return ExitUsage;
  }
  TLocalSocketClient client;
  if (const std::optional<int> failed = Connect(client, call)) return *failed;
  if (!client.SendLine(options->Watch ? R"({"request":"watch"})" : R"({"request":"status"})")) {
    call.Err << "No Corvanta is running in " << ProgramFolderName() << " (" << client.LastError()
             << ")\n";
    return ExitNotRunning;
  }
  return options->Watch ? WatchStatus(client, *options, call) : ShowStatus(client, *options, call);
}

}  // namespace

std::string StatusSummary(const std::string& status, TDateTime utcNow) {
  const json answer = json::parse(status, nullptr, false);
  if (!answer.is_object() || !answer.contains("rows")) {
    const std::string error = answer.is_object() ? Text(answer, "error") : "";
    throw EConvertError(error.empty() ? "not a status answer: " + status.substr(0, 80)
                                      : "the program answered: " + error);
  }
  std::string text = CommandPart(Part(answer, "command")) + " \u2014 " + DecisionPart(answer) +
                     "; " + BatteryPart(Part(answer, "battery"), utcNow) + "\n";
  const auto dryRun = answer.find("dryRun");
  if (dryRun != answer.end() && dryRun->is_boolean() && dryRun->get<bool>()) {
    text += "Dry run: decisions are made, but no register is written\n";
  }
  text += Rows(answer);
  // "Why: ..." says so itself.
  if (const std::string why = Text(Part(answer, "decision"), "why"); !why.empty()) {
    text += why + "\n";
  }
  text += Labelled(answer, "problem", "Problem");
  text += Guards(answer);
  text += Labelled(answer, "decisionFailed", "Decision failed");
  for (const std::string& failure : Texts(answer, "invalidConfiguration")) {
    text += "Settings not valid: " + failure + "\n";
  }
  text += Labelled(answer, "notice", "Notice");
  return text;
}

TCommand StatusCommand() { return {"status", "[--json] [--watch]", RunStatusCommand, StatusHelp}; }

}  // namespace corvanta
