/*
 * Runs the battery's decision passes and limits how long a command stays in force. A pass, started
 * by a price update, a mode override or the timer, waits for a first inverter reading, falls back
 * to self consumption or runs the rules. SendCommand gives a command other than self consumption a
 * deadline on the monotonic clock. The timer queues CheckCommandDeadline for the main thread,
 * where it ends overrides, retries waiting passes and fails safe when the deadline passes or the
 * wall clock steps.
 */
#include "management/BatteryManager.h"

#include <algorithm>

#include "common/FormatSettings.h"
#include "runtime/Logging.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TBatteryManager)

TBatteryManager::TBatteryManager()
    : FEnergyLevelEstimator(std::make_unique<TEnergyLevelEstimator>()) {}

TBatteryManager::~TBatteryManager() {
  // The timer goes first so that it queues no further checks; then the lifetime those checks were
  // queued with is invalidated, and last the price source loses its callback, which captures this.
  FDeadlineTimer.reset();
  FLifetime.Invalidate();
  if (FGridPriceDataSource) FGridPriceDataSource->SetOnUpdate(nullptr);
}

// No deadline is checked from here on, until SetEnabled(true) makes a new timer.
void TBatteryManager::StopThreads() { FDeadlineTimer.reset(); }

void TBatteryManager::SetGridPriceDataSource(TGridPriceDataSource* value) {
  // A source that is replaced must not keep a callback into this manager. Setting the same source
  // again only renews its callback.
  if (FGridPriceDataSource && FGridPriceDataSource != value) {
    FGridPriceDataSource->SetOnUpdate(nullptr);
  }
  FGridPriceDataSource = value;
  if (FGridPriceDataSource) {
    FGridPriceDataSource->SetOnUpdate([this](TBaseClass& sender) { OnPriceUpdate(sender); });
  }
}

TPowerEstimator* TBatteryManager::GenerationEstimator() const {
  return FEnergyLevelEstimator ? FEnergyLevelEstimator->GenerationEstimator() : nullptr;
}

void TBatteryManager::SetGenerationEstimator(TPowerEstimator* value) {
  Assert(FEnergyLevelEstimator != nullptr,
         "TBatteryManager.SetGenerationEstimator needs its settings loaded first");
  FEnergyLevelEstimator->SetGenerationEstimator(value);
}

TPowerEstimator* TBatteryManager::UsageEstimator() const {
  return FEnergyLevelEstimator ? FEnergyLevelEstimator->UsageEstimator() : nullptr;
}

void TBatteryManager::SetUsageEstimator(TPowerEstimator* value) {
  Assert(FEnergyLevelEstimator != nullptr,
         "TBatteryManager.SetUsageEstimator needs its settings loaded first");
  FEnergyLevelEstimator->SetUsageEstimator(value);
}

void TBatteryManager::SetEnergyLevelEstimator(std::unique_ptr<TEnergyLevelEstimator> value) {
  FEnergyLevelEstimator = std::move(value);
}

void TBatteryManager::SetEnabled(bool value) {
  FEnabled = value;
  FEnabledAt.reset();
  // Starts the time allowed for the first reading; enabling again starts it anew.
  if (value) FEnabledAt = MonotonicNow();
  if (FMainsBatteryController) FMainsBatteryController->SetEnabled(value);
  if (FGridPriceDataSource) FGridPriceDataSource->SetEnabled(value);
  if (!FDeadlineTimer) {
    // Disabling a manager that has no timer needs none made.
    if (!value) return;
    FDeadlineTimer = std::make_unique<TThreadBasedTimer>(ClassType()->ClassName() + ".Timer");
    FDeadlineTimer->SetEventFireMethod(efm_TimerThread);
    FDeadlineTimer->SetInterval(CommandDeadlineCheckInterval);
    FDeadlineTimer->SetOnTimer([this](TThreadBasedTimer&) {
      // The timer's thread only queues the check, so the deadline and override fields are not
      // touched from it.
      QueueForMainThread([this] { CheckCommandDeadline(); }, FLifetime);
    });
  }
  FDeadlineTimer->SetEnabled(value);
}

TBatteryControllerMode TBatteryManager::BatteryControllerMode() const {
  return FMainsBatteryController ? FMainsBatteryController->CurrentCommand().Mode : bmInitialising;
}

std::string TBatteryManager::LastDecisionDetails() const {
  std::string text;
  for (const std::string& line : FLastDecisionDetails) text += line + "\n";
  return text;
}

std::string TBatteryManager::LastDecisionReason() const {
  return FLastDecision ? FLastDecision->Why() : std::string();
}

// One pass. FWaitingPass tells the timer whether to try again: CheckCommandDeadline reruns a pass
// that waited or failed safe once WaitingPassMayRun allows it. Without a controller there is no
// reading to wait for, and the rules run at once.
void TBatteryManager::ProcessInputData() {
  try {
    if (FMainsBatteryController && !FMainsBatteryController->ReadingIsFresh()) {
      // The first pass gives the controller the time a reading may take.
      if (FMainsBatteryController->LastReadingTime() == 0 && FEnabledAt &&
          MonotonicNow() - *FEnabledAt < FreshReadingLimit) {
        FWaitingPass = TWaitingPass::FirstReading;
        DebugMsg("The decision waits for the first reading of the inverter");
        return;
      }
      // Set before FailSafe, so that a throw in there still leaves the pass marked for another
      // try.
      FWaitingPass = TWaitingPass::AfterFailsafe;
      FailSafe("no inverter reading since " + FMainsBatteryController->LastReadingText());
    } else {
      FWaitingPass = TWaitingPass::None;
      RunRules();
    }
  } catch (const std::exception& e) {
    LogException(e, "TBatteryManager.ProcessInputData");
    // The log has the exception's class; the user reads what went wrong.
    if (FOnPassFailed) FOnPassFailed(e.what());
    return;
  }
  if (FOnUpdate) FOnUpdate(*this);
}

// Gathers what the pass decides on in one record. A controller, price source or generation
// estimator that is not set leaves its fields at their defaults.
TDecisionInputs TBatteryManager::ReadPassInputs() const {
  TDecisionInputs inputs;
  inputs.DecidedAt = ManagerLocalNow();
  inputs.DecidedAtUTC = UTCNow();
  if (const TMainsBatteryController* controller = FMainsBatteryController) {
    inputs.StateOfCharge = controller->StateOfCharge();
    inputs.CurrentCapacity = controller->CurrentCapacity();
    inputs.FullCapacity = controller->FullCapacity();
    inputs.MaxExportPower = controller->MaxExportPower();
  }
  if (const TGridPriceDataSource* prices = FGridPriceDataSource) {
    const TTimeBasedPrices list = prices->CopySellPrices();
    for (const TTimeBasedPrice& price : list.Items()) {
      inputs.Prices.push_back({price.StartTime, price.Duration, price.Price});
    }
    inputs.CurrentSellPrice = prices->CurrentSellPrice();
    inputs.CurrentSellPriceIsEstimate = prices->CurrentSellPriceIsEstimate();
    inputs.IntervalStartUTC = prices->CurrentIntervalStartUTC();
    inputs.IntervalEndUTC = prices->CurrentIntervalEndUTC();
    inputs.PriceAnswer = prices->AnswerFile();
  }
  if (const TPowerEstimator* generation = GenerationEstimator()) {
    inputs.ForecastAnswers = generation->AnswerFiles();
  }
  if (const TModeOverride mode = ModeOverride(); mode != moAuto) {
    inputs.Override = EnumValueToString(mode);
    inputs.OverrideFrom = FModeOverrideFrom;
    inputs.OverrideLeftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(FModeOverrideEnds - MonotonicNow())
            .count();
  }
  return inputs;
}

void TBatteryManager::RunRules() {
  // The estimator adds its steps to this record while the rules run. It becomes
  // FLastDecisionInputs only when they end without a throw, so a failed pass leaves the earlier
  // record in place.
  FPassInputs = ReadPassInputs();
  // The steps the rules walk are recorded with the pass, and only with it.
  struct TStepLogScope {
    TEnergyLevelEstimator& Estimator;
    // Runs on a throw too, so the estimator does not go on logging into this pass afterwards.
    ~TStepLogScope() { Estimator.SetStepLog(nullptr); }
  } stepLog{*FEnergyLevelEstimator};
  FEnergyLevelEstimator->SetStepLog(&FPassInputs.Estimates);
  InternalProcessInputData();
  FLastDecisionInputs = FPassInputs;
}

void TBatteryManager::SendCommand(TBatteryCommand command) {
  if (command.Mode == bmForceExport) command.ExportReserve = ExportReserve();
  FMainsBatteryController->SetNewCommand(command);
  // Cleared only after the controller took the command: if SetNewCommand throws, the deadline of
  // the earlier command still holds.
  FCommandDeadline.reset();
  // Self consumption is the safe state: it needs no deadline.
  if (command.Mode == bmSelfConsumption) return;
  // The interval's end is a wall-clock time; how long is left of it becomes
  // a timer on the monotonic clock.
  int64_t heldFor = 0;
  if (FGridPriceDataSource) {
    const int64_t end = DateTimeToMilliseconds(FGridPriceDataSource->CurrentIntervalEndUTC());
    const int64_t length = std::max<int64_t>(
        0, end - DateTimeToMilliseconds(FGridPriceDataSource->CurrentIntervalStartUTC()));
    // For an interval from 12:00 to 12:30, a command at 12:10 is held for 20 minutes. A clock
    // reading 11:50 would give 40, which the interval's length cuts to 30. At 12:35 it is -5
    // minutes, which shortens the grace added below. Without a price source only the grace is
    // left.
    heldFor = std::min(end - DateTimeToMilliseconds(UTCNow()), length);
  }
  FCommandDeadline = MonotonicNow() + std::chrono::milliseconds(heldFor) + CommandGrace;
  FCommandDecidedAt = LocalNow();
}

std::optional<TDateTime> TBatteryManager::CommandDeadline() const {
  if (!FCommandDeadline) return std::nullopt;
  return UTCAt(*FCommandDeadline);
}

// No command is sent here: the deadline handed over is kept as it is, and CheckCommandDeadline
// enforces it like one from SendCommand.
void TBatteryManager::TakeOverDeadline(const TDeadlineHandover& handover) {
  FCommandDeadline = handover.Deadline;
  FCommandDecidedAt = handover.DecidedAt;
}

void TBatteryManager::SetModeOverride(TModeOverride mode, const std::string& from,
                                      std::chrono::milliseconds lasting) {
  FModeOverride = mode;
  FModeOverrideFrom = mode == moAuto ? "" : from;
  // Kept on the monotonic clock, so setting the wall clock neither lengthens nor shortens the
  // override. With moAuto the end has no effect.
  FModeOverrideEnds = MonotonicNow() + lasting;
  ProcessInputData();
}

TModeOverride TBatteryManager::ModeOverride() const {
  // An override past its end counts as moAuto at once, even before CheckCommandDeadline has
  // cleared its fields.
  return FModeOverride != moAuto && MonotonicNow() < FModeOverrideEnds ? FModeOverride : moAuto;
}

std::string TBatteryManager::ModeOverrideText() const {
  const TModeOverride mode = ModeOverride();
  if (mode == moAuto) return "";
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(FModeOverrideEnds - MonotonicNow());
  // A TDateTime counts in days: 90 minutes left are 5,400,000 ms and add 0.0625.
  const TDateTime ends = ManagerLocalNow() + static_cast<double>(left.count()) / MSecsPerDay;
  return EnumValueToString(mode) + " from " + FModeOverrideFrom + " until " +
         FormatDateTime("hh:nn", ends);
}

void TBatteryManager::CheckCommandDeadline() {
  // Read on each check, ahead of the returns below, so that the watch is also kept up while no
  // deadline is set.
  const std::optional<std::chrono::milliseconds> step = FWallClockWatch.Check();
  // The field still holds a mode but the override no longer counts, so it has just run out.
  // Clearing the field below makes this happen once for each override.
  if (FModeOverride != moAuto && ModeOverride() == moAuto) {
    LogMessage("The mode override from " + FModeOverrideFrom + " ran out; back to Auto",
               log_Normal);
    FModeOverride = moAuto;
    FModeOverrideFrom.clear();
    // The rules decide again now, on the clocks as they read now.
    ProcessInputData();
    return;
  }
  if (FWaitingPass != TWaitingPass::None && WaitingPassMayRun()) {
    ProcessInputData();
    return;
  }
  // Without a deadline no command is in force that time could make wrong, so a clock step needs no
  // answer either.
  if (!FCommandDeadline) return;
  if (step) {
    // The deadline was worked out from the wall clock, so after a step it can no longer be relied
    // on. FailSafe sends self consumption, which clears the deadline and keeps the next check from
    // failing safe again.
    FailSafeAndReport(WallClockStepText(*step));
  } else if (MonotonicNow() >= *FCommandDeadline) {
    FailSafeAndReport("no final price since " + FormatDateTime("hh:nn", FCommandDecidedAt));
  }
}

bool TBatteryManager::WaitingPassMayRun() {
  const TGridPriceDataSource* prices = FGridPriceDataSource;
  // A pass decides on the current final price, not on one gone by meanwhile.
  if (!prices || prices->CurrentSellPriceIsEstimate() ||
      !TGridPriceDataSource::IsCurrentInterval(prices->CurrentIntervalStartUTC(),
                                               prices->CurrentIntervalEndUTC(), UTCNow())) {
    // Gives up the wait, so the timer stops retrying; the next price update starts a pass of its
    // own.
    FWaitingPass = TWaitingPass::None;
    return false;
  }
  if (!FMainsBatteryController || FMainsBatteryController->ReadingIsFresh()) return true;
  // The first pass waits no longer than a reading may take; then it fails safe.
  return FWaitingPass == TWaitingPass::FirstReading &&
         (!FEnabledAt || MonotonicNow() - *FEnabledAt >= FreshReadingLimit);
}

// For the timer's checks. ProcessInputData calls FailSafe directly, as it has its own handler and
// calls FOnUpdate itself.
void TBatteryManager::FailSafeAndReport(const std::string& reason) {
  try {
    FailSafe(reason);
  } catch (const std::exception& e) {
    LogException(e, "TBatteryManager.CheckCommandDeadline");
    return;
  }
  if (FOnUpdate) FOnUpdate(*this);
}

// Needs a controller to be set. The command goes out before the texts change, so if sending
// throws, the details still describe the decision before.
void TBatteryManager::FailSafe(const std::string& reason) {
  const TMainsBatteryController& controller = *FMainsBatteryController;
  const TBatteryCommand command = controller.SelfConsumptionCommand();
  SendCommand(command);
  const std::string firstLine = "Failsafe: " + reason + "; returned to self consumption";
  LogWarning(firstLine);
  FLastDecisionDetails = {
      firstLine,
      "Last Update: " + DateTimeToStr(LocalNow()),
      "Battery Controller Mode: " + EnumValueToString(command.Mode),
      "Battery SOC: " + FormatFixed(controller.StateOfCharge(), 1) + "%",
      "Export Limit: " + FormatFixed(command.Rate, 1) + " kW",
  };
  // The recorded inputs and report belong to a run of the rules, and this command did not come
  // from one.
  FLastDecisionInputs.reset();
  FLastDecisionReport.clear();
  // The Why line and the chart must not go on showing the rules' last choice.
  TDecisionSummary& summary = FLastDecision ? *FLastDecision : FLastDecision.emplace();
  summary.DecidedAt = ManagerLocalNow();
  summary.Command = command;
  summary.Failsafe = reason;
}

void TBatteryManager::OnPriceUpdate(TBaseClass&) { ProcessInputData(); }

void TBatteryManager::InternalLoadSettings(TSettingsStore& store) {
  TFactoryObject::InternalLoadSettings(store);
  // The new estimator replaces the old one, and the generation and usage estimators set on that
  // are not carried over, so they have to be set after loading.
  SetEnergyLevelEstimator(std::make_unique<TEnergyLevelEstimator>());
}

TBatteryManagerFactory& BatteryManagerFactory() {
  // Made at the first call, so classes can register during static initialisation whatever the
  // order of the source files.
  static TBatteryManagerFactory factory;
  return factory;
}

void RegisterBatteryManagerClass(TClassRef classType) {
  BatteryManagerFactory().RegisterClass(classType);
}

}  // namespace corvanta
