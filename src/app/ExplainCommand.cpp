/*
 * Turns the words after the command into a moment, fetches the decision in force then from the
 * history, and has the rules make it again. The explanation goes to the output whether or not the
 * two agree; a difference also goes to the log and sets its own exit code. Wrong words end the run
 * before the history is opened, and a missing decision ends it before anything is explained.
 */
#include "app/ExplainCommand.h"

#include <limits>

#include "app/CorvantaConfig.h"
#include "app/ExitCodes.h"
#include "common/ProgramFolders.h"
#include "history/EnergyLedger.h"
#include "history/HistoryQueries.h"
#include "history/HistorySchema.h"
#include "replay/DecisionExplainer.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// Logs the fault in the program's log, beside the service's own lines.
void LogFault(const std::string& text, std::ostream& err) {
  // Logging is started and stopped here only when it was not already running, so a caller's
  // logging survives the call.
  const bool started = LoggingStarted();
  if (!started) StartLogging();
  auto logger = std::make_unique<TFileLogger>(log_Error, ProgramFile("log.txt"));
  if (!logger->OpenError().empty()) {
    err << "Cannot write the log file: " << logger->OpenError() << "\n";
  }
  // The list takes ownership in the next step, so the plain pointer is kept to remove this same
  // logger afterwards.
  const TLogger* added = logger.get();
  AddLogger(std::move(logger));
  LogError(text);
  RemoveLogger(added);
  if (!started) StopLogging();
}

// Arguments are joined with single spaces, so 2026-12-18 14:05 works unquoted as two words. No
// argument at all leaves an empty word, which names no time and gets the usage.
int RunExplainCommand(const TCommandCall& call) {
  std::string word;
  for (const std::string& argument : call.Arguments) word += (word.empty() ? "" : " ") + argument;
  std::optional<int64_t> at;
  if (word == "last") {
    // No recorded time can lie after this value, so the lookup yields the latest decision.
    at = std::numeric_limits<int64_t>::max();
  } else if (const std::optional<TDateTime> local = ExplainTimeOf(word, LocalNow())) {
    at = DateTimeToUnixTime(LocalToUTC(*local));
  }
  if (!at) {
    call.Err << call.Usage;
    return ExitUsage;
  }
  const std::string path = ProgramFile(HistoryFileName);
  std::optional<TDecisionRecord> decision;
  try {
    THistoryReader reader(path);
    decision = reader.DecisionInForce(*at);
  } catch (const Exception& e) {
    call.Err << "No history to read in " << ProgramFolderName() << ": " << e.Message() << "\n";
    return ExitFailed;
  }
  if (!decision) {
    call.Err << "No decision was recorded " << (word == "last" ? "yet" : "by then") << "\n";
    return ExitFailed;
  }
  RegisterComponentClasses();
  const TExplanation explanation = ExplainDecision(*decision);
  const std::string text = ExplanationText(explanation);
  call.Out << text;
  // Only an empty list of differences counts as success; the text has been printed by then either
  // way.
  if (explanation.Differences.empty()) return ExitOK;
  LogFault("explain: a recorded decision re-derived differently:\n" + text, call.Err);
  return ExitDecisionDiffers;
}

std::string ExplainHelp(const std::string& usage) {
  return usage +
         "\n"
         "The decision in force at TIME (local: \"YYYY-MM-DD HH:MM[:SS]\", or\n"
         "\"HH:MM[:SS]\" for today; \"last\" for the latest) as DIR/History.db\n"
         "recorded it: its report and Why line. Then the decision rules run again\n"
         "on the settings and inputs recorded with it (the inverter's reading, the\n"
         "prices, the estimates), and it says \"Re-derived: same decision\" or shows\n"
         "what came out differently. A difference is a fault, and is also written\n"
         "to DIR/log.txt. It only reads, so it runs while the service writes.\n"
         "\n"
         "Exit status:\n"
         "  0  the same decision, or one a guard made (nothing to re-derive)\n"
         "  1  no history to read, or no decision by then\n"
         "  2  a word it does not know\n"
         "  5  the decision came out differently\n";
}

}  // namespace

// Brings each accepted form to date, T, time. With 2026-12-18 as today, 14:05 becomes
// 2026-12-18T14:05, which is 16 characters, and seconds make it 19. The result is still local
// time; RunExplainCommand converts it to UTC.
std::optional<TDateTime> ExplainTimeOf(const std::string& text, TDateTime localNow) {
  std::string iso = text;
  // A time alone is today's.
  if (iso.size() <= 8 && iso.find(':') != std::string::npos) {
    iso = DayLabel(DateOf(localNow)) + "T" + iso;
  }
  if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
  // Only a date and a time, no zone: the local wall clock.
  if (iso.size() < 16 || iso.size() > 19 || iso[10] != 'T') return std::nullopt;
  return TryISO8601ToUTC(iso);
}

TCommand ExplainCommand() { return {"explain", "TIME|last", RunExplainCommand, ExplainHelp}; }

}  // namespace corvanta
