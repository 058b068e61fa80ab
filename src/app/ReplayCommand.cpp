/*
 * Runs the replay command: it turns the command line into a TReplayRequest, has ReplayDays work
 * through the recorded days and prints the result as a table and, if asked, a CSV file. The
 * settings travel as text: CurrentSettings finds those in force, and ApplySettings loads them into
 * a temporary manager, changes it by the --set words and writes it out as text again. Mistakes in
 * the words or settings end with the usage exit code, while a history that cannot be read or
 * replayed ends with the failure code.
 */
#include "app/ReplayCommand.h"

#include <unistd.h>

#include <charconv>
#include <iostream>
#include <limits>
#include <optional>

#include "app/ConfigCommand.h"
#include "app/CorvantaConfig.h"
#include "app/ExitCodes.h"
#include "app/HistoryCommand.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "framework/IniFileSettingsStore.h"
#include "history/DecisionBasis.h"
#include "history/EnergyLedger.h"
#include "history/HistorySchema.h"
#include "replay/ReplayReport.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// The model's own setting, beside the battery manager's.
constexpr const char* ReplaySection = "Replay";
constexpr const char* EfficiencyKey = "RoundTripEfficiency";

// The words as given: a missing day stays empty until RunReplayCommand fills it in, and the --set
// words are not yet checked.
struct TReplayOptions {
  std::optional<TDateTime> From;
  std::optional<TDateTime> To;
  std::vector<std::string> Settings;
  std::string CsvFile;
};

// Reads the arguments as pairs of an option and its value. A repeated --from, --to or --csv
// replaces the earlier one, while each --set is added and later applied in the order given.
std::optional<TReplayOptions> ParseOptions(const std::vector<std::string>& arguments) {
  TReplayOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // An option in last place has no value. The test has to come before the ++i below, which steps
    // onto the value and would otherwise run past the end.
    if (i + 1 >= arguments.size()) return std::nullopt;
    const std::string& value = arguments[++i];
    if (word == "--from" || word == "--to") {
      const std::optional<TDateTime> day = DayOfLabel(value);
      if (!day) return std::nullopt;
      (word == "--from" ? options.From : options.To) = day;
    } else if (word == "--set") {
      options.Settings.push_back(value);
    } else if (word == "--csv" && !value.empty()) {
      // An empty file name does not reach this branch but falls through to the usage mistake
      // below, so an empty CsvFile can stand for "no CSV wanted".
      options.CsvFile = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The battery manager's settings in Settings.ini; without the file, those
// of the last decision recorded.
std::optional<std::string> CurrentSettings(THistoryReader& reader) {
  if (FileExists(ProgramFile(SettingsFileName))) {
    TCorvantaConfig config;
    config.LoadSettings();
    return ManagerSettingsText(*config.BatteryManager());
  }
  // The bounds take in every time from 0 on, so this asks for the latest decision that has its
  // basis, and the line below relies on that basis being there.
  if (auto last = reader.LastDecisionWithBasis(0, std::numeric_limits<int64_t>::max())) {
    return last->Basis->Settings;
  }
  return std::nullopt;
}

// The --set words applied to a manager made from `current`, and to the
// efficiency; an error message, or empty. `tried` stays empty when no
// setting of the manager was given.
std::string ApplySettings(const std::vector<std::string>& words, const std::string& current,
                          std::optional<std::string>& tried, double& efficiency) {
  // Works on a store and a manager of its own, so trying a setting leaves Settings.ini as it is.
  // The first bad word ends the work, possibly after `efficiency` has changed; the caller then
  // stops without replaying.
  TIniFileSettingsStore store;
  store.LoadFromString(current);
  const std::unique_ptr<TBatteryManager> manager =
      BatteryManagerFactory().CreateObjectFromSubPath(store, ManagerSettingsSection);
  if (!manager) return "The current settings name no battery manager";
  bool managerChanged = false;
  for (const std::string& word : words) {
    TSettingAssignment assignment;
    if (std::string error = ParseSettingAssignment(word, assignment); !error.empty()) return error;
    const auto& [section, key, value] = assignment;
    if (SameText(section, ReplaySection) && SameText(key, EfficiencyKey)) {
      double percent = 0;
      // The number has to take up the whole value: "90" gives 0.9, while "90%" stops at the sign
      // and is refused. 100 is accepted and means a round trip without loss; 0 is refused.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), percent);
      if (error != std::errc() || end != value.data() + value.size() || percent <= 0 ||
          percent > 100) {
        return "Invalid value for Replay.RoundTripEfficiency: a percentage above 0, at most 100";
      }
      efficiency = percent / 100;
    } else if (SameText(section, ManagerSettingsSection)) {
      if (std::string error = AssignSettingText(*manager, ManagerSettingsSection, key, value);
          !error.empty()) {
        return error;
      }
      // Set by any manager setting given, even one equal to the current value. With only the
      // efficiency given, `tried` stays empty, and the new efficiency still reaches the request.
      managerChanged = true;
    } else {
      return "replay tries the battery manager's settings (" + std::string(ManagerSettingsSection) +
             ".KEY=VALUE) and Replay.RoundTripEfficiency, not " + section + "." + key;
    }
  }
  if (managerChanged) tried = ManagerSettingsText(*manager);
  return "";
}

// "Replaying [########............] 8/20 days", rewritten in place on a terminal.
void ShowProgress(std::ostream& err, int done, int days) {
  constexpr int Width = 20;
  // Rounds down: 8 of 20 days fill 8 marks, 1 of 30 fills none. No days at all count as a full
  // bar, which avoids dividing by zero. `done` must not exceed `days`, or the count of dots would
  // be negative.
  const int filled = days > 0 ? done * Width / days : Width;
  // The carriage return makes each call write over the last. At the final day the line is erased,
  // so the table starts on a clean one; the flush is needed because no line break is written.
  err << "\rReplaying [" << std::string(filled, '#') << std::string(Width - filled, '.') << "] "
      << done << "/" << days << " days" << (done == days ? "\r\033[K" : "") << std::flush;
}

int RunReplayCommand(const TCommandCall& call) {
  const std::optional<TReplayOptions> options = ParseOptions(call.Arguments);
  if (!options) {
    call.Err << call.Usage;
    return ExitUsage;
  }
  // Comes before the settings are read, because CurrentSettings and ApplySettings both create
  // components by type.
  RegisterComponentClasses();
  const TDateTime yesterday = DateOf(LocalNow()) - 1;
  TReplayRequest request;
  // Without --to the replay ends yesterday, the last full day, unless --from is later: --from with
  // today's date then replays today alone.
  request.LastDay =
      options->To.value_or(options->From ? std::max(*options->From, yesterday) : yesterday);
  // Both ends are included, hence the 1 taken off: a default of 7 days ending on the 10th would
  // start on the 4th.
  request.FirstDay = options->From.value_or(request.LastDay - (DefaultReplayDays - 1));
  if (request.FirstDay > request.LastDay || request.LastDay - request.FirstDay >= MaxHistoryDays) {
    call.Err << "--from must not be after --to, and at most " << MaxHistoryDays << " days apart\n";
    return ExitUsage;
  }
  try {
    THistoryReader reader(ProgramFile(HistoryFileName));
    const std::optional<std::string> current = CurrentSettings(reader);
    if (!current) {
      throw EReplayNeeds("Replay needs Settings.ini or a decision recorded with its settings");
    }
    request.CurrentSettings = *current;
    // Fills the request in place: without --set words TriedSettings stays empty and
    // RoundTripEfficiency keeps the request's own default.
    if (std::string error = ApplySettings(options->Settings, *current, request.TriedSettings,
                                          request.RoundTripEfficiency);
        !error.empty()) {
      call.Err << error << "\n";
      return ExitUsage;
    }
    // Progress uses control characters, so it is shown only when messages go to the process's own
    // standard error and that is a terminal, not when they are redirected or collected in another
    // stream.
    if (&call.Err == &std::cerr && ::isatty(STDERR_FILENO)) {
      request.OnProgress = [&call](int done, int days) { ShowProgress(call.Err, done, days); };
    }
    const TReplayResult result = ReplayDays(reader, request);
    const bool tried = request.TriedSettings.has_value();
    // The table goes out before the file is written, so it is not lost if writing the CSV fails.
    call.Out << ReplayTableText(result, tried);
    if (!options->CsvFile.empty()) WriteFileAtomically(options->CsvFile, ReplayCsv(result, tried));
  } catch (const ESqliteError& e) {
    call.Err << "No history to read in " << ProgramFolderName() << ": " << e.Message()
             << "\nReplay needs the days the service recorded in History.db.\n";
    return ExitFailed;
  } catch (const Exception& e) {
    call.Err << e.Message() << "\n";
    return ExitFailed;
  }
  return ExitOK;
}

// The number of default days follows its constant, but the 90 % is written out in the text and has
// to be changed by hand along with the request's default.
std::string ReplayHelp(const std::string& usage) {
  return usage +
         "\n"
         "The recorded days from DIR/History.db again, with the decision rules\n"
         "deciding on a model of the battery. For each day, side by side: what\n"
         "happened, the rules with the settings in Settings.ini, the rules with\n"
         "those settings changed by --set, and plain self consumption: the kWh\n"
         "exported, the dollars earned at the final prices, the lowest state of\n"
         "charge and the hours of forced export. It only reads, so it runs while\n"
         "the service writes.\n"
         "\n"
         "  --from DATE, --to DATE  the days (YYYY-MM-DD), both included; the\n"
         "                          last " +
         std::to_string(DefaultReplayDays) +
         " days up to yesterday without\n"
         "  --set SECTION.KEY=VALUE a battery manager setting to try\n"
         "                          (BatteryManager.NormalMinSellPrice=15), or the\n"
         "                          model's Replay.RoundTripEfficiency in % (90)\n"
         "  --csv FILE              also writes the table as comma-separated values\n"
         "\n"
         "How it decides: at each moment a decision was recorded, the rules run\n"
         "again on the prices and forecasts that decision was made on, as they\n"
         "arrived, but with the model's state of charge. Between decisions the\n"
         "model takes the solar and the load as recorded, minute by minute.\n"
         "\n"
         "The model: the capacity the inverter reported; charging and discharging\n"
         "as fast as the readings ever show, or the export limit when that is\n"
         "more; the round trip keeps 90 % (or Replay.RoundTripEfficiency), the\n"
         "loss split between charging and discharging; a\n"
         "forced export stops at its reserve and a command ends when no decision\n"
         "came in time, as they do live. Each day starts at the state of charge\n"
         "recorded at its first minute. Left out: the inverter's own losses and\n"
         "limits, and solar that the export limit or a full battery would not have\n"
         "let out. Minutes without a reading, and decisions recorded without their\n"
         "inputs (before this version, or unreadable) until the next one, count in\n"
         "no column, and are named.\n"
         "\n"
         "Exit status:\n"
         "  0  printed\n"
         "  1  nothing to replay: no history, or no decision recorded with its inputs\n"
         "  2  a word or a setting it does not know\n";
}

}  // namespace

// The argument text here is what the usage line shows; ParseOptions does the actual reading, so a
// new option has to be added to both and to ReplayHelp.
TCommand ReplayCommand() {
  return {"replay", "[--from DATE] [--to DATE] [--set SECTION.KEY=VALUE ...] [--csv FILE]",
          RunReplayCommand, ReplayHelp};
}

}  // namespace corvanta
