/*
 * Feeds hand-made minute readings, prices and decisions to a TEnergyLedger and checks the energy
 * and money it reports for a span, an interval, a local day and a month. Small builders make the
 * rows; a kW held for one minute counts as a sixtieth of a kWh and prices are cents per kWh, so
 * the expected figures can be worked out by hand. The table cases look at one half-hour, while the
 * calendar tests set Sydney's time zone before they turn local midnights into UTC, because the
 * start of a day or month depends on it.
 */
#include "history/EnergyLedger.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace corvanta {
namespace {

// A half-hour boundary in UTC.
constexpr int64_t B = 1'700'001'000;
constexpr int64_t HalfHour = 1800;

// Power in kW, held steady over a run of rows. The zero defaults let a case name just the flows it
// needs; `{}` means minutes that were read and showed no flow, which is not the same as missing
// rows.
struct TFlow {
  double Export = 0;
  double Import = 0;
  double Discharge = 0;
};

// One row a minute from `from` for `minutes`, all with `flow`.
std::vector<TMinuteReading> Rows(int64_t from, int minutes, TFlow flow) {
  std::vector<TMinuteReading> rows;
  for (int i = 0; i < minutes; ++i) {
    rows.push_back({.MinuteStart = from + 60 * i,
                    .GridImport = flow.Import,
                    .GridExport = flow.Export,
                    .BatteryDischarge = flow.Discharge,
                    .Count = 12});
  }
  return rows;
}

// Nothing is sorted here: pass the earlier run as `a` to keep the rows in time order.
std::vector<TMinuteReading> Join(std::vector<TMinuteReading> a,
                                 const std::vector<TMinuteReading>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every minute of [from, from + minutes) but those in `missing` (minute indexes).
std::vector<TMinuteReading> RowsWithout(int64_t from, int minutes, TFlow flow,
                                        const std::vector<int>& missing) {
  std::vector<TMinuteReading> rows;
  for (const TMinuteReading& row : Rows(from, minutes, flow)) {
    // Taken from the row's own time, so the indexes in `missing` count minutes from `from`,
    // whatever was left out before.
    const int index = static_cast<int>((row.MinuteStart - from) / 60);
    if (std::find(missing.begin(), missing.end(), index) == missing.end()) rows.push_back(row);
  }
  return rows;
}

// With `final` false the record is a forecast: it earns nothing, and the ledger is expected to
// report the export under it as unpriced.
TPriceRecord Price(int64_t start, int64_t end, double cents, bool final = true) {
  return {.Start = start, .End = end, .SellPrice = cents, .Final = final, .Source = "Test"};
}

TDecisionRecord Decision(int64_t time, const char* mode, bool dryRun = false) {
  return {.Time = time, .Mode = mode, .DryRun = dryRun};
}

// Figures a case leaves out of Expected are zero and are compared too, so each case also says what
// must not appear.
struct TLedgerCase {
  const char* Name;
  std::vector<TMinuteReading> Readings;
  std::vector<TPriceRecord> Prices;
  std::vector<TDecisionRecord> Decisions;
  TEnergyFigures Expected;  // over [B, B + HalfHour)
};

class EnergyLedgerTest : public testing::TestWithParam<TLedgerCase> {};

// The energy and money are sums of many fractions, hence the tolerance; minutes are whole and must
// match exactly. KnownMinutes is not compared here.
void ExpectFigures(const TEnergyFigures& got, const TEnergyFigures& want) {
  EXPECT_NEAR(got.ExportedKWh, want.ExportedKWh, 1e-9);
  EXPECT_NEAR(got.ImportedKWh, want.ImportedKWh, 1e-9);
  EXPECT_NEAR(got.DischargedKWh, want.DischargedKWh, 1e-9);
  EXPECT_NEAR(got.ForcedExportKWh, want.ForcedExportKWh, 1e-9);
  EXPECT_NEAR(got.EarnedCents, want.EarnedCents, 1e-9);
  EXPECT_NEAR(got.ForcedEarnedCents, want.ForcedEarnedCents, 1e-9);
  EXPECT_NEAR(got.UnpricedExportKWh, want.UnpricedExportKWh, 1e-9);
  EXPECT_EQ(got.UnknownMinutes, want.UnknownMinutes);
}

TEST_P(EnergyLedgerTest, IntegratesTheIntervalsMinutes) {
  const TLedgerCase& c = GetParam();
  const TEnergyLedger ledger(c.Readings, c.Prices, c.Decisions);
  ExpectFigures(ledger.Between(B, B + HalfHour), c.Expected);
}

// 6 kW is 0.1 kWh a minute, so the full 30 minutes make 3 kWh.
const TFlow Export6{.Export = 6};

INSTANTIATE_TEST_SUITE_P(
    Cases, EnergyLedgerTest,
    testing::Values(
        // 10 minutes of 6 kW out, 20 of 3 kW in (and 1.5 kW from the battery).
        TLedgerCase{"ImportAndExportInOneInterval",
                    Join(Rows(B, 10, Export6), Rows(B + 600, 20, {.Import = 3, .Discharge = 1.5})),
                    {Price(B, B + HalfHour, 20)},
                    {},
                    {.ExportedKWh = 1, .ImportedKWh = 1, .DischargedKWh = 0.5, .EarnedCents = 20}},
        // Two missing minutes take the mean of their neighbours (6 and 0 kW).
        TLedgerCase{"ShortGapIsBridged",
                    Join(Rows(B, 10, Export6), Rows(B + 720, 18, {})),
                    {Price(B, B + HalfHour, 10)},
                    {},
                    {.ExportedKWh = 1.1, .EarnedCents = 11}},
        TLedgerCase{"LongGapIsUnknownNotZero",
                    RowsWithout(B, 30, Export6, {5, 6, 7}),
                    {Price(B, B + HalfHour, 10)},
                    {},
                    {.ExportedKWh = 2.7, .EarnedCents = 27, .UnknownMinutes = 3}},
        TLedgerCase{
            "NoReadingsAtAll", {}, {Price(B, B + HalfHour, 10)}, {}, {.UnknownMinutes = 30}},
        TLedgerCase{"NegativePriceIsACost",
                    Rows(B, 30, Export6),
                    {Price(B, B + HalfHour, -10)},
                    {},
                    {.ExportedKWh = 3, .EarnedCents = -30}},
        TLedgerCase{"ForecastThatNeverBecameFinalEarnsNothingAndSaysSo",
                    Rows(B, 30, Export6),
                    {Price(B, B + HalfHour, 50, false)},
                    {},
                    {.ExportedKWh = 3, .UnpricedExportKWh = 3}},
        TLedgerCase{"NoPriceAtAll",
                    Rows(B, 30, Export6),
                    {},
                    {},
                    {.ExportedKWh = 3, .UnpricedExportKWh = 3}},
        // Forced from minute 10 (decided a few seconds in) to minute 20.
        TLedgerCase{
            "ForcedExportIsSplitByTheDecisionInForce",
            Rows(B, 30, Export6),
            {Price(B, B + HalfHour, 40)},
            {Decision(B - 3600, "Self Consumption"), Decision(B + 605, "Force Export"),
             Decision(B + 1205, "Self Consumption")},
            {.ExportedKWh = 3, .ForcedExportKWh = 1, .EarnedCents = 120, .ForcedEarnedCents = 40}},
        TLedgerCase{"ADryRunForcesNothing",
                    Rows(B, 30, Export6),
                    {Price(B, B + HalfHour, 40)},
                    {Decision(B, "Force Export", true)},
                    {.ExportedKWh = 3, .EarnedCents = 120}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Services date a half-hour 10:00:01 to 10:30:00: each minute still lands in
// one interval, the one the wall clock says.
TEST(EnergyLedgerIntervalTest, ReadingsAcrossAnIntervalBoundaryGoToTheirOwnInterval) {
  // The row at B starts one second before its price does and must still earn it in full: 3 kWh at
  // 10 cents and 1 kWh at 30 cents make 30 cents each.
  const TEnergyLedger ledger(
      Join(Rows(B, 30, Export6), Rows(B + HalfHour, 30, {.Export = 2})),
      {Price(B + 1, B + HalfHour, 10), Price(B + HalfHour + 1, B + 2 * HalfHour, 30)}, {});
  const std::vector<TIntervalFigures> intervals = ledger.PerInterval(B, B + 2 * HalfHour);
  ASSERT_EQ(intervals.size(), 2u);
  // The interval starts on the half-hour itself, not at the B + 1 the price gives.
  EXPECT_EQ(intervals[0].Start, B);
  EXPECT_EQ(intervals[1].Start, B + HalfHour);
  EXPECT_EQ(intervals[0].FinalPrice, 10);
  ExpectFigures(intervals[0].Figures, {.ExportedKWh = 3, .EarnedCents = 30});
  ExpectFigures(intervals[1].Figures, {.ExportedKWh = 1, .EarnedCents = 30});
  ExpectFigures(ledger.Between(B, B + 2 * HalfHour), {.ExportedKWh = 4, .EarnedCents = 60});
}

struct TDayCase {
  const char* Date;
  int Year, Month, Day;
  double Hours;
};

class EnergyLedgerDayTest : public testing::TestWithParam<TDayCase> {};

// Local days in Sydney: the day daylight saving ends has 25 hours, the day it
// starts 23; every minute of each belongs to it and no other.
TEST_P(EnergyLedgerDayTest, ALocalDayHoldsItsOwnMinutes) {
  const test::TScopedTimeZone zone("Australia/Sydney");
  const TDayCase& c = GetParam();
  const TDateTime day = EncodeDateTime(c.Year, c.Month, c.Day);
  // Both ends are local midnights, three local days apart, so the clock change is already in the
  // difference: 73 hours around the April day, 71 around the October one and 72 in June.
  const int64_t from = LocalDayStartUTC(day - 1);
  const int64_t to = LocalDayStartUTC(day + 2);
  // 0.6 kW is 0.01 kWh a minute; the 25-hour day thus exports 15 kWh and earns 150 cents at 10
  // cents.
  const TEnergyLedger ledger(Rows(from, static_cast<int>((to - from) / 60), {.Export = 0.6}),
                             {Price(from, to, 10)}, {});
  // The last argument is the present time. A day past the end of the rows keeps it from cutting
  // any of the three days short.
  const std::vector<TPeriodFigures> days = ledger.PerDay(day - 1, 3, to + 86400);
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[1].Label, c.Date);
  EXPECT_NEAR(days[1].Figures.ExportedKWh, 0.6 * c.Hours, 1e-9);
  EXPECT_NEAR(days[1].Figures.EarnedCents, 6 * c.Hours, 1e-9);
  EXPECT_EQ(days[1].Figures.UnknownMinutes, 0);
  // A minute lost or counted twice at either midnight would show in this sum, even if the middle
  // day came out right.
  EXPECT_NEAR(
      days[0].Figures.ExportedKWh + days[1].Figures.ExportedKWh + days[2].Figures.ExportedKWh,
      0.6 * (to - from) / 3600.0, 1e-9);
  // The last day is included, so this covers the same three days. The single month holds just
  // because no case lies on the first or last day of its month.
  const std::vector<TPeriodFigures> months = ledger.PerMonth(day - 1, day + 1, to + 86400);
  ASSERT_EQ(months.size(), 1u);
  EXPECT_EQ(months[0].Label, std::string(c.Date).substr(0, 7));
  EXPECT_NEAR(months[0].Figures.ExportedKWh, 0.6 * (to - from) / 3600.0, 1e-9);
}

// The month names the test, so two cases in the same month would clash.
INSTANTIATE_TEST_SUITE_P(Sydney, EnergyLedgerDayTest,
                         testing::Values(TDayCase{"2024-04-07", 2024, 4, 7, 25},
                                         TDayCase{"2024-10-06", 2024, 10, 6, 23},
                                         TDayCase{"2024-06-15", 2024, 6, 15, 24}),
                         [](const auto& info) { return std::to_string(info.param.Month); });

TEST(EnergyLedgerDayTest, TodayCountsOnlyTheMinutesThatHavePassed) {
  const test::TScopedTimeZone zone("Australia/Sydney");
  const TDateTime day = EncodeDateTime(2024, 6, 15);
  const int64_t start = LocalDayStartUTC(day);
  const TEnergyLedger ledger(Rows(start, 60, {.Export = 6}), {}, {});
  // 90 minutes and a few seconds in: an hour of rows, then 30 minutes unknown.
  const TEnergyFigures today = ledger.PerDay(day, 1, start + 90 * 60 + 20).front().Figures;
  // The minute that began 20 seconds ago is not counted yet; with it, 31 minutes would be unknown.
  EXPECT_NEAR(today.ExportedKWh, 6, 1e-9);
  EXPECT_EQ(today.UnknownMinutes, 30);
}

TEST(EnergyLedgerMonthTest, MonthsSplitAtTheirFirstLocalDay) {
  const test::TScopedTimeZone zone("Australia/Sydney");
  const int64_t from = LocalDayStartUTC(EncodeDateTime(2024, 9, 30));
  const int64_t to = LocalDayStartUTC(EncodeDateTime(2024, 10, 2));
  // 1 kW over two 24-hour days gives 24 kWh to each month. Sydney is ten hours ahead of UTC here,
  // so a split at the UTC month would give 34 and 14 instead.
  const TEnergyLedger ledger(Rows(from, static_cast<int>((to - from) / 60), {.Export = 1}), {}, {});
  const auto months =
      ledger.PerMonth(EncodeDateTime(2024, 9, 30), EncodeDateTime(2024, 10, 1), to + 60);
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].Label, "2024-09");
  EXPECT_NEAR(months[0].Figures.ExportedKWh, 24, 1e-9);
  EXPECT_EQ(months[1].Label, "2024-10");
  EXPECT_NEAR(months[1].Figures.ExportedKWh, 24, 1e-9);
}

}  // namespace
}  // namespace corvanta
