// The battery manager decides what the battery should do. It holds the other
// four components (not owned), owns the energy-level estimator that combines
// the two estimators, runs a decision pass every time the price source
// reports new prices, hands the command to the controller and keeps a short
// report of the last decision. The decision itself is a subclass's.
//
// Guards around the decision rules, the same for every manager, timed on
// the monotonic clock:
// - a pass needs a complete reading of the inverter no older than
//   FreshReadingLimit. The first pass after enabling waits up to that long
//   for the controller's first reading; without one it sends self
//   consumption, and runs again as soon as a reading arrives while the
//   price it was for is still current;
// - a forced export or curtailment holds until the end of the price
//   interval it was decided for, but never longer than one interval length
//   from the moment it was decided, plus CommandGrace; when no pass has run
//   by then, self consumption is sent. The report's first line says why,
//   and the log warns once per stale stretch;
// - the wall clock set by more than WallClockStepLimit while such a command
//   is in force ends it too: which interval is current is no longer known.
// A subclass hands its command over with SendCommand, which attaches the
// reserve at which a forced export stops (ExportReserve).
//
// All of it runs on the main thread: the price source delivers its update
// there, the deadline is checked there every second while the manager is
// enabled (its timer thread only queues the check), and the composition root
// creates, wires and destroys the manager there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "battery/MainsBatteryController.h"
#include "estimation/EnergyLevelEstimator.h"
#include "framework/BaseClass.h"
#include "framework/ClassFactory.h"
#include "management/DecisionInputs.h"
#include "management/DecisionSummary.h"
#include "prices/GridPriceDataSource.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadBasedTimer.h"
#include "runtime/TimeSources.h"

namespace corvanta {

// How long a forced export or curtailment outlives its price interval (or
// one interval length from its decision) without a new decision. The next
// interval's final price normally comes within a minute or two of its
// start; ten minutes ride out a slow or briefly failing service without
// letting a command decided on an old price run on.
constexpr std::chrono::minutes CommandGrace{10};
// How often the deadline is checked (ms).
constexpr int CommandDeadlineCheckInterval = 1000;

// What an override from outside (the home's hub) holds the battery at in
// place of the rules' choice. None of them can export or discharge more
// than the rules would: the worst it can do is keep energy in the battery.
CORVANTA_ENUM(TModeOverride, uint8_t, moAuto, moSelfConsumption, moSelfConsumptionWithCurtailment);

class TBatteryManager : public TFactoryObject {
 public:
  CORVANTA_CLASS(TBatteryManager, TFactoryObject)

  TBatteryManager();
  // Detaches from the price source and stops the deadline check; the other
  // components are not touched.
  ~TBatteryManager() override;

  // Stops the deadline check's timer thread.
  void StopThreads() override;

  // The manager's own clock; none (the system clock) unless set. Not owned.
  TTimeSource* TimeSource() const { return FTimeSource; }
  void SetTimeSource(TTimeSource* value) { FTimeSource = value; }

  TGridPriceDataSource* GridPriceDataSource() const { return FGridPriceDataSource; }
  // Also makes this manager the price source's OnUpdate handler.
  void SetGridPriceDataSource(TGridPriceDataSource* value);
  // The estimators live in the energy-level estimator, which must exist (one
  // is made with the manager, and a fresh one whenever the settings are
  // loaded).
  TPowerEstimator* GenerationEstimator() const;
  void SetGenerationEstimator(TPowerEstimator* value);
  TPowerEstimator* UsageEstimator() const;
  void SetUsageEstimator(TPowerEstimator* value);
  TEnergyLevelEstimator* EnergyLevelEstimator() const { return FEnergyLevelEstimator.get(); }
  void SetEnergyLevelEstimator(std::unique_ptr<TEnergyLevelEstimator> value);
  TMainsBatteryController* MainsBatteryController() const { return FMainsBatteryController; }
  void SetMainsBatteryController(TMainsBatteryController* value) {
    FMainsBatteryController = value;
  }

  bool Enabled() const { return FEnabled; }
  // Switches the controller's worker, then the price source's polling, then
  // the deadline check. The estimators start themselves when first asked
  // for an estimate.
  void SetEnabled(bool value);

  const TNotifyEvent& OnUpdate() const { return FOnUpdate; }
  // Raised after every decision pass that completes.
  void SetOnUpdate(TNotifyEvent handler) { FOnUpdate = std::move(handler); }
  // Called with the reason (the exception's message) after every
  // decision pass that fails, so a program can say that no decision was made.
  void SetOnPassFailed(std::function<void(const std::string& reason)> handler) {
    FOnPassFailed = std::move(handler);
  }

  // The mode of the controller's current command.
  TBatteryControllerMode BatteryControllerMode() const;
  TPriceMode PriceMode() const { return FPriceMode; }
  // kWh the last pass found available to sell.
  float AvailableEnergy() const { return GetAvailableEnergy(); }
  // The last decision's report, every line followed by a line break.
  std::string LastDecisionDetails() const;
  // What the last completed pass found and chose; empty before the first.
  const std::optional<TDecisionSummary>& LastDecision() const { return FLastDecision; }
  // The last pass's report as the log has it ('.' decimals), for what
  // other programs read; empty before the first and after a guard's.
  const std::vector<std::string>& LastDecisionReport() const { return FLastDecisionReport; }
  // What the last pass of the rules read; none before the first and after
  // a guard chose the command.
  const std::optional<TDecisionInputs>& LastDecisionInputs() const { return FLastDecisionInputs; }
  // The last decision's "Why: ..." line; empty before the first pass.
  std::string LastDecisionReason() const;

  // One decision pass, then OnUpdate. A pass that fails sends nothing, keeps
  // the last report, raises no OnUpdate, is logged as an error and is handed
  // to OnPassFailed. Without a fresh reading of the inverter the pass sends
  // self consumption instead.
  void ProcessInputData();

  // Sends self consumption, with the report and OnUpdate saying why, when
  // the forced export or curtailment last sent has outlived its deadline or
  // the wall clock was set; runs a pass that waits for a reading once one
  // has arrived (or the wait is over). Run every second while enabled;
  // callable at any time.
  void CheckCommandDeadline();
  // UTC after which the command last sent no longer holds, by the clocks
  // as they read now; nullopt when it has no deadline (self consumption, or
  // none sent).
  std::optional<TDateTime> CommandDeadline() const;
  // Holds the battery at `mode` instead of the rules' choice for `lasting`
  // on the monotonic clock, then returns to the rules (moAuto returns at
  // once); `from` names who asked, for the log, the report and the Why line.
  // Every guard still applies. Runs a pass, so it takes effect now.
  void SetModeOverride(TModeOverride mode, const std::string& from,
                       std::chrono::milliseconds lasting);
  // The override in force; moAuto when there is none or it ran out.
  TModeOverride ModeOverride() const;
  // "Self Consumption from MQTT until 14:05"; empty without an override.
  std::string ModeOverrideText() const;

  // A pass is waiting for a reading of the inverter.
  bool PassWaitingForReading() const { return FWaitingPass != TWaitingPass::None; }

  // The deadline of the command in force, for a successor at a reload that
  // carries the command over.
  struct TDeadlineHandover {
    std::optional<TMonotonicTime> Deadline;
    TDateTime DecidedAt = 0;
  };
  TDeadlineHandover DeadlineHandover() const { return {FCommandDeadline, FCommandDecidedAt}; }
  void TakeOverDeadline(const TDeadlineHandover& handover);

 protected:
  virtual float GetAvailableEnergy() const = 0;
  // The state of charge (%) at which a forced export now decided must stop;
  // none here.
  virtual std::optional<float> ExportReserve() const { return std::nullopt; }
  // Hands `command` to the controller (a forced export with ExportReserve)
  // and sets its deadline from the price source's current interval.
  void SendCommand(TBatteryCommand command);
  // The price source's update; runs a pass.
  virtual void OnPriceUpdate(TBaseClass& sender);
  // The rules decide on PassInputs(): the controller's reading and the
  // price source's current price are taken once, when the pass starts.
  virtual void InternalProcessInputData() = 0;
  const TDecisionInputs& PassInputs() const { return FPassInputs; }
  // A fresh energy-level estimator with every load of the settings.
  void InternalLoadSettings(TSettingsStore& store) override;

  // `chosen` as the mode override in force has it (subclasses know the
  // rate of a curtailment); `chosen` itself without one.
  virtual TBatteryCommand OverriddenCommand(const TBatteryCommand& chosen) const { return chosen; }

  // The manager's current local time, from its own clock.
  TDateTime ManagerLocalNow() const { return TTimeSource::LocalNow(FTimeSource); }

  std::vector<std::string> FLastDecisionDetails;
  std::vector<std::string> FLastDecisionReport;
  TPriceMode FPriceMode = pmNormal;
  std::optional<TDecisionSummary> FLastDecision;

 private:
  // The inputs of a pass of the rules starting now; the estimator steps
  // are added as the rules walk them.
  TDecisionInputs ReadPassInputs() const;
  // InternalProcessInputData on fresh inputs, which are kept when it completes.
  void RunRules();
  // Sends self consumption with a report whose first line is "Failsafe: "
  // + `reason` + "; returned to self consumption", logs that as a warning,
  // and makes the summary say the guard chose it.
  void FailSafe(const std::string& reason);
  // FailSafe, then OnUpdate; an error is logged.
  void FailSafeAndReport(const std::string& reason);
  // The pass waiting for a reading may run now; one whose price has gone
  // by meanwhile waits no more (the next price brings the next pass).
  bool WaitingPassMayRun();

  // Why a pass waits for a reading of the inverter: the first one since
  // enabling, or one that had to fail safe for want of it.
  enum class TWaitingPass : uint8_t { None, FirstReading, AfterFailsafe };

  TTimeSource* FTimeSource = nullptr;
  TGridPriceDataSource* FGridPriceDataSource = nullptr;
  TMainsBatteryController* FMainsBatteryController = nullptr;
  TNotifyEvent FOnUpdate;
  std::function<void(const std::string&)> FOnPassFailed;
  bool FEnabled = false;
  std::unique_ptr<TEnergyLevelEstimator> FEnergyLevelEstimator;
  // When the command last sent no longer holds.
  std::optional<TMonotonicTime> FCommandDeadline;
  // Local time of the pass that sent it.
  TDateTime FCommandDecidedAt = 0;
  // When the manager was last enabled; a pass waits for the first reading
  // up to FreshReadingLimit from then.
  std::optional<TMonotonicTime> FEnabledAt;
  TWaitingPass FWaitingPass = TWaitingPass::None;
  TModeOverride FModeOverride = moAuto;
  std::string FModeOverrideFrom;
  TMonotonicTime FModeOverrideEnds{};
  TWallClockStepWatch FWallClockWatch;
  TDecisionInputs FPassInputs;
  std::optional<TDecisionInputs> FLastDecisionInputs;
  // Made on the first enable; its name needs the concrete class.
  std::unique_ptr<TThreadBasedTimer> FDeadlineTimer;
  TLifetimeToken FLifetime;
};

// The registry of the battery manager role.
class TBatteryManagerFactory : public TFactory<TBatteryManager> {
 public:
  TBatteryManagerFactory() : TFactory("TBatteryManagerFactory") {}
};

// The process-wide battery manager factory.
TBatteryManagerFactory& BatteryManagerFactory();
// Adds a manager class to it (start-up, in the program's fixed order).
void RegisterBatteryManagerClass(TClassRef classType);

}  // namespace corvanta
