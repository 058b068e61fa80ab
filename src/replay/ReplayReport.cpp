/*
 * Lays out a replay's result as a fixed-width table or as CSV. Both walk the list from RunColumns,
 * which pairs each run's title with a member pointer to its figures, so headings and values stay
 * in the same order and a run added there appears in both. Cents become dollars and minutes become
 * hours only here, while the text is made.
 */
#include "replay/ReplayReport.h"

#include <iomanip>
#include <sstream>
#include <utility>
#include <vector>

#include "history/EnergyLedger.h"
#include "history/HistoryReport.h"

namespace corvanta {

namespace {

// Each run's column group: its title and its figures of a day.
using TRunColumn = std::pair<std::string, const TReplayFigures TReplayDay::*>;

// The caller must say whether the settings were tried: without such a run its figures are still at
// their defaults, and the columns would show 0 kWh and a lowest charge of 100 %.
std::vector<TRunColumn> RunColumns(bool tried) {
  std::vector<TRunColumn> runs = {{"Actual", &TReplayDay::Actual},
                                  {"Current settings", &TReplayDay::CurrentSettings}};
  if (tried) runs.push_back({"Tried settings", &TReplayDay::TriedSettings});
  runs.push_back({"Self consumption", &TReplayDay::SelfConsumption});
  return runs;
}

// Exported kWh, dollars, lowest SOC and forced hours, as the table shows them.
std::vector<std::string> FigureTexts(const TReplayFigures& f) {
  // 250 cents show as 2.50 and 90 minutes as 1.5; dividing by 60.0 rather than 60 keeps the half
  // hour.
  return {FixedText(f.ExportedKWh, 1), FixedText(f.EarnedCents / 100, 2),
          FixedText(f.LowestStateOfCharge, 0), FixedText(f.ForcedExportMinutes / 60.0, 1)};
}

// Same order and count as FigureTexts, as the loops below index all of them with one counter up to
// 4. A width is a minimum: a longer value is not cut but pushes the rest of its row to the right.
constexpr int FigureWidths[] = {6, 8, 5, 5};
constexpr const char* FigureTitles[] = {"kWh", "$", "Low%", "Fh"};
// The four widths and the three blanks between them, 27 in all. The blank before the first figure
// is not counted, because the title line writes it as part of " | ".
constexpr int GroupWidth = 6 + 8 + 5 + 5 + 3;

}  // namespace

std::string BatteryModelText(const TBatteryLimits& battery) {
  return "Battery model: " + FixedText(battery.CapacityKWh, 1) + " kWh, charging up to " +
         FixedText(battery.ChargeKW, 1) + " kW, discharging up to " +
         FixedText(battery.DischargeKW, 1) + " kW, " +
         FixedText(battery.RoundTripEfficiency * 100, 0) + " % round trip\n";
}

std::string ReplayTableText(const TReplayResult& result, bool tried) {
  const std::vector<TRunColumn> runs = RunColumns(tried);
  std::ostringstream text;
  text << BatteryModelText(result.Battery);
  text << std::left << std::setw(10) << "";
  for (const auto& [title, figures] : runs)
    text << " | " << std::left << std::setw(GroupWidth) << title;
  text << "\n" << std::left << std::setw(10) << "Date";
  for (size_t r = 0; r < runs.size(); ++r) {
    text << " |";
    for (size_t c = 0; c < 4; ++c)
      text << " " << std::right << std::setw(FigureWidths[c]) << FigureTitles[c];
  }
  text << "\n";
  for (const TReplayDay& day : result.Days) {
    text << std::left << std::setw(10) << DayLabel(day.Day);
    for (const auto& [title, figures] : runs) {
      const std::vector<std::string> values = FigureTexts(day.*figures);
      text << " |";
      for (size_t c = 0; c < 4; ++c)
        text << " " << std::right << std::setw(FigureWidths[c]) << values[c];
    }
    if (day.LeftOutMinutes > 0) text << "  (" << day.LeftOutMinutes << " min left out)";
    text << "\n";
  }
  text << "kWh exported; $ earned at the final prices; Low% the lowest state of charge; Fh hours "
          "of forced export\n";
  if (!result.Gaps.empty()) {
    text << "Left out:\n";
    for (const std::string& gap : result.Gaps) text << "  " << gap << "\n";
  }
  if (result.Cancelled) text << "Cancelled: the days after the last shown were not replayed\n";
  // The last group's title is padded like the others; no line ends in blanks.
  std::string table = text.str();
  // After an erase, end moves back to where the newline now stands, so the search resumes on the
  // next line: in "ab   \ncd" it goes from 5 to 2. The test for 0 keeps end - 1 from wrapping
  // round.
  for (size_t end = table.find('\n'); end != std::string::npos; end = table.find('\n', end + 1)) {
    const size_t last = end == 0 ? std::string::npos : table.find_last_not_of(' ', end - 1);
    if (last != std::string::npos && last + 1 < end) {
      table.erase(last + 1, end - last - 1);
      end = last + 1;
    }
  }
  return table;
}

std::string ReplayCsv(const TReplayResult& result, bool tried) {
  const std::vector<TRunColumn> runs = RunColumns(tried);
  std::string text = "date";
  for (const auto& [title, figures] : runs) {
    std::string key;
    // "Tried settings" becomes tried_settings, which gives tried_settings_exported_kwh and so on.
    for (const char c : title) key += c == ' ' ? '_' : static_cast<char>(std::tolower(c));
    text += "," + key + "_exported_kwh," + key + "_earned_dollars," + key +
            "_lowest_state_of_charge," + key + "_forced_export_hours";
  }
  text += ",left_out_minutes\n";
  for (const TReplayDay& day : result.Days) {
    text += DayLabel(day.Day);
    for (const auto& [title, figures] : runs) {
      const TReplayFigures& f = day.*figures;
      text += "," + FixedText(f.ExportedKWh, 3) + "," + FixedText(f.EarnedCents / 100, 2) + "," +
              FixedText(f.LowestStateOfCharge, 1) + "," +
              FixedText(f.ForcedExportMinutes / 60.0, 2);
    }
    // Written even when zero, so each row has as many fields as the header. The reasons in Gaps
    // and a cancelled run show only in the table.
    text += "," + std::to_string(day.LeftOutMinutes) + "\n";
  }
  return text;
}

}  // namespace corvanta
