// What a session shows of the system's state, and to whom: the desktop
// window, the service's standard output, the status socket's document.
#pragma once

#include <string>
#include <vector>

#include "app/CorvantaConfig.h"
#include "app/StatusRows.h"
#include "history/HistoryQueries.h"

namespace corvanta {

// Where a session shows the system's state. Main thread only.
class ICorvantaView {
 public:
  virtual ~ICorvantaView() = default;
  // A new set of components is being built: every row and the decision
  // text start empty.
  virtual void ClearStatus() = 0;
  // `rows` of `controller` changed (in the order given).
  virtual void ShowRows(const TMainsBatteryController& controller,
                        const std::vector<TBatteryData>& rows) = 0;
  // `manager` made a decision: its report (LastDecisionDetails, one item a
  // line), its "Why" line and what it decided on are read from it now.
  virtual void ShowDecision(const TBatteryManager& manager) = 0;
  // The settings do not validate, so nothing was enabled: every failure, in
  // the order the configuration checks them (never empty).
  virtual void ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) = 0;
  // Something the user should know although the program runs on: a log
  // file that cannot be written, a setting that cannot take effect as
  // written. Here on standard error.
  virtual void ShowWarning(const std::string& text);
  // What a transition did to the inverter, or what the controller found
  // and did on its own, in one sentence ("Settings not applied: ...; the
  // inverter was returned to self consumption"); the log has it too.
  virtual void ShowNotice(const std::string& /*text*/) {}
  // The controller's Problem (TMainsBatteryController::Problem) began or
  // changed; empty: it ended.
  virtual void ShowControllerProblem(const std::string& /*problem*/) {}
  // A decision pass failed (the reason is in the log too); the last
  // decision stays in force.
  virtual void ShowDecisionFailed(const std::string& /*reason*/) {}
  // A register write that a dry run left out ("Dry run: would write ...");
  // the log has it too, so a view may leave it there.
  virtual void ShowDryRunWrite(const std::string& /*text*/) {}
  // What the history store holds of today so far and of every day, after
  // each minute and decision recorded; a window says today's as
  // HistoryReport.h's TodayLine ("Today: exported 3.2 kWh, earned $0.84 ...").
  virtual void ShowRecordedEnergy(const TRecordedEnergy& /*energy*/) {}
  // How the orderly stop left the inverter ("Exit: the inverter was returned
  // to self consumption", or why it was not), before the components go; the
  // log has it too. A window that is closing may leave it there.
  virtual void ShowStopOutcome(const std::string& /*text*/, bool /*selfConsumptionWritten*/) {}
};

}  // namespace corvanta
