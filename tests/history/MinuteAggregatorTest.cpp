/*
 * Checks how TMinuteAggregator turns a stream of timed readings into one row of means per minute.
 * Add returns a row only when a reading falls in another minute than the one being gathered, and
 * Finish hands out the minute still open. One parameterised test runs a table of cases through
 * both calls and compares the rows in order; a separate test covers the rounding of MinuteStartOf.
 */
#include "history/MinuteAggregator.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

struct TReadingCase {
  const char* Name;
  // Each pair is a time in seconds and the values in the order state of charge, solar, inverter,
  // grid, battery, load. Grid is positive for import and battery positive for charging; the rows
  // split each into two fields that are not negative.
  std::vector<std::pair<double, TReadingValues>> Readings;
  // The rows emitted on the way and at Finish, in order.
  std::vector<TMinuteReading> Expected;
};

class MinuteAggregatorTest : public testing::TestWithParam<TReadingCase> {};

TEST_P(MinuteAggregatorTest, EmitsEachFinishedMinutesMeans) {
  TMinuteAggregator minutes;
  std::vector<TMinuteReading> rows;
  for (const auto& [time, values] : GetParam().Readings) {
    if (auto row = minutes.Add(time, values)) rows.push_back(*row);
  }
  if (auto row = minutes.Finish()) rows.push_back(*row);
  EXPECT_FALSE(minutes.Finish()) << "Finish starts afresh";
  // Stops here on a wrong number of rows, so the loop cannot index past the expected ones.
  ASSERT_EQ(rows.size(), GetParam().Expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TMinuteReading& got = rows[i];
    const TMinuteReading& want = GetParam().Expected[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(got.MinuteStart, want.MinuteStart);
    EXPECT_EQ(got.Count, want.Count);
    EXPECT_DOUBLE_EQ(got.StateOfCharge, want.StateOfCharge);
    EXPECT_DOUBLE_EQ(got.Solar, want.Solar);
    EXPECT_DOUBLE_EQ(got.Inverter, want.Inverter);
    EXPECT_DOUBLE_EQ(got.GridImport, want.GridImport);
    EXPECT_DOUBLE_EQ(got.GridExport, want.GridExport);
    EXPECT_DOUBLE_EQ(got.BatteryCharge, want.BatteryCharge);
    EXPECT_DOUBLE_EQ(got.BatteryDischarge, want.BatteryDischarge);
    EXPECT_DOUBLE_EQ(got.Load, want.Load);
  }
}

// A double, because readings arrive at fractions of a second.
constexpr double T0 = 1'700'000'040;  // a minute start

// In the case with both directions the grid values 2 and -4 give a mean import of (2 + 0) / 2 = 1
// and a mean export of (0 + 4) / 2 = 2, where a net mean would show only 1 of export. A reading at
// T0 + 59.999 still belongs to the first minute, while one at T0 + 60 closes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinuteAggregatorTest,
    testing::Values(
        TReadingCase{"Nothing", {}, {}},
        TReadingCase{"OneReading",
                     {{T0 + 5, {50, 3, 2, -1, 1, 1}}},
                     {{.MinuteStart = 1'700'000'040,
                       .StateOfCharge = 50,
                       .Solar = 3,
                       .Inverter = 2,
                       .GridExport = 1,
                       .BatteryCharge = 1,
                       .Load = 1,
                       .Count = 1}}},
        // Import and export in one minute each show, not their net.
        TReadingCase{"BothWaysInOneMinute",
                     {{T0, {40, 0, 0, 2, -1, 2}}, {T0 + 30, {42, 0, 0, -4, 3, 1}}},
                     {{.MinuteStart = 1'700'000'040,
                       .StateOfCharge = 41,
                       .GridImport = 1,
                       .GridExport = 2,
                       .BatteryCharge = 1.5,
                       .BatteryDischarge = 0.5,
                       .Load = 1.5,
                       .Count = 2}}},
        TReadingCase{"NextMinuteFinishesTheFirst",
                     {{T0 + 10, {10, 1, 0, 0, 0, 0}},
                      {T0 + 59.999, {20, 3, 0, 0, 0, 0}},
                      {T0 + 60, {30, 5, 0, 0, 0, 0}}},
                     {{.MinuteStart = 1'700'000'040, .StateOfCharge = 15, .Solar = 2, .Count = 2},
                      {.MinuteStart = 1'700'000'100, .StateOfCharge = 30, .Solar = 5, .Count = 1}}},
        // The clock stepped back: the earlier minute starts again (the store
        // merges it) instead of being folded into the later one.
        TReadingCase{"ClockSteppedBack",
                     {{T0 + 70, {30, 0, 0, 0, 0, 0}}, {T0 + 10, {10, 0, 0, 0, 0, 0}}},
                     {{.MinuteStart = 1'700'000'100, .StateOfCharge = 30, .Count = 1},
                      {.MinuteStart = 1'700'000'040, .StateOfCharge = 10, .Count = 1}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Rounding goes towards minus infinity: -1 belongs to the minute that starts at -60, where cutting
// off the fraction would give 0.
TEST(MinuteStartTest, RoundsDownIncludingBefore1970) {
  EXPECT_EQ(MinuteStartOf(119.9), 60);
  EXPECT_EQ(MinuteStartOf(120), 120);
  EXPECT_EQ(MinuteStartOf(-1), -60);
}

}  // namespace
}  // namespace corvanta
