// A chart's axis arithmetic on plain numbers: round steps, ranges widened to
// whole steps in the room the plot has, a right axis that labels the left
// axis's grid lines, and the distance between labelled times. Every expected
// value is worked out from the rule in the comment beside it.
#include "ui/widgets/ChartAxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace corvanta {
namespace {

void ExpectTicks(const TTickSet& actual, const TTickSet& expected) {
  EXPECT_DOUBLE_EQ(actual.Low, expected.Low);
  EXPECT_DOUBLE_EQ(actual.High, expected.High);
  EXPECT_DOUBLE_EQ(actual.Step, expected.Step);
}

TEST(ChartAxisTest, NiceStepIsTheSmallestOneTwoOrFiveTimesAPowerOfTenAtLeastTheRawStep) {
  struct TCase {
    double Raw, Expected;
  };
  const TCase cases[] = {
      {1, 1},                  // already round
      {100, 100},              // a power of ten stays
      {1.5, 2},                // 1 < 1.5 <= 2
      {3, 5},                  // 2 < 3 <= 5
      {7, 10},                 // 5 < 7 <= 10
      {20, 20},                // 2 x 10
      {0.7, 1},                // 0.5 < 0.7 <= 1
      {0.3, 0.5},              // 0.2 < 0.3 <= 0.5
      {(0.1 + 0.2) / 3, 0.1},  // a rounding error's hair over 0.1 is still 0.1, not 0.2
      {3.4e-4, 5e-4},          // 2e-4 < 3.4e-4 <= 5e-4
      {4.9e-12, 5e-12},        // tiny
      {1.2e9, 2e9},            // huge
      {0, 1},                  // a zero-width range has no step of its own
      {-3, 1},                 // nor has a reversed one
      {std::numeric_limits<double>::quiet_NaN(), 1},
  };
  for (const TCase& c : cases) {
    EXPECT_DOUBLE_EQ(NiceStep(c.Raw), c.Expected) << "raw " << c.Raw;
  }
}

TEST(ChartAxisTest, FittedRangesWidenToWholeStepsInTheIntervalsTheHeightHasRoomFor) {
  // Ticks about two lines apart: plotHeight / (2 x lineHeight), between 1 and 8.
  struct TCase {
    int PlotHeight, LineHeight;
    double Low, High;
    int Intervals;
    TTickSet Expected;
  };
  const TCase cases[] = {
      // 200 / 32 = 6 intervals; 37 / 6 = 6.2 -> 10; 0 to 40.
      {200, 16, 0, 37, 6, {0, 40, 10}},
      // 6 intervals; 42 / 6 = 7 -> 10; floor(-1.2) = -2, ceil(3) = 3.
      {200, 16, -12, 30, 6, {-20, 30, 10}},
      // 160 / 32 = 5; 50 / 5 = 10 lands exactly on 10, no extra step on top.
      {160, 16, 0, 50, 5, {0, 50, 10}},
      // 128 / 32 = 4; all below zero: 35 / 4 = 8.75 -> 10; floor(-3.7) = -4, ceil(-0.2) = 0.
      {128, 16, -37, -2, 4, {-40, 0, 10}},
      // Room for 9, capped at 8: 80 / 8 = 10 -> 10.
      {300, 16, 0, 80, 8, {0, 80, 10}},
      // A zero-width range at zero counts as 0 to 1: 1 / 5 = 0.2.
      {160, 16, 0, 0, 5, {0, 1, 0.2}},
      // A zero-width range elsewhere counts as 7 to 8: 1 / 4 = 0.25 -> 0.5.
      {128, 16, 7, 7, 4, {7, 8, 0.5}},
      // 96 / 32 = 3; 0.3 / 3 = 0.1; the top tick is 3 x 0.1, a hair over 0.3.
      {96, 16, 0, 0.3, 3, {0, 0.3, 0.1}},
      // Tiny: 128 / 32 = 4; 3.4e-4 / 4 = 8.5e-5 -> 1e-4; ceil(3.4) = 4.
      {128, 16, 0, 3.4e-4, 4, {0, 4e-4, 1e-4}},
      // Huge: 160 / 32 = 5; 11.5e9 / 5 = 2.3e9 -> 5e9; floor(-0.5) = -1, ceil(1.8) = 2.
      {160, 16, -2.5e9, 9e9, 5, {-5e9, 1e10, 5e9}},
      // Short of space: 40 / 32 = 1 interval; 37 -> 50.
      {40, 16, 0, 37, 1, {0, 50, 50}},
      // 31 / 32 = 0, raised to 1 interval; across zero a whole step on each side.
      {31, 16, -12, 30, 1, {-50, 50, 50}},
      // No room at all (a negative height) still gives 1 interval: 8 -> 10.
      {-100, 16, 0, 8, 1, {0, 10, 10}},
      // A zero line height counts as 1: 100 / 2 = 50, capped at 8; 80 / 8 = 10.
      {100, 0, 0, 80, 8, {0, 80, 10}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Low << " to " << c.High << " in " << c.PlotHeight
                                    << " px with lines of " << c.LineHeight);
    const int intervals = MaxTickIntervals(c.PlotHeight, c.LineHeight);
    EXPECT_EQ(intervals, c.Intervals);
    ExpectTicks(FitTicks(c.Low, c.High, intervals), c.Expected);
  }
}

TEST(ChartAxisTest, FixedRangesKeepTheirEndsAndTakeARoundStep) {
  struct TCase {
    double Low, High;
    int Intervals;
    TTickSet Expected;
    std::vector<double> Values;
  };
  const TCase cases[] = {
      // 25 / 4 = 6.25 -> 10; the ticks stop before 35.
      {10, 35, 4, {10, 35, 10}, {10, 20, 30}},
      // -50 to 100 in 6: 25 -> 50.
      {-50, 100, 6, {-50, 100, 50}, {-50, 0, 50, 100}},
      // A zero-width range counts as 5 to 6: 1 / 2 = 0.5.
      {5, 5, 2, {5, 6, 0.5}, {5, 5.5, 6}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Low << " to " << c.High);
    const TTickSet ticks = FixedTicks(c.Low, c.High, c.Intervals);
    ExpectTicks(ticks, c.Expected);
    const std::vector<double> values = TickValues(ticks);
    ASSERT_EQ(values.size(), c.Values.size());
    for (size_t k = 0; k < values.size(); ++k) EXPECT_DOUBLE_EQ(values[k], c.Values[k]);
  }
}

TEST(ChartAxisTest, TickValuesReachTheTopDespiteRoundingErrors) {
  // 0.1 x 3 is a hair above 0.3 and 0.1 + 0.1 + 0.1 a hair above that; the
  // top tick is still drawn, and nothing past it.
  struct TCase {
    TTickSet Ticks;
    std::vector<double> Values;
  };
  const TCase cases[] = {
      {{0, 0.3, 0.1}, {0, 0.1, 0.2, 0.3}},
      {{0, 50, 10}, {0, 10, 20, 30, 40, 50}},
      {{-5, 25, 5}, {-5, 0, 5, 10, 15, 20, 25}},
      {{-5e9, 1e10, 5e9}, {-5e9, 0, 5e9, 1e10}},
  };
  for (const TCase& c : cases) {
    const std::vector<double> values = TickValues(c.Ticks);
    ASSERT_EQ(values.size(), c.Values.size()) << c.Ticks.Low << " to " << c.Ticks.High;
    for (size_t k = 0; k < values.size(); ++k) EXPECT_DOUBLE_EQ(values[k], c.Values[k]);
  }
}

TEST(ChartAxisTest, TheRightAxisLabelsTheLeftGridWideningItsRangeToFit) {
  // As many intervals as the left grid, `below` of them under zero where the
  // left one has them; the step is the round step at least high / above and
  // -low / below.
  struct TCase {
    const char* Why;
    TTickSet Left;
    double Low, High;
    TTickSet Expected;
  };
  const TCase cases[] = {
      {"5 intervals: 7.5 / 5 = 1.5 -> 2, so 7.5 widens to 10", {0, 50, 10}, 0, 7.5, {0, 10, 2}},
      {"5 intervals: 10 / 5 = 2 fits exactly", {0, 50, 10}, 0, 10, {0, 10, 2}},
      {"4 intervals: 3.3 / 4 = 0.825 -> 1, so 3.3 widens to 4", {0, 40, 10}, 0, 3.3, {0, 4, 1}},
      {"1 of 6 below zero: 7.5 / 5 = 1.5 -> 2; zero on the left's zero line",
       {-10, 50, 10},
       0,
       7.5,
       {-2, 10, 2}},
      {"1 of 6 below zero: -4 needs a step of 4 -> 5, so the top widens to 25",
       {-10, 50, 10},
       -4,
       7.5,
       {-5, 25, 5}},
      {"2 of 4 below zero: 1 / 2 = 0.5 but -3 / 2 = 1.5 -> 2", {-20, 20, 10}, -3, 1, {-4, 4, 2}},
      {"no values: 1 / 5 = 0.2 per interval", {0, 50, 10}, 0, 0, {0, 1, 0.2}},
      {"a tiny left step: 9000 / 4 = 2250 -> 5000", {0, 0.4, 0.1}, 0, 9000, {0, 20000, 5000}},
      {"a huge left step, 1 of 3 below zero: 0.00034 / 2 = 1.7e-4 -> 2e-4",
       {-5e9, 1e10, 5e9},
       0,
       3.4e-4,
       {-2e-4, 4e-4, 2e-4}},
      {"nothing above zero on the left: fitted on its own in 5, 7.5 / 5 = 1.5 -> 2",
       {-40, 0, 10},
       0,
       7.5,
       {0, 8, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    const TTickSet right = AlignedTicks(c.Left, c.Low, c.High, 5);
    ExpectTicks(right, c.Expected);
    if (c.Left.High > 0) {
      // Each left grid line has a right tick beside it.
      EXPECT_EQ(TickValues(right).size(), TickValues(c.Left).size());
    }
  }
}

TEST(ChartAxisTest, TickLabelsShowTheDecimalsTheStepNeeds) {
  struct TCase {
    double Step;
    int Decimals;
  };
  const TCase cases[] = {
      {5e9, 0}, {10, 0}, {1, 0}, {0.5, 1}, {0.2, 1}, {0.1, 1}, {0.05, 2}, {1e-4, 4},
  };
  for (const TCase& c : cases) EXPECT_EQ(TickDecimals(c.Step), c.Decimals) << "step " << c.Step;
}

TEST(ChartAxisTest, TheTimeStepIsTheShortestRoundStepThatLeavesEachLabelItsRoom) {
  // The first of 1, 2, 5, 10, 15, 30 minutes, 1, 2, 3, 6, 12 hours and a day
  // with plotWidth x step / span >= labelWidth, that is step >= labelWidth x
  // span / plotWidth.
  struct TCase {
    double SpanMinutes;
    int PlotWidth, LabelWidth;
    int Minutes;
  };
  const TCase cases[] = {
      {10, 1000, 50, 1},              // >= 0.5
      {60, 600, 50, 5},               // >= 5 exactly
      {60, 599, 50, 10},              // >= 5.008
      {12 * 60, 960, 52, 60},         // >= 39
      {24 * 60, 800, 50, 120},        // >= 90
      {48 * 60, 700, 50, 360},        // >= 205.7
      {7 * 24 * 60, 500, 50, 1440},   // >= 1008
      {30 * 24 * 60, 500, 50, 1440},  // >= 4320, past every step: a day
      {60, 0, 50, 1440},              // no width at all
      {0, 600, 50, 1},                // an empty span
      {-30, 600, 50, 1},              // a reversed span
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TimeStepMinutes(c.SpanMinutes, c.PlotWidth, c.LabelWidth), c.Minutes)
        << c.SpanMinutes << " minutes in " << c.PlotWidth << " px, labels of " << c.LabelWidth;
  }
}

}  // namespace
}  // namespace corvanta
