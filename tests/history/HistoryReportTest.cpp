/*
 * Checks the text and the dates of the daily report: the line about yesterday, the CSV of daily
 * figures, and which day, if any, is due to be told. The figures are written out by hand, so no
 * ledger or store is involved and a failure points at the wording, the rounding or the choice of
 * day. Expected texts are compared whole, down to the last space and line end.
 */
#include "history/HistoryReport.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace corvanta {
namespace {

struct TLineCase {
  const char* Name;
  TEnergyFigures Figures;
  const char* Line;
};

class YesterdayLineTest : public testing::TestWithParam<TLineCase> {};

TEST_P(YesterdayLineTest, SaysWhatTheDayExportedAndEarned) {
  EXPECT_EQ(YesterdayLine(GetParam().Figures), GetParam().Line);
}

// Cents become dollars with two decimals, so 204.6 cents read $2.05, and energy gets one decimal,
// so 4.06 kWh read 4.1. The 1.25 kWh lies exactly halfway and is expected as 1.2. The clauses on
// unpriced energy and missing readings appear just when their figure is not zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, YesterdayLineTest,
    testing::Values(
        TLineCase{"Plain",
                  {.ExportedKWh = 12.34,
                   .ForcedExportKWh = 4.06,
                   .EarnedCents = 321,
                   .ForcedEarnedCents = 204.6},
                  "Yesterday: exported 12.3 kWh, earned $3.21 (forced export 4.1 kWh, $2.05)"},
        TLineCase{"NegativePricesMadeACost",
                  {.ExportedKWh = 2, .EarnedCents = -40.4},
                  "Yesterday: exported 2.0 kWh, earned -$0.40 (forced export 0.0 kWh, $0.00)"},
        // A loss too small to show is no loss: never "-$0.00".
        TLineCase{"NoMinusZero",
                  {.EarnedCents = -0.2},
                  "Yesterday: exported 0.0 kWh, earned $0.00 (forced export 0.0 kWh, $0.00)"},
        TLineCase{
            "UnknownAndUnpricedAreSaid",
            {.ExportedKWh = 5, .EarnedCents = 100, .UnpricedExportKWh = 1.25, .UnknownMinutes = 42},
            "Yesterday: exported 5.0 kWh, earned $1.00 (forced export 0.0 kWh, $0.00); "
            "1.2 kWh exported without a final price; 42 minutes without readings"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Files and other programs read these: '.' whatever the locale.
TEST(HistoryReportTest, ADecimalCommaLocaleChangesNoNumber) {
  const test::TScopedLocale locale("de_DE.UTF-8");
  // A machine without this locale can't show a decimal comma, so the test is skipped there instead
  // of passing without having checked anything.
  if (!locale.Installed()) GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  const std::vector<TPeriodFigures> days = {
      {"2024-10-06", {.ExportedKWh = 1.5, .ImportedKWh = 0.25, .EarnedCents = 1234.5}}};
  // The CSV has three decimals for kWh and two for dollars, and a comma inside a number would also
  // split its column.
  EXPECT_EQ(DailyCsv(days),
            "date,exported_kwh,imported_kwh,earned_dollars,forced_export_kwh,"
            "forced_export_dollars,unknown_minutes,unpriced_export_kwh\n"
            "2024-10-06,1.500,0.250,12.35,0.000,0.00,0,0.000\n");
  EXPECT_EQ(YesterdayLine(days[0].Figures),
            "Yesterday: exported 1.5 kWh, earned $12.35 (forced export 0.0 kWh, $0.00)");
}

// FirstUnreported is the earliest day not told yet; an empty Due means that nothing is to be told
// now.
struct TDueCase {
  const char* Name;
  TDateTime Now;
  TDateTime FirstUnreported;
  std::optional<TDateTime> Due;
};

class DayDueForReportTest : public testing::TestWithParam<TDueCase> {};

// Started on the 6th: its line comes three minutes after the next midnight,
// once; a clock that steps back tells no day again.
TEST_P(DayDueForReportTest, TheDayEndedThreeMinutesAgoOnce) {
  EXPECT_EQ(DayDueForReport(GetParam().Now, GetParam().FirstUnreported, 3 * OneMinute),
            GetParam().Due);
}

// A TDateTime counts in days, so Sixth + 1 is the midnight that ends the 6th.
const TDateTime Sixth = EncodeDateTime(2024, 10, 6);

// At exactly three minutes past midnight the 6th is already due. At 01:00 on the 8th with the 6th
// still untold, the 7th is the answer and the 6th is passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, DayDueForReportTest,
    testing::Values(TDueCase{"DuringTheDay", Sixth + 15 * OneHour, Sixth, std::nullopt},
                    TDueCase{"JustAfterMidnight", Sixth + 1 + 2 * OneMinute, Sixth, std::nullopt},
                    TDueCase{"ThreeMinutesAfter", Sixth + 1 + 3 * OneMinute, Sixth, Sixth},
                    TDueCase{"AlreadyTold", Sixth + 1 + 4 * OneMinute, Sixth + 1, std::nullopt},
                    TDueCase{"ADayMissedTellsTheLatest", Sixth + 2 + OneHour, Sixth, Sixth + 1},
                    TDueCase{"ClockSteppedBack", Sixth + 0.5, Sixth + 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvanta
