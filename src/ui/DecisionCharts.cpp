/*
 * Turns a decision's plan and the operating history into content for a TTimeChart. Each fill
 * function builds a complete TTimeChartContent and hands it over in a single SetContent call, so
 * nothing from an earlier fill is carried into the new content. The plan chart sets prices against
 * power over the planned period; the history chart draws the state of charge over bands that show
 * which command was in force. Both word a command through the same caption helper.
 */
#include "ui/DecisionCharts.h"

#include <algorithm>

#include "common/FormatSettings.h"

namespace corvanta {

namespace {

const QColor PriceColour(31, 119, 180);
const QColor SolarColour(232, 160, 0);
const QColor UsageColour(148, 73, 180);
const QColor FloorColour(30, 150, 60);
const QColor ThresholdColour(210, 40, 40);
// The fourth number is the opacity out of 255. The band colours are translucent so that curves and
// grid can be seen through them: 36 is about 14 percent, 80 about 31 percent.
const QColor HighPriceWindowColour(210, 40, 40, 36);
const QColor StateOfChargeColour(0, 120, 130);
const QColor ForceExportColour(255, 127, 14, 80);
const QColor CurtailedColour(148, 103, 189, 70);
const QColor SelfConsumptionColour(44, 160, 44, 45);

// The least stretch the strip shows, so a fresh window's first readings are
// not spread across the whole width.
constexpr double MinHistorySpan = 5 * OneMinute;

QString Number(double value, int decimals) {
  return QString::fromStdString(FormatFixed(value, decimals));
}

// Keeps each step's start and end, so a value is drawn across its whole period and not as a point.
std::vector<TChartSample> ChartSamples(const std::vector<TPlanStep>& steps) {
  std::vector<TChartSample> samples;
  samples.reserve(steps.size());
  for (const TPlanStep& step : steps) samples.push_back({step.Start, step.End, step.Value});
  return samples;
}

QColor CommandColour(TBatteryControllerMode mode) {
  switch (mode) {
    case bmForceExport:
      return ForceExportColour;
    case bmSelfConsumptionWithCurtailment:
      return CurtailedColour;
    // A mode without a case of its own also gets the self consumption colour.
    default:
      return SelfConsumptionColour;
  }
}

// The name leaves out the rate, so bands of one mode share a name whatever their rates, while
// CommandCaption tells them apart.
QString CommandName(TBatteryControllerMode mode) {
  return mode == bmSelfConsumptionWithCurtailment ? QString("Export curtailed")
                                                  : QString::fromStdString(EnumValueToString(mode));
}

}  // namespace

QString CommandCaption(const TBatteryCommand& command) {
  switch (command.Mode) {
    case bmForceExport:
      return CommandName(command.Mode) + ' ' + Number(command.Rate, 1) + " kW";
    case bmSelfConsumptionWithCurtailment:
      return "Export curtailed to " + Number(command.Rate, 1) + " kW";
    default:
      return CommandName(command.Mode);
  }
}

void ShowNoPlan(TTimeChart& chart, const QString& reason) {
  TTimeChartContent content;
  content.EmptyText = reason;
  chart.SetContent(std::move(content));
}

void FillPlanChart(TTimeChart& chart, const TBatteryManager& manager, TDateTime now) {
  FillPlanChart(chart, MakeDecisionPlan(manager, now), now);
}

void FillPlanChart(TTimeChart& chart, const TDecisionPlan& plan, TDateTime now) {
  // An empty plan has no period to draw, so the chart gives the reason instead of bare axes.
  if (plan.Empty()) {
    ShowNoPlan(chart, NoPricesText);
    return;
  }
  TTimeChartContent content;
  content.Start = plan.Start;
  content.End = plan.End;
  // Prices and power differ in unit and size, so each has its own axis. A series or level must
  // name the side that matches its unit, or it is drawn to the wrong scale.
  content.LeftAxis = {.Title = "Sell price (c/kWh)", .Unit = "c/kWh", .Decimals = 1, .Range = {}};
  content.RightAxis = {.Title = "Power (kW)", .Unit = "kW", .Decimals = 2, .Range = {}};

  content.Series.push_back({.Name = SellPriceName,
                            .Color = PriceColour,
                            .Style = TChartSeriesStyle::Steps,
                            .Axis = TChartAxisSide::Left,
                            .Samples = ChartSamples(plan.SellPrices)});
  content.Series.push_back({.Name = SolarForecastName,
                            .Color = SolarColour,
                            .Style = TChartSeriesStyle::FilledSteps,
                            .Axis = TChartAxisSide::Right,
                            .Samples = ChartSamples(plan.SolarForecast)});
  content.Series.push_back({.Name = UsageEstimateName,
                            .Color = UsageColour,
                            .Style = TChartSeriesStyle::Steps,
                            .Axis = TChartAxisSide::Right,
                            .Samples = ChartSamples(plan.UsageEstimate)});

  // Prices and forecasts can exist without a decision. The curves are then drawn alone, with no
  // floor, threshold, window or marker.
  if (const std::optional<TDecisionSummary>& decision = plan.Decision) {
    content.Levels.push_back({.Name = "Floor " + Number(decision->PriceFloor, 1) + " c",
                              .Value = decision->PriceFloor,
                              .Color = FloorColour,
                              .Axis = TChartAxisSide::Left});
    content.Levels.push_back(
        {.Name = "High price " + Number(decision->HighPriceThreshold, 1) + " c",
         .Value = decision->HighPriceThreshold,
         .Color = ThresholdColour,
         .Axis = TChartAxisSide::Left});
    // Optional even when there is a decision; without a window the two price levels and the marker
    // are still drawn.
    if (const std::optional<TPlanStep>& window = plan.HighPriceWindow) {
      content.Bands.push_back({.Start = window->Start,
                               .End = window->End,
                               .Color = HighPriceWindowColour,
                               .Name = HighPriceWindowName,
                               .Caption = HighPriceWindowName});
    }
    content.Marker =
        TChartMarker{.Time = now, .Caption = "Now: " + CommandCaption(decision->Command)};
  }
  chart.SetContent(std::move(content));
}

void FillHistoryChart(TTimeChart& chart, const TOperatingHistory& history, TDateTime now) {
  TTimeChartContent content;
  content.End = now;
  // The inner min widens a short history to MinHistorySpan, and the outer max cuts a long one at
  // KeptDays. With a first entry 1 minute old the strip starts 5 minutes back; with one 20 minutes
  // old it starts 20 minutes back.
  content.Start = std::max(now - TOperatingHistory::KeptDays,
                           std::min(history.FirstTime(now), now - MinHistorySpan));
  // The range is fixed at 0 to 100, so a small change in charge looks small and the height means
  // the same at each refresh.
  content.LeftAxis = {
      .Title = "State of charge (%)", .Unit = "%", .Decimals = 1, .Range = std::pair{0.0, 100.0}};

  TChartSeries stateOfCharge{.Name = StateOfChargeName,
                             .Color = StateOfChargeColour,
                             .Style = TChartSeriesStyle::Line,
                             .Axis = TChartAxisSide::Left,
                             .Samples = {}};
  stateOfCharge.Samples.reserve(history.StateOfCharge().size());
  for (const TOperatingHistory::TStateOfChargeSample& sample : history.StateOfCharge()) {
    // A reading holds for one moment, so start and end are the same time and the line style joins
    // the points.
    stateOfCharge.Samples.push_back({sample.Time, sample.Time, sample.StateOfCharge});
  }
  content.Series.push_back(std::move(stateOfCharge));

  const auto& commands = history.Commands();
  for (size_t k = 0; k < commands.size(); ++k) {
    const TBatteryCommand& command = commands[k].Command;
    // A command is in force until the next one, and the last until now. Commands at 10:00 and
    // 11:30, drawn at 12:00, give bands from 10:00 to 11:30 and from 11:30 to 12:00. This needs
    // the commands in time order.
    const TDateTime end = k + 1 < commands.size() ? commands[k + 1].Time : now;
    content.Bands.push_back({.Start = commands[k].Time,
                             .End = end,
                             .Color = CommandColour(command.Mode),
                             .Name = CommandName(command.Mode),
                             .Caption = CommandCaption(command)});
  }
  chart.SetContent(std::move(content));
}

}  // namespace corvanta
