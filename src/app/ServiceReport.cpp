/*
 * Turns status rows, decisions and problems into output lines and drops those that would repeat.
 * ShowRows compares each row's change key with the last one printed and holds live values back by
 * a timer, which a printed status or command row overrides for the next call. StartProblem and
 * EndProblem share one flag per problem, and Restart clears what both sides remember.
 */
#include "app/ServiceReport.h"

namespace corvanta {

namespace {

std::string ProblemText(TServiceProblem problem) {
  switch (problem) {
    case spBatteryController:
      return "battery controller error";
    case spPrices:
      return "no final price";
    case spDecisionPass:
      return "decision pass failed";
    case spCommandNotHeld:
      return "the inverter does not hold the command";
  }
  return "";
}

}  // namespace

TServiceReport::TServiceReport(TServiceOutput out, TClock clock)
    : FOut(out), FClock(std::move(clock)) {}

void TServiceReport::Restart() {
  // Going through EndProblem gives each problem in progress its closing line; the others print
  // nothing.
  for (int problem = 0; problem < static_cast<int>(FProblems.size()); ++problem) {
    EndProblem(static_cast<TServiceProblem>(problem));
  }
  FShownKeys = {};
  FLiveValuesShown = false;
  FShowNextLiveValues = true;
}

std::string TServiceReport::ChangeKey(TBatteryData row, const std::string& text) {
  // Without a colon, find gives npos and substr keeps the whole text, so "OK" stays "OK".
  if (row != bdBatteryStatus) return text;
  // "Error: <message>" counts as "Error".
  return text.substr(0, text.find(':'));
}

bool TServiceReport::IsLiveValue(TBatteryData row) const {
  return row != bdBatteryStatus && row != bdCurrentCommand;
}

bool TServiceReport::LiveValuesDue() const {
  return !FLiveValuesShown || FShowNextLiveValues ||
         FClock() - FLiveValuesShownAt >= LiveValuesInterval;
}

void TServiceReport::ShowRows(const std::vector<std::pair<TBatteryData, std::string>>& rows) {
  // Decided once for the whole call, so a status row printed below does not let through live
  // values later in the same list.
  const bool liveValuesDue = LiveValuesDue();
  bool liveValuesShown = false;
  for (const auto& [row, text] : rows) {
    const bool live = IsLiveValue(row);
    // The old key stays, so the next due call compares with what was last printed.
    if (live && !liveValuesDue) continue;
    std::string key = ChangeKey(row, text);
    if (key == FShownKeys[row]) continue;
    // A new command is what the journal's notices are for.
    FOut.Line(row == bdCurrentCommand ? TLinePriority::Notice : TLinePriority::Info,
              StatusRowCaption(row) + ": " + text);
    FShownKeys[row] = std::move(key);
    if (live) {
      liveValuesShown = true;
    } else {
      FShowNextLiveValues = true;
    }
  }
  if (liveValuesShown) {
    FLiveValuesShown = true;
    FLiveValuesShownAt = FClock();
    FShowNextLiveValues = false;
  }
}

void TServiceReport::ShowDecision(const std::string& command, const std::string& why) {
  FOut.Line(TLinePriority::Info, "Decision: " + command + " \u2014 " + why);
}

void TServiceReport::StartProblem(TServiceProblem problem, const std::string& detail) {
  // A new detail for a problem already in progress is not printed.
  if (FProblems[problem]) return;
  FProblems[problem] = true;
  // A detail that says it all stands alone.
  const std::string line = problem == spCommandNotHeld && !detail.empty()
                               ? detail
                               : ProblemText(problem) + (detail.empty() ? "" : ": " + detail);
  FOut.Line(TLinePriority::Warning, "Problem: " + line);
}

void TServiceReport::EndProblem(TServiceProblem problem) {
  if (!FProblems[problem]) return;
  FProblems[problem] = false;
  FOut.Line(TLinePriority::Info, "Problem ended: " + ProblemText(problem));
}

}  // namespace corvanta
