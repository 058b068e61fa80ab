// What the plan of a decision is made of, as plain numbers: the sell price of
// each interval from now to the next 09:00 (the horizon of the price floor),
// the forecast generation and the estimated usage per 30 minutes over the same
// span, and the last decision with its high-price window. The status window
// draws it as its plan chart; the status socket sends it as numbers.
//
// It reads only public operations that lock inside their components: the
// price source's copy of its intervals, the estimators' energy per 30
// minutes (the same estimators the decision uses) and the manager's summary
// of its last decision.
//
//   const TDecisionPlan plan = MakeDecisionPlan(manager, LocalNow());
//   for (const TPlanStep& price : plan.SellPrices) ... price.Value ...
//
// Main thread, where the manager decides.
#pragma once

#include <optional>
#include <vector>

#include "common/DateUtils.h"
#include "management/BatteryManager.h"
#include "management/DecisionSummary.h"

namespace corvanta {

// Minutes per step of the generation and usage estimates.
constexpr int PlanEstimateMinutes = 30;

// A value that holds from Start to End (local times).
struct TPlanStep {
  TDateTime Start = 0;
  TDateTime End = 0;
  double Value = 0;
};

struct TDecisionPlan {
  // Now and the next 09:00, local.
  TDateTime Start = 0;
  TDateTime End = 0;
  // c/kWh, per price interval that overlaps [Start, End), in time order.
  std::vector<TPlanStep> SellPrices;
  // Average kW per 30-minute step of the local day's grid, from the step
  // that holds Start to the one that holds End.
  std::vector<TPlanStep> SolarForecast;
  std::vector<TPlanStep> UsageEstimate;
  // What the last pass found and chose; none before the first.
  std::optional<TDecisionSummary> Decision;
  // In high-price mode: from now until the run of high prices ends (End when
  // it does not end before it). Its Value is not used.
  std::optional<TPlanStep> HighPriceWindow;

  // No price lies in the span: there is nothing to plan with, and the
  // estimates are not asked for.
  bool Empty() const { return SellPrices.empty(); }
};

TDecisionPlan MakeDecisionPlan(const TBatteryManager& manager, TDateTime now);

}  // namespace corvanta
