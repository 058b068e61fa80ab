// A recorded decision made again: its settings and inputs, as the history
// kept them, go through the decision rules once more (TDecisionRig), and
// what comes out is held against what was recorded. They must agree: the
// rules depend on nothing else, so a difference is a fault.
//
//   const TExplanation explanation = ExplainDecision(*reader.DecisionInForce(t));
//   std::cout << ExplanationText(explanation);
//
// Any thread; the battery manager classes must be registered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/HistoryRecords.h"
#include "replay/DecisionRig.h"

namespace corvanta {

struct TExplanation {
  TDecisionRecord Recorded{};
  // The pass made again; none when the decision cannot be (see Why).
  std::optional<TRigDecision> Again{};
  // Why it cannot be made again: a guard's decision, or one recorded
  // before the inputs were kept, or inputs that do not read.
  std::string NotRederived{};
  // "Export Limit: 5.0 kW, re-derived 0.1 kW", one a difference; empty
  // when the two agree.
  std::vector<std::string> Differences{};
};

TExplanation ExplainDecision(const TDecisionRecord& recorded);

// The decision as recorded (time, who chose, its report and Why line), then
// "Re-derived: same decision" or the differences.
std::string ExplanationText(const TExplanation& explanation);

}  // namespace corvanta
