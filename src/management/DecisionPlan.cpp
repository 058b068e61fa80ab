#include "management/DecisionPlan.h"

#include <algorithm>
#include <cmath>

namespace corvanta {

namespace {

// The intervals of the price list that overlap [start, end), in time order.
std::vector<TPlanStep> PriceSteps(const TGridPriceDataSource& source, TDateTime start,
                                  TDateTime end) {
  const TTimeBasedPrices prices = source.CopySellPrices();
  std::vector<TPlanStep> steps;
  steps.reserve(prices.Count());
  for (const TTimeBasedPrice& interval : prices.Items()) {
    const TDateTime intervalEnd = interval.StartTime + interval.Duration / 86400.0;
    if (intervalEnd <= start || interval.StartTime >= end) continue;
    steps.push_back({interval.StartTime, intervalEnd, interval.Price});
  }
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TPlanStep& a, const TPlanStep& b) { return a.Start < b.Start; });
  return steps;
}

// The estimator's average power (kW) over each 30-minute step of the local
// day's grid, from the step that holds `start` to the one that holds `end`.
std::vector<TPlanStep> PowerSteps(TPowerEstimator* estimator, TDateTime start, TDateTime end) {
  std::vector<TPlanStep> steps;
  if (!estimator) return steps;
  const double step = PlanEstimateMinutes * OneMinute;
  const TDateTime first = DateOf(start) + std::floor(TimeOf(start) / step + 1e-9) * step;
  for (int k = 0;; ++k) {
    const TDateTime stepStart = first + k * step;
    if (stepStart >= end) break;
    const float energy = estimator->GetEstimatedEnergy(stepStart, PlanEstimateMinutes);
    steps.push_back({stepStart, first + (k + 1) * step, energy * 60.0 / PlanEstimateMinutes});
  }
  return steps;
}

}  // namespace

TDecisionPlan MakeDecisionPlan(const TBatteryManager& manager, TDateTime now) {
  TDecisionPlan plan;
  plan.Start = now;
  plan.End = TGridPriceDataSource::EndCheckTime(now);
  plan.Decision = manager.LastDecision();
  if (plan.Decision && plan.Decision->PriceMode == pmHighPrice) {
    // An end no later than the decision means none before the horizon.
    const TDateTime end = plan.Decision->HighPriceEnd > plan.Decision->DecidedAt
                              ? plan.Decision->HighPriceEnd
                              : plan.End;
    plan.HighPriceWindow = TPlanStep{now, end, 0};
  }
  if (const TGridPriceDataSource* source = manager.GridPriceDataSource()) {
    plan.SellPrices = PriceSteps(*source, plan.Start, plan.End);
  }
  if (plan.Empty()) return plan;
  plan.SolarForecast = PowerSteps(manager.GenerationEstimator(), plan.Start, plan.End);
  plan.UsageEstimate = PowerSteps(manager.UsageEstimator(), plan.Start, plan.End);
  return plan;
}

}  // namespace corvanta
