/*
 * Runs "corvantad status": parses the options, connects to the status socket in the program
 * folder, sends one request line and prints what comes back. ShowStatus waits a limited time for a
 * single answer, while WatchStatus prints answers until the connection closes or a signal arrives.
 * Both print through Print, which passes JSON on as it came or has StatusSummary turn it into text
 * with the small formatting functions at the top. Messages about failures go to the error stream,
 * and the exit code tells a program that is not running from a status that could not be learned.
 */
#include "app/StatusCommand.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "app/ExitCodes.h"
#include "app/ProgramHelp.h"
#include "app/SignalWatcher.h"
#include "app/StatusAnswer.h"
#include "app/StatusSocket.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "runtime/LocalSocket.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// How long a program has to answer a status request.
constexpr std::chrono::seconds AnswerTimeout{10};

// Invariant settings keep the figures the same whatever the user's number format.
std::string Decimals(double value, int decimals) {
  return FormatFixed(value, decimals, TFormatSettings::Invariant());
}

// "19:51": a UTC time on the local clock.
std::string LocalClock(TDateTime utc) {
  return FormatDateTime("hh:nn", UTCToLocal(utc), TFormatSettings::Invariant());
}

// "1 s ago", "5 min ago", or "at 17:02" for what is older than two hours.
std::string Ago(TDateTime utc, TDateTime utcNow) {
  const auto seconds =
      std::max<int64_t>(0, (DateTimeToMilliseconds(utcNow) - DateTimeToMilliseconds(utc)) / 1000);
  // 119 s stay "119 s ago" and 120 s become "2 min ago"; 7199 s give "119 min ago", and from 7200
  // s on the clock time is shown.
  if (seconds < 120) return std::to_string(seconds) + " s ago";
  if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min ago";
  return "at " + LocalClock(utc);
}

// "Force Export 5.00 kW since 19:51".
std::string CommandPart(const std::optional<TStatusAnswerCommand>& command) {
  if (!command) return "No command yet";
  const TBatteryCommand& sent = command->Command;
  const std::string rate = Decimals(sent.Rate, 2) + " kW";
  // The rate is shown for the two modes handled here, as the power to export or as the limit on
  // export; other modes show their name alone.
  std::string text = sent.Mode == bmForceExport                      ? sent.ToString() + " " + rate
                     : sent.Mode == bmSelfConsumptionWithCurtailment ? "Export curtailed to " + rate
                                                                     : sent.ToString();
  if (command->SinceUTC) text += " since " + LocalClock(*command->SinceUTC);
  return text;
}

// "high price 130.4 c/kWh, floor 11.0 c/kWh", or why there is no such price.
std::string DecisionPart(const TStatusAnswer& status) {
  // The guard comes first: while it is set, the prices of the last decision are not shown, even if
  // there is one.
  if (!status.Guard.empty()) return "failsafe: " + status.Guard;
  if (status.Decision) {
    const TDecisionSummary& decided = status.Decision->Summary;
    // "High" as the rate it earns: at or above the high-price threshold.
    const double price = decided.CurrentSellPrice;
    // A price equal to the threshold is high: with a threshold of 130.0, 130.0 is "high price" and
    // 129.9 is "price".
    return std::string(price >= decided.HighPriceThreshold ? "high price " : "price ") +
           Decimals(price, 1) + " c/kWh, floor " + Decimals(decided.PriceFloor, 1) + " c/kWh";
  }
  if (!status.InvalidConfiguration.empty()) return "idle: the settings are not valid";
  return "no decision yet";
}

// "battery 77 %, 7.9 kWh; inverter OK, last reading 1 s ago".
std::string BatteryPart(const std::optional<TStatusAnswerBattery>& battery, TDateTime utcNow) {
  if (!battery) return "inverter not read yet";
  std::string text = "inverter " + battery->Status;
  if (const std::optional<TDateTime>& read = battery->LastReadingUTC) {
    // Charge and capacity are put in only once there is a reading, because before it they may be
    // just the zeros of missing members.
    text = "battery " + Decimals(battery->StateOfCharge, 0) + " %, " +
           Decimals(battery->Capacity, 1) + " kWh; " + text + ", last reading " +
           Ago(*read, utcNow);
  } else {
    text += ", not read yet";
  }
  return text;
}

// "  State Of Charge: 77.0% (as of 19:52)", one line a status row.
std::string Rows(const TStatusAnswer& status) {
  // A stale value says when it was read; without a reading there is no time to say.
  const std::string asOf = status.Battery && status.Battery->LastReadingUTC
                               ? " (as of " + LocalClock(*status.Battery->LastReadingUTC) + ")"
                               : "";
  std::string text;
  for (const TStatusAnswerRow& row : status.Rows) {
    text += "  " + row.Caption + ": " + row.Text + (row.Stale ? asOf : "") + "\n";
  }
  return text;
}

// "Guards: until 20:05 at the latest, stops at 20.0 % charge": what ends the
// command in force without a new decision.
std::string Guards(const TStatusAnswer& status) {
  std::string guards;
  if (status.Decision && status.Decision->CommandDeadlineUTC) {
    guards = "until " + LocalClock(*status.Decision->CommandDeadlineUTC) + " at the latest";
  }
  if (status.Command && status.Command->Command.ExportReserve) {
    // The comma is needed only when a deadline stands before it; a reserve alone gives "Guards:
    // stops at 20.0 % charge".
    guards += (guards.empty() ? "" : ", ") + std::string("stops at ") +
              Decimals(*status.Command->Command.ExportReserve, 1) + " % charge";
  }
  return guards.empty() ? "" : "Guards: " + guards + "\n";
}

// "Label: text\n" when there is text.
std::string Labelled(const std::string& text, const std::string& label) {
  return text.empty() ? "" : label + ": " + text + "\n";
}

// The two options are independent: with both, each answer of the watch is printed as a line of
// JSON.
struct TStatusOptions {
  bool JSON = false;
  bool Watch = false;
};

// One unknown word rejects the whole call, and the caller prints the usage. A repeated option
// changes nothing, and no words give a single summary.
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
    // The line is not parsed, so an error answer is printed as well and counts as printed. endl
    // flushes, so a reader at the other end of a pipe gets each answer at once.
    call.Out << answer << std::endl;
    return true;
  }
  try {
    // The summary is complete before anything is written, so an answer that cannot be read leaves
    // no half text on the output.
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
    // Leaves the switch for the general message below, which carries the client's own error text.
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
    // No answer has two causes: the connection closed, so the program is gone, or the time ran out
    // while it was still connected. They get different exit codes.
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
  // Guards interrupted, which the watcher's thread writes and this thread reads.
  std::mutex lock;
  bool interrupted = false;
  // Declared after the lock and the flag its callback uses, so it is destroyed first; its
  // destructor joins the thread, and no callback can run on locals that are gone.
  TSignalWatcher signals([&](int signal) {
    // A SIGUSR1 sent from outside does not end the watch.
    if (signal == SIGUSR1) return;
    std::lock_guard guard(lock);
    // Set before the read is interrupted, so that this thread finds the flag true once ReadLine
    // gives up because of it.
    interrupted = true;
    client.Interrupt();
  });
  bool first = true;
  // Waits without a time limit. The loop ends in the same way after a signal and after the program
  // closes the connection; the flag tells them apart below.
  while (const std::optional<std::string> answer = client.ReadLine(std::nullopt)) {
    // Summaries apart from each other; lines of JSON one after the other.
    if (!first && !options.JSON) call.Out << "\n";
    first = false;
    if (!Print(*answer, options, call)) return ExitStatusUnknown;
  }
  // Declared after the signal watcher, so it is released before the watcher's destructor joins the
  // thread; a callback still waiting for the lock can then finish.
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
  // The request decides what follows: "watch" goes with the loop in WatchStatus, "status" with the
  // single read in ShowStatus.
  if (!client.SendLine(options->Watch ? R"({"request":"watch"})" : R"({"request":"status"})")) {
    call.Err << "No Corvanta is running in " << ProgramFolderName() << " (" << client.LastError()
             << ")\n";
    return ExitNotRunning;
  }
  return options->Watch ? WatchStatus(client, *options, call) : ShowStatus(client, *options, call);
}

}  // namespace

// Lets the EConvertError of ParseStatusAnswer through, which Print catches. The current time is a
// parameter, so ages such as "5 min ago" depend on what the caller passes.
std::string StatusSummary(const std::string& status, TDateTime utcNow) {
  const TStatusAnswer answer = ParseStatusAnswer(status);
  // The first line sums up command, decision and battery, for example "Force Export 5.00 kW since
  // 19:51 — high price 130.4 c/kWh, floor 11.0 c/kWh; battery 77 %, 7.9 kWh; inverter OK, last
  // reading 1 s ago".
  std::string text = CommandPart(answer.Command) + " \u2014 " + DecisionPart(answer) + "; " +
                     BatteryPart(answer.Battery, utcNow) + "\n";
  if (answer.DryRun) text += "Dry run: decisions are made, but no register is written\n";
  text += Rows(answer);
  // "Why: ..." says so itself.
  if (answer.Decision && !answer.Decision->Why.empty()) text += answer.Decision->Why + "\n";
  // "Today: ..." too.
  if (!answer.Today.empty()) text += answer.Today + "\n";
  // Labelled and Guards give an empty text when there is nothing to say, so these parts add no
  // blank lines.
  text += Labelled(answer.Problem, "Problem");
  text += Guards(answer);
  text += Labelled(answer.DecisionFailed, "Decision failed");
  for (const std::string& failure : answer.InvalidConfiguration) {
    text += "Settings not valid: " + failure + "\n";
  }
  text += Labelled(answer.Notice, "Notice");
  return text;
}

TCommand StatusCommand() { return {"status", "[--json] [--watch]", RunStatusCommand, StatusHelp}; }

}  // namespace corvanta
