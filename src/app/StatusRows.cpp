/*
 * Turns the controller's values into the texts of the status rows, tells whether those values are
 * old, and lists the rows each event refreshes. A new row needs an enumerator, a higher
 * BatteryDataRowCount, a case in StatusRowText and a place in one of the lists.
 */
#include "app/StatusRows.h"

#include "common/DateUtils.h"
#include "common/FormatSettings.h"
#include "runtime/TimeSources.h"

namespace corvanta {

// The caption is made from the enumerator's name, so renaming an enumerator changes what users and
// readers of the JSON see.
std::string StatusRowCaption(TBatteryData row) { return EnumValueToString(row); }

std::string StatusRowText(const TMainsBatteryController& controller, TBatteryData row) {
  switch (row) {
    case bdBatteryStatus:
      return controller.StatusWithErrorMessage();
    case bdCurrentCommand:
      return controller.CurrentCommand().ToString();
    case bdExportLimit:
      return FormatFixed(controller.ExportLimit(), 2) + " kW";
    case bdStateOfCharge:
      return FormatFixed(controller.StateOfCharge(), 1) + "%";
    case bdCurrentCapacity:
      return FormatFixed(controller.CurrentCapacity(), 2) + " kWh";
    case bdSolarGeneration:
      return FormatFixed(controller.SolarGeneration(), 2) + " kW";
    case bdInverterPower:
      return controller.InverterPowerStr();
    case bdGridPower:
      return controller.GridPowerStr();
    case bdBatteryPower:
      return controller.BatteryPowerStr();
    case bdLoadPower:
      return FormatFixed(controller.LoadPower(), 2) + " kW";
  }
  return "";
}

bool LiveValuesStale(const TMainsBatteryController& controller) {
  // A last reading time of 0 means nothing has been read yet, so there is no earlier value that
  // could be stale.
  return controller.LastReadingTime() != 0 && controller.LiveValuesStale();
}

std::string LiveValuesAsOfText(const TMainsBatteryController& controller) {
  return ReadingAsOfText(controller.LastReadingTime());
}

std::string ReadingAsOfText(TDateTime readingUTC) {
  // The user's clock pattern less its seconds: "hh:nn:ss ampm" as "hh:nn ampm".
  std::string pattern = GetFormatSettings().LongTimeFormat;
  if (const size_t seconds = pattern.find(":s"); seconds != std::string::npos) {
    // In "hh:nn:ss ampm" the match is at 5 and the search from 6 stops at 8, so three characters
    // go. In "hh:nn:ss" it finds nothing and the rest is cut.
    const size_t end = pattern.find_first_not_of('s', seconds + 1);
    pattern.erase(seconds, end == std::string::npos ? std::string::npos : end - seconds);
  }
  return "as of " + FormatDateTime(pattern, LocalTimeOf(readingUTC));
}

const std::vector<TBatteryData>& StatusChangeRows() {
  static const std::vector<TBatteryData> rows{bdBatteryStatus};
  return rows;
}

const std::vector<TBatteryData>& CurrentCommandRows() {
  static const std::vector<TBatteryData> rows{bdCurrentCommand};
  return rows;
}

const std::vector<TBatteryData>& ReadDataRows() {
  // With the two lists above, this names each of the ten rows once. TStatusDocument also uses it
  // to decide which rows can be stale.
  static const std::vector<TBatteryData> rows{bdStateOfCharge,   bdExportLimit,   bdCurrentCapacity,
                                              bdSolarGeneration, bdInverterPower, bdGridPower,
                                              bdBatteryPower,    bdLoadPower};
  return rows;
}

}  // namespace corvanta
