// The real decision rules, cut off from the world: a battery manager made
// from stored settings text (ManagerSettingsText) and wired to stand-ins that answer from recorded
// inputs (TDecisionInputs) instead of an inverter and web services. Each
// Decide makes one pass on a clock held at the pass's moment, on the calling
// thread only, with nothing logged and nothing written anywhere: `explain`
// repeats a recorded decision with it, a replay makes its decisions with it.
//
//   TDecisionRig rig(settingsText);
//   const TRigDecision again = rig.Decide(inputs);
//   if (again.Summary.Command.Same(recorded)) ...
//
// One thread at a time; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "history/DecisionBasis.h"
#include "management/BatteryManager.h"
#include "management/DecisionInputs.h"
#include "management/DecisionSummary.h"

namespace corvanta {

CORVANTA_DECLARE_EXCEPTION(EDecisionRig, Exception);

// The stand-ins (DecisionRig.cpp).
class TRecordedController;
class TRecordedPrices;
class TRecordedEstimates;
class THeldClock;

// What one pass chose and reported; Failure says why a pass failed (the
// summary is then empty).
struct TRigDecision {
  TDecisionSummary Summary{};
  // The command as the controller got it, a forced export with the reserve
  // at which it stops.
  TBatteryCommand Sent{};
  std::vector<std::string> Report{};
  std::string Failure{};
};

class TDecisionRig {
 public:
  // The manager the text describes (ManagerSettingsText's form); the
  // manager classes must be registered. EDecisionRig when it names none.
  explicit TDecisionRig(const std::string& managerSettings);
  ~TDecisionRig();
  TDecisionRig(const TDecisionRig&) = delete;
  TDecisionRig& operator=(const TDecisionRig&) = delete;

  // The manager, for changing its settings between passes.
  TBatteryManager& Manager() { return *FManager; }

  TRigDecision Decide(const TDecisionInputs& inputs);

 private:
  std::unique_ptr<TRecordedController> FController;
  std::unique_ptr<TRecordedPrices> FPrices;
  std::unique_ptr<TRecordedEstimates> FGeneration;
  std::unique_ptr<TRecordedEstimates> FUsage;
  std::unique_ptr<THeldClock> FClock;
  std::unique_ptr<TBatteryManager> FManager;
};

}  // namespace corvanta
