/*
 * Turns the figures of days and longer stretches into text: an aligned table, a CSV and single
 * sentences. FixedText formats the fractional numbers of them all, and the money helpers build on
 * it, so rounding and the treatment of tiny negatives agree everywhere. Nothing here keeps state
 * or reads the store; DayDueForReport only does date arithmetic on what it is given.
 */
#include "history/HistoryReport.h"

#include <charconv>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace corvanta {

std::string FixedText(double value, int decimals) {
  // -0.00 reads as a loss that was not there.
  const double scale = std::pow(10.0, decimals);
  // With 2 decimals, -0.004 scales to -0.4 and rounds to zero, so it prints as "0.00" instead of
  // "-0.00".
  if (std::round(value * scale) == 0) value = 0;
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

namespace {

std::string Dollars(double cents) { return FixedText(cents / 100, 2); }

}  // namespace

// The sign goes before the dollar mark: -40 cents is "-0.40", then "-$0.40".
std::string DollarsText(double cents) {
  const std::string amount = Dollars(cents);
  return amount.front() == '-' ? "-$" + amount.substr(1) : "$" + amount;
}

// Each row must list its values in the order of the header, whose texts also set the column
// widths. A width is a minimum: a longer number pushes its line out of alignment but is never cut.
std::string DailyTableText(const std::vector<TPeriodFigures>& days) {
  const std::vector<std::string> header = {"Date",        "Exported kWh", "Imported kWh",
                                           "Earned $",    "Forced kWh",   "Forced $",
                                           "Unknown min", "Unpriced kWh"};
  std::vector<std::vector<std::string>> lines = {header};
  for (const TPeriodFigures& day : days) {
    const TEnergyFigures& f = day.Figures;
    lines.push_back({day.Label, FixedText(f.ExportedKWh, 2), FixedText(f.ImportedKWh, 2),
                     Dollars(f.EarnedCents), FixedText(f.ForcedExportKWh, 2),
                     Dollars(f.ForcedEarnedCents), std::to_string(f.UnknownMinutes),
                     FixedText(f.UnpricedExportKWh, 2)});
  }
  std::ostringstream text;
  for (const auto& line : lines) {
    for (size_t column = 0; column < line.size(); ++column) {
      const auto width = static_cast<int>(header[column].size());
      // The date left, the numbers right under their headers.
      if (column == 0) {
        // Ten characters hold a label such as "2024-10-06".
        text << std::left << std::setw(10) << line[column];
      } else {
        text << "  " << std::right << std::setw(width) << line[column];
      }
    }
    text << "\n";
  }
  return text.str();
}

// Energy has three decimals here against two in the table. Labels go in unquoted, so they must
// hold no comma.
std::string DailyCsv(const std::vector<TPeriodFigures>& days) {
  std::string text =
      "date,exported_kwh,imported_kwh,earned_dollars,forced_export_kwh,forced_export_dollars,"
      "unknown_minutes,unpriced_export_kwh\n";
  for (const TPeriodFigures& day : days) {
    const TEnergyFigures& f = day.Figures;
    text += day.Label + "," + FixedText(f.ExportedKWh, 3) + "," + FixedText(f.ImportedKWh, 3) +
            "," + Dollars(f.EarnedCents) + "," + FixedText(f.ForcedExportKWh, 3) + "," +
            Dollars(f.ForcedEarnedCents) + "," + std::to_string(f.UnknownMinutes) + "," +
            FixedText(f.UnpricedExportKWh, 3) + "\n";
  }
  return text;
}

std::string FiguresLine(const std::string& period, const TEnergyFigures& f) {
  std::string line = period + ": exported " + FixedText(f.ExportedKWh, 1) + " kWh, earned " +
                     DollarsText(f.EarnedCents) + " (forced export " +
                     FixedText(f.ForcedExportKWh, 1) + " kWh, " + DollarsText(f.ForcedEarnedCents) +
                     ")";
  // At one decimal, anything smaller would read as "0.0 kWh exported without a final price".
  if (f.UnpricedExportKWh > 0.05) {
    line += "; " + FixedText(f.UnpricedExportKWh, 1) + " kWh exported without a final price";
  }
  if (f.UnknownMinutes > 0) {
    line += "; " + std::to_string(f.UnknownMinutes) + " minutes without readings";
  }
  return line;
}

std::string YesterdayLine(const TEnergyFigures& figures) {
  return FiguresLine("Yesterday", figures);
}

std::string TodayLine(const std::optional<TEnergyFigures>& figures) {
  return figures ? FiguresLine("Today", *figures) : "Today: nothing recorded yet";
}

std::optional<TDateTime> DayDueForReport(TDateTime localNow, TDateTime firstUnreported,
                                         TDateTime delay) {
  // With a delay of 10 minutes, 00:05 on the 7th goes back to the 6th and gives the 5th; 00:15
  // stays on the 7th and gives the 6th. Only the latest ended day is returned, even when earlier
  // ones were not reported either.
  const TDateTime ended = DateOf(localNow - delay) - 1;
  if (ended < DateOf(firstUnreported)) return std::nullopt;
  return ended;
}

}  // namespace corvanta
