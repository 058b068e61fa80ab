/*
 * Passes each call on to the listed views one after another on the caller's thread, so a slow view
 * delays those behind it. The views receive the same referenced objects, not copies made here. The
 * stored pointers are used without a check, so none may be null; with an empty list a call does
 * nothing.
 */
#include "app/ViewFanOut.h"

namespace corvanta {

void TViewFanOut::ClearStatus() {
  for (ICorvantaView* view : FViews) view->ClearStatus();
}

void TViewFanOut::ShowRows(const TMainsBatteryController& controller,
                           const std::vector<TBatteryData>& rows) {
  for (ICorvantaView* view : FViews) view->ShowRows(controller, rows);
}

void TViewFanOut::ShowDecision(const TBatteryManager& manager) {
  for (ICorvantaView* view : FViews) view->ShowDecision(manager);
}

void TViewFanOut::ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) {
  for (ICorvantaView* view : FViews) view->ShowInvalidConfiguration(failures);
}

void TViewFanOut::ShowWarning(const std::string& text) {
  for (ICorvantaView* view : FViews) view->ShowWarning(text);
}

void TViewFanOut::ShowRecordedEnergy(const TRecordedEnergy& energy) {
  for (ICorvantaView* view : FViews) view->ShowRecordedEnergy(energy);
}

void TViewFanOut::ShowNotice(const std::string& text) {
  for (ICorvantaView* view : FViews) view->ShowNotice(text);
}

void TViewFanOut::ShowControllerProblem(const std::string& problem) {
  for (ICorvantaView* view : FViews) view->ShowControllerProblem(problem);
}

void TViewFanOut::ShowDecisionFailed(const std::string& reason) {
  for (ICorvantaView* view : FViews) view->ShowDecisionFailed(reason);
}

void TViewFanOut::ShowDryRunWrite(const std::string& text) {
  for (ICorvantaView* view : FViews) view->ShowDryRunWrite(text);
}

// As in the other methods, an exception from one view leaves the loop, and the views after it do
// not get the event.
void TViewFanOut::ShowStopOutcome(const std::string& text, bool selfConsumptionWritten) {
  for (ICorvantaView* view : FViews) view->ShowStopOutcome(text, selfConsumptionWritten);
}

}  // namespace corvanta
