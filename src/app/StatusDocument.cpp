/*
 * Keeps the latest state that the view events bring and writes it out as JSON when asked. The Show
 * methods store copies, so Line works from members alone and needs neither the controller nor the
 * manager. A change ends in Changed, whose handler may call Line at once, so the members must be
 * complete by then. ClearStatus empties what belongs to the running components, while the command
 * with its start time and the line about today stay.
 */
#include "app/StatusDocument.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/ProgramVersion.h"
#include "app/ValidationFailureText.h"
#include "common/StrUtils.h"
#include "history/HistoryReport.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// Members in the order written, for a reader of the raw line.
using json = nlohmann::ordered_json;

// A figure as a reader wants it: a float's 130.399994 as 130.4.
double Figure(double value) { return std::round(value * 1000) / 1000; }

// A default json is null, so a reader tests for null and never meets an empty string here.
json TextOrNull(const std::string& text) { return text.empty() ? json() : json(text); }

// For times held in local time, such as the plan's and DecidedAt. Times already in UTC go straight
// to StatusTimeText; passed through here they would be shifted by the zone's offset.
std::string LocalTimeText(TDateTime local) { return StatusTimeText(LocalToUTC(local)); }

json Steps(const std::vector<TPlanStep>& steps) {
  // Made an array from the start: a default json is null, and a plan without steps would then give
  // null instead of [].
  json list = json::array();
  for (const TPlanStep& step : steps) {
    list.push_back({{"start", LocalTimeText(step.Start)},
                    {"end", LocalTimeText(step.End)},
                    {"value", Figure(step.Value)}});
  }
  return list;
}

json PlanJSON(const TDecisionPlan& plan) {
  // Stays null when the plan has no high price window.
  json window;
  if (plan.HighPriceWindow) {
    window = {{"start", LocalTimeText(plan.HighPriceWindow->Start)},
              {"end", LocalTimeText(plan.HighPriceWindow->End)}};
  }
  return {
      {"start", LocalTimeText(plan.Start)},         {"end", LocalTimeText(plan.End)},
      {"sellPrices", Steps(plan.SellPrices)},       {"solarForecast", Steps(plan.SolarForecast)},
      {"usageEstimate", Steps(plan.UsageEstimate)}, {"highPriceWindow", window}};
}

// Keeps a value of 0, written as 0.0, apart from no value, written as null.
json OptionalFigure(const std::optional<float>& value) {
  return value ? json(Figure(*value)) : json();
}

}  // namespace

std::string StatusTimeText(TDateTime utc) {
  // The quoted T and Z are literal letters, and nn is minutes because mm is the month. Invariant
  // settings keep the user's separators out of the text.
  return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'Z'", utc, TFormatSettings::Invariant());
}

TStatusDocument::TStatusDocument(bool dryRun) : FDryRun(dryRun) {}

void TStatusDocument::Changed() {
  if (FOnChange) FOnChange();
}

void TStatusDocument::ClearStatus() {
  // FCommand and FCommandSinceUTC are left alone on purpose. For a command first seen at 09:51 and
  // a reload at 10:20, the same command shown again still says 09:51; until then Line writes null
  // for it.
  FRowTexts = {};
  FStale = false;
  FBattery.reset();
  FCommandShown = false;
  FDecision.reset();
  FProblem.clear();
  FDecisionFailed.clear();
  FInvalidConfiguration.clear();
  FNotice.clear();
  FPlan.reset();
  Changed();
}

void TStatusDocument::ShowRows(const TMainsBatteryController& controller,
                               const std::vector<TBatteryData>& rows) {
  // Rows not named in the event keep their earlier text. The enum value is the index into
  // FRowTexts, so it must stay below BatteryDataRowCount.
  for (TBatteryData row : rows) FRowTexts[row] = StatusRowText(controller, row);
  // Taken on every row event, whichever rows it names, so an event for the status row alone can
  // mark the live rows stale.
  FStale = LiveValuesStale(controller);
  FBattery = TBatteryFigures{.Status = EnumValueToString(controller.Status()),
                             .StateOfCharge = controller.StateOfCharge(),
                             .Capacity = controller.CurrentCapacity(),
                             .LastReadingUTC = controller.LastReadingTime()};
  // The command follows its row: an event without that row leaves both as they were, so the two
  // agree.
  if (std::find(rows.begin(), rows.end(), bdCurrentCommand) != rows.end()) {
    const TBatteryCommand command = controller.CurrentCommand();
    // Only a different command restarts the time; the same one reported again keeps it.
    if (!FCommand || !FCommand->Same(command)) {
      FCommand = command;
      FCommandSinceUTC = UTCNow();
    }
    FCommandShown = true;
  }
  Changed();
}

void TStatusDocument::ShowDecision(const TBatteryManager& manager) {
  // Replaces the whole decision, so no figure of the previous one survives when the manager has no
  // summary to give.
  TDecision& decision = FDecision.emplace();
  decision.Report = SplitLines(manager.LastDecisionDetails());
  decision.Why = manager.LastDecisionReason();
  if (manager.LastDecision()) decision.Summary = *manager.LastDecision();
  decision.CommandDeadlineUTC = manager.CommandDeadline();
  FDecisionFailed.clear();
  // Computed once here and stored; later calls of Line write this plan, not one for their own
  // time.
  FPlan = MakeDecisionPlan(manager, LocalNow());
  Changed();
}

void TStatusDocument::ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) {
  FInvalidConfiguration.clear();
  for (const TValidationFailure& failure : failures) {
    FInvalidConfiguration.push_back(ValidationFailureText(failure));
  }
  FPlan.reset();
  Changed();
}

void TStatusDocument::ShowNotice(const std::string& text) {
  FNotice = text;
  Changed();
}

void TStatusDocument::ShowControllerProblem(const std::string& problem) {
  FProblem = problem;
  Changed();
}

void TStatusDocument::ShowDecisionFailed(const std::string& reason) {
  // FDecision stays, so the reader sees the last completed decision beside the reason for the
  // failure.
  FDecisionFailed = reason;
  Changed();
}

void TStatusDocument::ShowRecordedEnergy(const TRecordedEnergy& energy) {
  const std::string line = TodayLine(energy.Today);
  // Compared as text: totals that differ by less than the line shows cause no change event.
  if (line == FToday) return;
  FToday = line;
  Changed();
}

std::string TStatusDocument::Line() const {
  json rows = json::array();
  const std::vector<TBatteryData>& liveRows = ReadDataRows();
  for (int index = 0; index < BatteryDataRowCount; ++index) {
    const auto row = static_cast<TBatteryData>(index);
    const std::string& text = FRowTexts[index];
    const bool live = std::find(liveRows.begin(), liveRows.end(), row) != liveRows.end();
    // Three conditions: the row comes from a reading, the last attempt failed, and there is a text
    // to be stale. Battery Status and Current Command are not in ReadDataRows, so they are never
    // marked.
    rows.push_back({{"caption", StatusRowCaption(row)},
                    {"text", text},
                    {"stale", live && FStale && !text.empty()}});
  }
  json battery;
  if (FBattery) {
    battery = {
        {"status", FBattery->Status},
        {"stateOfCharge", Figure(FBattery->StateOfCharge)},
        {"capacity", Figure(FBattery->Capacity)},
        {"lastReading",
         FBattery->LastReadingUTC != 0 ? json(StatusTimeText(FBattery->LastReadingUTC)) : json()},
        {"stale", FStale}};
  }
  json command;
  if (FCommand && FCommandShown) {
    command = {{"mode", EnumValueToString(FCommand->Mode)},
               {"rate", Figure(FCommand->Rate)},
               {"exportReserve", OptionalFigure(FCommand->ExportReserve)},
               {"since", StatusTimeText(FCommandSinceUTC)}};
  }
  json decision;
  // Written beside the decision, not inside it, and null when there is no decision or its Failsafe
  // is empty.
  std::string guard;
  if (FDecision) {
    const TDecisionSummary& summary = FDecision->Summary;
    decision = {{"report", FDecision->Report},
                {"why", FDecision->Why},
                {"decidedAt", LocalTimeText(summary.DecidedAt)},
                {"priceMode", EnumValueToString(summary.PriceMode)},
                {"sellPrice", Figure(summary.CurrentSellPrice)},
                {"priceFloor", Figure(summary.PriceFloor)},
                {"highPriceThreshold", Figure(summary.HighPriceThreshold)},
                {"availableEnergy", Figure(summary.AvailableEnergy)},
                {"commandDeadline", FDecision->CommandDeadlineUTC
                                        ? json(StatusTimeText(*FDecision->CommandDeadlineUTC))
                                        : json()}};
    guard = summary.Failsafe;
  }
  // Dumped without indentation, and JSON escapes line breaks inside texts, so the result is one
  // line, as the line-based socket protocol needs.
  const json document = {{"version", ProgramVersion()},
                         {"dryRun", FDryRun},
                         {"rows", rows},
                         {"battery", battery},
                         {"command", command},
                         {"decision", decision},
                         {"guard", TextOrNull(guard)},
                         {"problem", TextOrNull(FProblem)},
                         {"decisionFailed", TextOrNull(FDecisionFailed)},
                         {"invalidConfiguration",
                          FInvalidConfiguration.empty() ? json() : json(FInvalidConfiguration)},
                         {"notice", TextOrNull(FNotice)},
                         {"today", TextOrNull(FToday)},
                         {"plan", FPlan ? PlanJSON(*FPlan) : json()}};
  // Text that is not UTF-8 (a device's message) is replaced, not refused.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace corvanta
