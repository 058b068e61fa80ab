// Fills the status window's two charts from the components, after a decision
// pass: the plan from now to the next 09:00 (the horizon of the price floor)
// and the strip of what the battery did since the window started.
//
// The plan is the manager's MakeDecisionPlan, drawn; a window that watches
// another program draws the plan that program sent.
//
//   FillPlanChart(*planChart, *manager, LocalNow());
//   FillHistoryChart(*historyChart, history, LocalNow());
//
// Main (GUI) thread only.
#pragma once

#include <QString>

#include "management/BatteryManager.h"
#include "management/DecisionPlan.h"
#include "ui/OperatingHistory.h"
#include "ui/widgets/TimeChart.h"

namespace corvanta {

// The names of the series, levels and bands, as the legend shows them.
inline const QString SellPriceName = "Sell price";
inline const QString SolarForecastName = "Solar forecast";
inline const QString UsageEstimateName = "Usage estimate";
inline const QString HighPriceWindowName = "High-price window";
inline const QString StateOfChargeName = "State of charge";

// What the plan chart says instead of empty axes.
inline const QString NoPricesText = "No prices yet";
inline const QString InvalidSettingsPlanText = "No plan: the settings are not valid";

// "Force Export 5.0 kW", "Export curtailed to 0.1 kW", "Self Consumption".
QString CommandCaption(const TBatteryCommand& command);

// The plan: the sell price of each interval as steps (c/kWh, left axis), the
// floor and the high-price threshold as levels, the forecast generation and
// the estimated usage per 30 minutes (kW, right axis), the high-price window
// shaded in high-price mode, and a marker at `now` with the command in force.
// Before the first decision the chart shows no levels and no marker; with no
// price in the plan's span it shows NoPricesText instead of empty axes.
void FillPlanChart(TTimeChart& chart, const TBatteryManager& manager, TDateTime now);
// The same for a plan made elsewhere (a watched program's).
void FillPlanChart(TTimeChart& chart, const TDecisionPlan& plan, TDateTime now);
// The plan chart when there is nothing to plan with: `reason` in place of
// the axes.
void ShowNoPlan(TTimeChart& chart, const QString& reason);

// The strip: the state of charge (%) as a line and the commands as shaded
// spans, over the history up to `now` (at least the last five minutes).
void FillHistoryChart(TTimeChart& chart, const TOperatingHistory& history, TDateTime now);

}  // namespace corvanta
