/*
 * Picks round tick steps and value ranges for chart axes. FixedTicks keeps the range it is given,
 * FitTicks widens it to whole steps, and AlignedTicks fits a second axis to the intervals of the
 * first.
 */
#include "ui/widgets/ChartAxis.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace corvanta {

namespace {

// Candidate distances between labelled times, in minutes.
constexpr int TimeSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440};

// Values within this share of a step count as on it, so rounding errors in
// the arithmetic neither add nor drop a tick.
constexpr double StepTolerance = 1e-6;

}  // namespace

double NiceStep(double raw) {
  // Negated so that NaN ends here too.
  if (!(raw > 0)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // For 23 the power is 10; 10 and 20 are too small, so the result is 50.
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= raw * (1 - 1e-9)) return factor * power;
  }
  return 10 * power;
}

int MaxTickIntervals(int plotHeight, int lineHeight) {
  return std::clamp(plotHeight / std::max(1, 2 * lineHeight), 1, 8);
}

TTickSet FixedTicks(double low, double high, int maxIntervals) {
  if (!(high > low)) high = low + 1;
  return {.Low = low, .High = high, .Step = NiceStep((high - low) / maxIntervals)};
}

TTickSet FitTicks(double low, double high, int maxIntervals) {
  TTickSet ticks = FixedTicks(low, high, maxIntervals);
  // With a step of 10, 3 to 47 becomes 0 to 50; the 1e-9 stops rounding errors from adding a step.
  ticks.Low = std::floor(ticks.Low / ticks.Step + 1e-9) * ticks.Step;
  ticks.High = std::ceil(ticks.High / ticks.Step - 1e-9) * ticks.Step;
  return ticks;
}

TTickSet AlignedTicks(const TTickSet& grid, double low, double high, int maxIntervals) {
  const int intervals = static_cast<int>(std::lround((grid.High - grid.Low) / grid.Step));
  const int below = grid.Low < 0 ? static_cast<int>(std::lround(-grid.Low / grid.Step)) : 0;
  const int above = intervals - below;
  // Without an interval above zero there is nothing to divide by.
  if (above <= 0) return FitTicks(low, high, maxIntervals);
  // A grid from -10 to 30 by 10 has 1 interval below zero and 3 above; -4 to 6 then needs max(2,
  // 4), rounded to 5, giving -5 to 15.
  double step = high / above;
  if (below > 0) step = std::max(step, -low / below);
  TTickSet ticks;
  ticks.Step = NiceStep(step > 0 ? step : 1.0 / above);
  ticks.Low = -below * ticks.Step;
  ticks.High = above * ticks.Step;
  return ticks;
}

std::vector<double> TickValues(const TTickSet& ticks) {
  std::vector<double> values;
  for (int k = 0;; ++k) {
    const double value = ticks.Low + k * ticks.Step;
    if (value > ticks.High + ticks.Step * StepTolerance) break;
    values.push_back(value);
  }
  return values;
}

int TickDecimals(double step) {
  // A step of 0.05 gives 1.3, rounded up to 2 decimals.
  return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

int TimeStepMinutes(double spanMinutes, int plotWidth, int labelWidth) {
  for (int minutes : TimeSteps) {
    // Over 600 minutes on 500 pixels, labels 60 wide rule out 60 minutes (50 pixels) and get 120.
    if (spanMinutes <= 0 || plotWidth * minutes / spanMinutes >= labelWidth) return minutes;
  }
  return TimeSteps[std::size(TimeSteps) - 1];
}

}  // namespace corvanta
