// The arithmetic of a chart's axes, on plain numbers: round steps (1, 2 or 5
// times a power of ten), how many intervals a plot's height has room for, a
// value range widened to whole steps, a second value axis that labels the
// first one's grid lines, and the distance between labelled times that leaves
// each time label its room. Whoever draws the chart turns the results into
// pixels and text.
//
//   const int intervals = MaxTickIntervals(200, 16);     // 6: ticks 32 px apart
//   const TTickSet left = FitTicks(-12, 30, intervals);     // -20 to 30, step 10
//   const TTickSet right = AlignedTicks(left, 0, 7.5, intervals);  // -10 to 15, step 5
//   for (double value : TickValues(left)) DrawGridLine(value);
//   const int minutes = TimeStepMinutes(24 * 60, plotWidth, labelWidth);
#pragma once

#include <vector>

namespace corvanta {

// An axis's range and the distance between its ticks; the ticks sit at Low,
// Low + Step, ... up to High.
struct TTickSet {
  double Low = 0;
  double High = 1;
  double Step = 1;
};

// The smallest of 1, 2 and 5 times a power of ten that is at least `raw`;
// 1 when `raw` is not above zero.
double NiceStep(double raw);

// How many intervals fit a value axis `plotHeight` pixels tall with ticks
// about two lines of text apart: at least 1, at most 8.
int MaxTickIntervals(int plotHeight, int lineHeight);

// [low, high] widened outwards to whole multiples of a round step that splits
// it into about `maxIntervals` intervals. An empty range counts as [low, low + 1].
TTickSet FitTicks(double low, double high, int maxIntervals);

// As FitTicks, but keeping [low, high] as given; the ticks start at `low`.
TTickSet FixedTicks(double low, double high, int maxIntervals);

// A second axis for the values in [low, high] that labels the grid lines of
// `grid` (a fitted axis, not a fixed one): as many intervals, on a round step
// wide enough for the values, with zero on the same line when `grid` goes
// below zero. When `grid` has no line above zero, the range is fitted on its
// own instead.
TTickSet AlignedTicks(const TTickSet& grid, double low, double high, int maxIntervals);

// The tick values of `ticks`, from Low up.
std::vector<double> TickValues(const TTickSet& ticks);

// The decimals that tell ticks `step` apart.
int TickDecimals(double step);

// The shortest distance in minutes between labelled times (1 minute up to a
// day, on round steps of the clock) that leaves `labelWidth` pixels for each
// label when `spanMinutes` fill `plotWidth` pixels; a day when even that is too
// short, a minute when the span is empty.
int TimeStepMinutes(double spanMinutes, int plotWidth, int labelWidth);

}  // namespace corvanta
