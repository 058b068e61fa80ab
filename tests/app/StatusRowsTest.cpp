/*
 * Checks the text a status display builds from a battery controller: a caption and a value text
 * per row, the "as of" time of stale values, and the rows to refresh after each kind of event. A
 * controller filled with known values stands in for a real one. The format settings and the time
 * source are shared by the whole process, so a test that changes them puts them back before it
 * ends.
 */
#include "app/StatusRows.h"

#include <gtest/gtest.h>

#include <memory>

#include "TestSupport.h"
#include "ValuesController.h"
#include "common/DateUtils.h"
#include "common/FormatSettings.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using test::TValuesController;

TEST(StatusRowsTest, CaptionsAreTheIdentifiersDisplayTexts) {
  std::vector<std::string> captions;
  // Walks the enumeration by number, so the expected list also fixes the order of the rows, and a
  // row added without its caption fails here.
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    captions.push_back(StatusRowCaption(static_cast<TBatteryData>(row)));
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Battery Status", "Current Command", "Export Limit",
                                                "State Of Charge", "Current Capacity",
                                                "Solar Generation", "Inverter Power", "Grid Power",
                                                "Battery Power", "Load Power"}));
}

TEST(StatusRowsTest, ValuesInTheirDisplayForms) {
  SetFormatSettings(TFormatSettings::Invariant());
  TValuesController controller;
  EXPECT_EQ(StatusRowText(controller, bdBatteryStatus), "Not Started");
  EXPECT_EQ(StatusRowText(controller, bdCurrentCommand), "Initialising");
  EXPECT_EQ(StatusRowText(controller, bdExportLimit), "0.00 kW");
  // The capacity shown is derived: 80.26% of 10 kWh is 8.026, shown as 8.03. Directions come from
  // the sign, which is then dropped: -2.5 of grid power reads "2.50 kW (Exporting)".
  controller.Set(80.26f, 10, 3.5f, 4.25f, 2.5f, -2.5f, 1.234f, 1.5f);
  const std::pair<TBatteryData, const char*> cases[] = {
      {bdExportLimit, "3.50 kW"},
      {bdStateOfCharge, "80.3%"},
      {bdCurrentCapacity, "8.03 kWh"},
      {bdSolarGeneration, "4.25 kW"},
      {bdInverterPower, "2.50 kW (Generating)"},
      {bdGridPower, "2.50 kW (Exporting)"},
      {bdBatteryPower, "1.23 kW (Charging)"},
      {bdLoadPower, "1.50 kW"},
  };
  for (const auto& [row, text] : cases) {
    EXPECT_EQ(StatusRowText(controller, row), text) << StatusRowCaption(row);
  }
  // The separator is looked up when the text is made, so the same controller now gives 80,3%.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  EXPECT_EQ(StatusRowText(controller, bdStateOfCharge), "80,3%");
  SetFormatSettings(TFormatSettings::Invariant());
}

// "as of" names the last reading's time in the user's clock form, without
// its seconds; values never read are not stale, as there are none.
TEST(StatusRowsTest, StaleValuesAreDatedInTheUsersClockFormWithoutSeconds) {
  // Pins the zone, as the text is in local time and 19:52 UTC would read differently elsewhere.
  const test::TScopedTimeZone zone("UTC");
  SetTimeSource(
      std::make_unique<test::TZonedFrozenClock>(EncodeDateTime(2026, 12, 17, 19, 52, 41)));
  TValuesController controller;
  EXPECT_FALSE(LiveValuesStale(controller));
  controller.SetLastReadingTime(UTCNow());
  const struct {
    const char* LongTimeFormat;
    const char* Text;
  } cases[] = {
      {"hh:nn:ss", "as of 19:52"}, {"h:nn:ss ampm", "as of 7:52 PM"}, {"hh:nn", "as of 19:52"}};
  // Only the seconds go: "h:nn:ss ampm" keeps its 12-hour form and marker, and "hh:nn", which has
  // none, stays as it is.
  for (const auto& c : cases) {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.LongTimeFormat = c.LongTimeFormat;
    SetFormatSettings(settings);
    EXPECT_EQ(LiveValuesAsOfText(controller), c.Text) << c.LongTimeFormat;
  }
  SetFormatSettings(TFormatSettings::Invariant());
  SetTimeSource(nullptr);
}

TEST(StatusRowsTest, EachEventUpdatesItsRows) {
  EXPECT_EQ(StatusChangeRows(), std::vector<TBatteryData>{bdBatteryStatus});
  EXPECT_EQ(CurrentCommandRows(), std::vector<TBatteryData>{bdCurrentCommand});
  // The comparison covers the order too: the state of charge comes before the export limit, unlike
  // in the captions above.
  EXPECT_EQ(ReadDataRows(),
            (std::vector<TBatteryData>{bdStateOfCharge, bdExportLimit, bdCurrentCapacity,
                                       bdSolarGeneration, bdInverterPower, bdGridPower,
                                       bdBatteryPower, bdLoadPower}));
}

}  // namespace
}  // namespace corvanta
