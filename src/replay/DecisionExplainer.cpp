/*
 * Puts a recorded decision through the rules a second time, lists where the outcome departs from
 * the record, and renders that as text. ExplainDecision first sets aside decisions that cannot be
 * repeated, with the reason in NotRederived; the others go through a TDecisionRig made for that
 * one call, and the row and report comparisons append to the same Differences list. An empty
 * Differences therefore means agreement only while NotRederived is empty too, which is why
 * ExplanationText tests NotRederived first.
 */
#include "replay/DecisionExplainer.h"

#include <algorithm>
#include <sstream>

#include "common/FormatSettings.h"
#include "history/EnergyLedger.h"

namespace corvanta {

namespace {

// The report's first line is the moment it was written, a moment after the
// decision; not a result of the rules.
bool IsTimeLine(const std::string& line) { return line.rfind("Last Update:", 0) == 0; }

// Blank lines inside the text are kept, since CompareReports pairs lines by position; a newline at
// the very end adds no line.
std::vector<std::string> ReportLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!IsTimeLine(line)) lines.push_back(line);
  }
  return lines;
}

std::string Fixed(double value, int decimals) {
  return FormatFixed(value, decimals, TFormatSettings::Invariant());
}

// What the decision row keeps, held against the pass made again.
void CompareRow(const TDecisionRecord& row, const TDecisionSummary& again,
                std::vector<std::string>& differences) {
  // Values are compared as the text shown, so rounding is the tolerance: rates of 5.001 and 5.004
  // both read 5.00 kW and agree.
  auto differ = [&](const std::string& what, const std::string& then, const std::string& now) {
    if (then != now) differences.push_back(what + ": " + then + ", re-derived " + now);
  };
  differ("Command", row.Mode, again.Command.ToString());
  differ("Export Limit", Fixed(row.Rate, 2) + " kW", Fixed(again.Command.Rate, 2) + " kW");
  differ("Price Mode", row.PriceMode, EnumValueToString(again.PriceMode));
  differ("Price Floor", Fixed(row.PriceFloor, 3), Fixed(again.PriceFloor, 3));
  differ("Sell Price", Fixed(row.SellPrice, 3), Fixed(again.CurrentSellPrice, 3));
}

void CompareReports(const std::string& recorded, const std::vector<std::string>& again,
                    std::vector<std::string>& differences) {
  const std::vector<std::string> then = ReportLinesOf(recorded);
  std::vector<std::string> now;
  std::copy_if(again.begin(), again.end(), std::back_inserter(now),
               [](const std::string& line) { return !IsTimeLine(line); });
  // Lines pair by index, with no search for a moved one: A, B, C against A, X, B, C gives three
  // differences, the last being "(none)" against C.
  for (size_t i = 0; i < std::max(then.size(), now.size()); ++i) {
    const std::string a = i < then.size() ? then[i] : "(none)";
    const std::string b = i < now.size() ? now[i] : "(none)";
    if (a != b) differences.push_back("Report: " + a + ", re-derived " + b);
  }
}

}  // namespace

TExplanation ExplainDecision(const TDecisionRecord& recorded) {
  TExplanation explanation{.Recorded = recorded};
  if (recorded.ChosenBy == TDecisionChooser::Guard) {
    explanation.NotRederived = "a guard chose it, not the rules: there is nothing to re-derive";
    return explanation;
  }
  if (!recorded.Basis) {
    explanation.NotRederived = "it was recorded before decisions kept their inputs";
    return explanation;
  }
  try {
    // Both making the rig and reading the inputs can throw; either way the decision ends as not
    // re-derived, not as a difference.
    TDecisionRig rig(recorded.Basis->Settings);
    TRigDecision again = rig.Decide(DecisionInputsFromJson(recorded.Basis->Inputs));
    // A failed pass leaves Summary and Report empty, so comparing them would bury the failure
    // under false differences.
    if (!again.Failure.empty()) {
      explanation.Differences.push_back("The pass failed: " + again.Failure);
    } else {
      CompareRow(recorded, again.Summary, explanation.Differences);
      CompareReports(recorded.Basis->Report, again.Report, explanation.Differences);
    }
    // Moved only now because the comparisons above read from it; a failed pass is kept too, with
    // its Failure.
    explanation.Again = std::move(again);
  } catch (const Exception& e) {
    explanation.NotRederived = "its recorded inputs cannot be used: " + e.Message();
  }
  return explanation;
}

std::string ExplanationText(const TExplanation& explanation) {
  const TDecisionRecord& recorded = explanation.Recorded;
  const TDateTime local = UTCToLocal(UnixTimeToDateTime(recorded.Time));
  std::string text =
      "Decision of " + FormatDateTime("yyyy-mm-dd hh:nn:ss", local, TFormatSettings::Invariant()) +
      ", chosen by the " + (recorded.ChosenBy == TDecisionChooser::Guard ? "guard" : "rules") +
      (recorded.DryRun ? " (dry run)" : "") + ":\n";
  if (recorded.Basis) {
    for (const std::string& line : ReportLinesOf(recorded.Basis->Report))
      text += "  " + line + "\n";
  }
  text += "  " + recorded.Why + "\n";
  if (!explanation.NotRederived.empty()) {
    return text + "Not re-derived: " + explanation.NotRederived + "\n";
  }
  if (explanation.Differences.empty()) return text + "Re-derived: same decision\n";
  text += "Re-derived: DIFFERENT (a fault)\n";
  for (const std::string& line : explanation.Differences) text += "  " + line + "\n";
  // After a failed pass the Summary is empty and has no Why worth printing.
  if (explanation.Again && explanation.Again->Failure.empty()) {
    text += "  re-derived " + explanation.Again->Summary.Why(TFormatSettings::Invariant()) + "\n";
  }
  return text;
}

}  // namespace corvanta
