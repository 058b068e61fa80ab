// Several views of one session: each event goes to every view, in the order
// given, so the window (or the service's output) and the status document
// see the same things.
//
//   TViewFanOut views({&window, &statusDocument});
//
// Main thread only, as every view.
#pragma once

#include <string>
#include <vector>

#include "app/CorvantaView.h"

namespace corvanta {

class TViewFanOut : public ICorvantaView {
 public:
  // Not owned; they outlive the fan-out.
  explicit TViewFanOut(std::vector<ICorvantaView*> views) : FViews(std::move(views)) {}

  void ClearStatus() override;
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const TBatteryManager& manager) override;
  void ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) override;
  void ShowWarning(const std::string& text) override;
  void ShowNotice(const std::string& text) override;
  void ShowControllerProblem(const std::string& problem) override;
  void ShowDecisionFailed(const std::string& reason) override;
  void ShowDryRunWrite(const std::string& text) override;
  void ShowRecordedEnergy(const TRecordedEnergy& energy) override;
  void ShowStopOutcome(const std::string& text, bool selfConsumptionWritten) override;

 private:
  std::vector<ICorvantaView*> FViews;
};

}  // namespace corvanta
