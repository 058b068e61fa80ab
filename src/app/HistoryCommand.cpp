/*
 * Prints one line of energy and money figures per local day, ending with today. The arguments are
 * checked in full before the history is opened, and the figures are read in full before the first
 * one is printed, so a failed read leaves the normal output empty. The same figures feed both the
 * table and the comma-separated form.
 */
#include "app/HistoryCommand.h"

#include <charconv>
#include <optional>

#include "app/ExitCodes.h"
#include "common/ProgramFolders.h"
#include "history/HistoryQueries.h"
#include "history/HistoryReport.h"
#include "history/HistoryRetention.h"
#include "history/HistorySchema.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// The values that hold when the matching word is not given.
struct THistoryOptions {
  int Days = DefaultHistoryDays;
  bool Csv = false;
};

// The whole text must be a number: 7d stops at the d and is refused, as are an empty text and +7,
// since from_chars takes no plus sign. 0 and 3661 fall outside the range.
std::optional<int> DaysOf(const std::string& text) {
  int days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (days < 1 || days > MaxHistoryDays) return std::nullopt;
  return days;
}

// One unknown word rejects the whole line. When a word is repeated, the last --days wins.
std::optional<THistoryOptions> ParseOptions(const std::vector<std::string>& arguments) {
  THistoryOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--csv") {
      options.Csv = true;
    } else if (arguments[i] == "--days" && i + 1 < arguments.size()) {
      // Steps over the value so the loop does not read it as a word of its own. A --days at the
      // very end has no value and is refused below.
      const std::optional<int> days = DaysOf(arguments[++i]);
      if (!days) return std::nullopt;
      options.Days = *days;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int RunHistoryCommand(const TCommandCall& call) {
  const std::optional<THistoryOptions> options = ParseOptions(call.Arguments);
  if (!options) {
    call.Err << call.Usage;
    return ExitUsage;
  }
  const std::string path = ProgramFile(HistoryFileName);
  try {
    THistoryReader reader(path);
    const TDateTime today = DateOf(LocalNow());
    const auto nowUTC = static_cast<int64_t>(UnixSecondsOf(UTCNow()));
    // Today counts as one of the days, hence the minus one: 14 days start 13 days before today,
    // and 1 day starts today.
    const std::vector<TPeriodFigures> days =
        ReadDailyFigures(reader, today - (options->Days - 1), options->Days, nowUTC);
    call.Out << (options->Csv ? DailyCsv(days) : DailyTableText(days));
  } catch (const ESqliteError& e) {
    call.Err << "No history to read in " << ProgramFolderName() << ": " << e.Message() << "\n";
    return ExitFailed;
  }
  return ExitOK;
}

// The numbers come from the constants the code itself uses, so the help follows when they change.
std::string HistoryHelp(const std::string& usage) {
  return usage +
         "\n"
         "Energy and money per local day from DIR/History.db, the last N days up\n"
         "to today (" +
         std::to_string(DefaultHistoryDays) +
         " without --days): exported and imported kWh, what the exports\n"
         "earned in dollars at each interval's final sell price, how much of it\n"
         "forced export exported and earned, the minutes without readings, and the\n"
         "kWh exported while no final price was known (not in the earnings).\n"
         "Days older than " +
         std::to_string(MinuteRetentionDays) +
         " days are kept as their totals\n"
         "only, and read the same. It only reads, so it runs while the service\n"
         "writes.\n"
         "\n"
         "  --days N  the last N days, 1 to " +
         std::to_string(MaxHistoryDays) +
         "\n"
         "  --csv     comma-separated values with a header line\n"
         "\n"
         "Exit status:\n"
         "  0  printed\n"
         "  1  there is no history to read\n"
         "  2  a word it does not know\n";
}

}  // namespace

TCommand HistoryCommand() {
  return {"history", "[--days N] [--csv]", RunHistoryCommand, HistoryHelp};
}

}  // namespace corvanta
