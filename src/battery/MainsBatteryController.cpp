/*
 * Runs the cycle that brings an inverter to the commanded mode and keeps it there: set up the
 * device, read it, run the guards, write what is pending. Commands from the main thread and from
 * the guards meet in FNewCommand and FNewCommandPending under the critical section; ProcessCommand
 * writes the pending one without holding the lock and then records it as FCurrentCommand. Each
 * step runs inside RunCycleStep, which turns a failure into the Error status so that the next
 * cycle can try again. Event handlers are copied under the lock and called after its release.
 * TakeOver belongs before SetEnabled(true).
 */
#include "battery/MainsBatteryController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/FormatSettings.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// "register 40031 found 5, expected 2; register 40038 found ..."
std::string FoundTexts(const std::vector<TCommandDifference>& differences) {
  std::string text;
  for (const auto& difference : differences) {
    text += (text.empty() ? "register " : "; register ") + std::to_string(difference.RegisterNo) +
            " found " + std::to_string(difference.Found) + ", expected " +
            std::to_string(difference.Expected);
  }
  return text;
}

}  // namespace

std::string TCommandDifference::Text() const {
  return "register " + std::to_string(RegisterNo) + " (unit " + std::to_string(Unit) + ") holds " +
         std::to_string(Found) + ", expected " + std::to_string(Expected);
}

CORVANTA_DEFINE_CLASS(TMainsBatteryController)

void TMainsBatteryController::DescribeClass(TClassDescription<TMainsBatteryController>& c) {
  c.Property("MaxExportPower", &T::MaxExportPower, &T::SetMaxExportPower)
      .Default(DefaultMaxExportPower)
      .DecimalPlaces(2)
      .Above(0)
      .AtMost(MaxSettablePower)
      .Unit("kW")
      .Help("most the inverter may export");
  c.Property("Enabled", &T::Enabled, &T::SetEnabled).StoreOff();
}

// The runner is created stopped because the lambda captures this: the members declared after
// FThreadRunner, and the derived class, are not built yet. SetEnabled starts it.
TMainsBatteryController::TMainsBatteryController()
    : FThreadRunner(TThreadRunner::CreateStopped(
          [this](bool&, int& timeToNextRun) { ThreadMethod(timeToNextRun); })) {}

TMainsBatteryController::~TMainsBatteryController() {
  // Asked before StopWorker, after which the runner would no longer show that the worker had been
  // left running.
  if (!FThreadRunner->Stopped()) ReportThreadStillRunning(FWorkerOwnerName + " worker");
  StopWorker();
}

const ICriticalSectionEx<>& TMainsBatteryController::CriticalSection() const {
  // The first caller may be either thread, so call_once lets one create the section while the
  // other waits for it.
  std::call_once(FCriticalSectionCreated, [this] {
    FCriticalSection = TCriticalSectionEx<>::Create(ClassType()->ClassName() + ".CriticalSection");
  });
  return FCriticalSection;
}

// ---------------------------------------------------------------- main thread

void TMainsBatteryController::SetEnabled(bool value) {
  // Unlike StopWorker, this ignores the result of Stop, so after a time-out the worker may still
  // be finishing its cycle when the method returns.
  if (!value) FThreadRunner->Stop();
  FEnabled = value;
  if (!value) return;
  FWorkerOwnerName = ClassType()->ClassName();
  FThreadRunner->StartAsync();
}

void TMainsBatteryController::StopWorker() {
  // Makes a later ReturnToSelfConsumption return false at once instead of waiting for a worker
  // that is gone.
  FEnabled = false;
  if (FThreadRunner->Stop()) return;
  // The worker is inside a long device exchange on this very object:
  // returning now would free memory under it.
  FStoppingForGood = true;
  // FStoppingForGood, set just before, makes ShouldAbandonExchange true, so a device class that
  // asks it ends its exchange early and shortens this unlimited wait. Nothing resets the flag.
  LogWarning(ClassType()->ClassName() + " is waiting for its worker to finish the current cycle");
  WaitForFunction([this] { return FThreadRunner->Stopped(); }, WaitForever);
}

void TMainsBatteryController::SetNewCommand(const TBatteryCommand& command) {
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // A command still waiting is replaced, not queued. The retry wait of a refused command is not
    // reset here: an equal command still waits its turn, a different one does not.
    FNewCommandPending = true;
    FNewCommand = command;
    // A decision is written, and checked, afresh.
    FHoldingBack = false;
  }
  // Called after the lock is released, so that the woken worker does not run straight into it.
  FThreadRunner->Resume();
}

TBatteryCommand TMainsBatteryController::SelfConsumptionCommand() const {
  return TBatteryCommand::Create(bmSelfConsumption, FMaxExportPower);
}

bool TMainsBatteryController::ReturnToSelfConsumption(std::chrono::milliseconds timeout,
                                                      const std::string& occasion) {
  if (!FEnabled) return false;
  // Set before the command is handed over, so that a reading under way can already be given up and
  // the worker gets to the command sooner. Nothing clears it: later cycles no longer read or run
  // the guards.
  FExitDeadline = GetTickCount64() + static_cast<uint64_t>(timeout.count());
  const TBatteryCommand command = SelfConsumptionCommand();
  SetNewCommand(command);
  const bool written = WaitForFunction(
      [&] {
        const auto guard = CriticalSection()->StartAutoCriticalSection();
        // Both tests are needed. If self consumption was already in force, FCurrentCommand matches
        // before anything is written, and only the pending flag shows that the write is still to
        // come; the comparison in turn keeps another command from counting as this one.
        return !FNewCommandPending && FCurrentCommand.Same(command);
      },
      static_cast<int>(timeout.count()));
  // The cast cuts off fractions: a timeout of 5500 ms is reported as 5 s.
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  if (written) {
    LogMessage(occasion + ": the inverter was returned to self consumption" +
                   (FDryRun ? " (dry run: nothing written)" : ""),
               log_Normal);
  } else {
    // May be empty, since an abandoned exchange records no error.
    const std::string error = LastError();
    LogWarning(occasion + ": self consumption could not be written within " + seconds + " s" +
               (error.empty() ? "" : " (" + error + ")"));
  }
  return written;
}

bool TMainsBatteryController::SameDevice(const TMainsBatteryController& other) const {
  return ClassType() == other.ClassType();
}

TControllerHandover TMainsBatteryController::Handover() const {
  TControllerHandover handover;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    handover.Command = FNewCommandPending ? FNewCommand : FCurrentCommand;
  }
  // Filled by position, in the order TLiveValues declares its members. All are floats, so a change
  // of order in either place would swap values without a compiler error.
  handover.Values = {FFullCapacity, FStateOfCharge, FSolarGeneration, FInverterPower,
                     FGridPower,    FBatteryPower,  FLoadPower};
  handover.ReadUTC = FLastReadingTime;
  handover.ReadAt = FLastReadingAt;
  handover.StartChecked = FStartChecked;
  return handover;
}

void TMainsBatteryController::TakeOver(const TControllerHandover& handover) {
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // FCurrentCommand is set too, so that CurrentCommand shows it at once and ProcessCommand sees
    // no change of mode; FNewCommand with its flag gets it written in the first cycle.
    FCurrentCommand = handover.Command;
    FNewCommand = handover.Command;
    // bmInitialising is the mode of a default command and means that none was given yet, so there
    // is nothing to write.
    FNewCommandPending = handover.Command.Mode != bmInitialising;
  }
  // Stored without the plausibility check: a predecessor that has read nothing hands over a
  // capacity of 0, which SetFullCapacity would refuse with an exception.
  FFullCapacity = handover.Values.FullCapacity;
  FStateOfCharge = handover.Values.StateOfCharge;
  FSolarGeneration = handover.Values.SolarGeneration;
  FInverterPower = handover.Values.InverterPower;
  FGridPower = handover.Values.GridPower;
  FBatteryPower = handover.Values.BatteryPower;
  FLoadPower = handover.Values.LoadPower;
  FLastReadingTime = handover.ReadUTC;
  // min() is the mark for no reading that ReadingIsFresh looks for. A default ReadAt is the
  // clock's epoch and would pass for a real time.
  FLastReadingAt = handover.ReadUTC == 0 ? TMonotonicTime::min() : handover.ReadAt;
  FStartChecked = handover.StartChecked;
}

bool TMainsBatteryController::ReadingIsFresh() const {
  const TMonotonicTime last = FLastReadingAt;
  // Must come before the subtraction, which would overflow with min().
  if (last == TMonotonicTime::min()) return false;
  const auto age = MonotonicNow() - last;
  return age >= TMonotonicClock::duration::zero() && age <= FreshReadingLimit;
}

void TMainsBatteryController::SetLastReadingTime(TDateTime utc) {
  FLastReadingTime = utc;
  FLastReadingAt = utc == 0 ? TMonotonicTime::min() : MonotonicAt(utc);
}

std::string TMainsBatteryController::LastReadingText() const {
  const TDateTime last = FLastReadingTime;
  if (last == 0) return "the start";
  return FormatDateTime("hh:nn:ss", LocalTimeOf(last));
}

void TMainsBatteryController::SetOnDryRunWrite(TDryRunWriteEvent handler) {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  FOnDryRunWrite = std::move(handler);
}

std::string TMainsBatteryController::Problem() const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  return FProblem;
}

void TMainsBatteryController::SetOnProblemChange(TNotifyEvent handler) {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  FOnProblemChange = std::move(handler);
}

void TMainsBatteryController::SetOnNotice(TControllerNoticeEvent handler) {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  FOnNotice = std::move(handler);
}

void TMainsBatteryController::SetFullCapacity(float kWh) {
  // Plausible throws before the assignment, so a refused value leaves the previous one in place.
  FFullCapacity = Plausible(kWh, 0, MaxPlausibleCapacity, true, "capacity", " kWh");
}

void TMainsBatteryController::SetStateOfCharge(float percent) {
  FStateOfCharge = Plausible(percent, 0, 100, false, "state of charge", "%");
}

// The test states what is allowed rather than what is refused, so a NaN, for which each comparison
// is false, is refused as well. A state of charge of 100 passes and 100.1 does not; a capacity of
// exactly 0 or 1000 is refused.
float TMainsBatteryController::Plausible(float value, float minimum, float maximum,
                                         bool aboveMinimum, const char* what,
                                         const char* unit) const {
  // A capacity must lie strictly between its bounds, the others may touch them.
  const bool within =
      aboveMinimum ? value > minimum && value < maximum : value >= minimum && value <= maximum;
  if (within) return value;
  const TFormatSettings& invariant = TFormatSettings::Invariant();
  const std::string range = aboveMinimum ? "above " + FloatToStr(minimum, invariant) +
                                               " and below " + FloatToStr(maximum, invariant)
                                         : "within " + FloatToStr(minimum, invariant) + " to " +
                                               FloatToStr(maximum, invariant);
  throw EImplausibleReading(LastReadText() + ": a " + what + " of " + FloatToStr(value, invariant) +
                            unit + " is impossible (it must lie " + range + unit + ")");
}

TBatteryCommand TMainsBatteryController::CurrentCommand() const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  return FCurrentCommand;
}

std::string TMainsBatteryController::LastError() const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  return FLastError;
}

std::string TMainsBatteryController::StatusWithErrorMessage() const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  // SetStatus changes the status and clears the error text in one hold of this lock, so reading
  // both under it cannot pair Error with a text already cleared. The local copy keeps both uses
  // below on the same status.
  const TBatteryControllerStatus status = FStatus;
  std::string text = EnumValueToString(status);
  if (status == bcsError) text += ": " + FLastError;
  return text;
}

void TMainsBatteryController::SetOnStatusChange(TNotifyEvent handler) {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  FOnStatusChange = std::move(handler);
}

void TMainsBatteryController::SetOnReadData(TNotifyEvent handler) {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  FOnReadData = std::move(handler);
}

void TMainsBatteryController::SetOnCurrentCommandUpdated(TNotifyEvent handler) {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  FOnCurrentCommandUpdated = std::move(handler);
}

std::string TMainsBatteryController::GetPowerStr(const std::string& positiveValue,
                                                 const std::string& negativeValue, float power) {
  // The sign is dropped here and told by the text, which goes by the unrounded value: -0.004 with
  // the battery's texts gives "0.00 kW (Discharging)".
  std::string text = FormatFixed(std::fabs(power), 2) + " kW";
  if (power > 0) text += " (" + positiveValue + ")";
  if (power < 0) text += " (" + negativeValue + ")";
  return text;
}

std::string TMainsBatteryController::InverterPowerStr() const {
  return GetPowerStr("Generating", "Charging", FInverterPower);
}

std::string TMainsBatteryController::GridPowerStr() const {
  return GetPowerStr("Importing", "Exporting", FGridPower);
}

// The sign runs opposite to InverterPowerStr: charging is positive here and negative there.
std::string TMainsBatteryController::BatteryPowerStr() const {
  return GetPowerStr("Charging", "Discharging", FBatteryPower);
}

// ---------------------------------------------------------------- worker

void TMainsBatteryController::ThreadMethod(int& timeToNextRun) {
  timeToNextRun = TimeBetweenRuns;
  // An exit's cycles read nothing, so they leave the values as they are.
  FReadingDue = FExitDeadline == 0;
  // Returns at once when the device is already initialised. After a failure the next cycle tries
  // again, and until it succeeds this one neither reads nor writes.
  bool healthy = RunCycleStep([this] { Initialise(); });
  // An exit's time is for its command alone.
  const bool exiting = FExitDeadline != 0;
  // ShouldAbandonExchange goes by the phase: during an exit, an exchange outside Applying is given
  // up.
  FPhase = TWorkerPhase::Reading;
  if (!exiting) healthy = healthy && RunCycleStep([this] { ReadData(); });
  // A command is not written before the device has told its limits; a
  // failed reading after that does not hold it up.
  if (FInitialised) {
    if (!exiting) {
      // Stands to the left of && so that the guards run after a failed reading too; the other way
      // round, GuardForcedExport would not notice that the last reading had grown old.
      // CheckCommandInForce comes last because it reads the device and may throw, which would skip
      // whatever followed it.
      healthy = RunCycleStep([this] {
                  GuardForcedExport();
                  ReapplyAfterConnectionLoss();
                  CheckCommandInForce();
                }) &&
                healthy;
    }
    FPhase = TWorkerPhase::Applying;
    RunCycleStep([this, healthy] { ProcessCommand(healthy); });
  }
  FPhase = TWorkerPhase::Idle;
}

bool TMainsBatteryController::RunCycleStep(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const EExchangeAbandoned& e) {
    // The status and the last error stay as they are, yet the result is false, so a cycle cut
    // short is not reported as OK.
    DebugMsg(e.what());
    return false;
  } catch (const std::exception& e) {
    // A register that holds nonsense holds it every second: once is enough.
    const bool implausible = dynamic_cast<const EImplausibleReading*>(&e) != nullptr;
    // The exchange is evaluated only for an implausible reading: the first finds false and is
    // logged, the next ones find true until ReadData clears the flag. Other exceptions are logged
    // each time.
    if (!implausible || !std::exchange(FImplausibleReadingLogged, true)) {
      LogException(e, "Exception in MainsBatteryController Background Thread");
    }
    const std::string error = FailureText(e);
    // Filled only when the status is already Error, the case in which SetStatus returns without
    // raising anything. So a change of status and a change of text each raise the event once.
    TNotifyEvent newMessage;
    {
      const auto guard = CriticalSection()->StartAutoCriticalSection();
      // Still in error, but for another reason: that is news for the status too.
      if (FStatus == bcsError && FLastError != error) newMessage = FOnStatusChange;
      FLastError = error;
    }
    // Before the status says so, so that whoever it tells sees both.
    if (FReadingDue) FLiveValuesStale = true;
    // FLastError is set by now, so a handler that asks for StatusWithErrorMessage gets the text of
    // this failure.
    SetStatus(bcsError);
    RaiseEvent(newMessage);
    return false;
  }
}

void TMainsBatteryController::Initialise() {
  if (FInitialised) return;
  // Only on the first attempt: a retry after a failure keeps showing Error until it succeeds.
  if (FStatus == bcsNotStarted) SetStatus(bcsInitialising);
  InternalInitialise();
  CheckStartMode();
  // Set after both calls, so that an exception in either makes the next cycle start over.
  FInitialised = true;
  SetStatus(bcsInitialised);
}

void TMainsBatteryController::CheckStartMode() {
  if (FStartChecked) return;
  const TBatteryControllerMode found = StartMode();
  // Set only after StartMode has returned: if reading the device fails, the next attempt at
  // initialising looks again.
  FStartChecked = true;
  if (found == bmSelfConsumption) return;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // What this run has handed over is written anyway.
    if (FNewCommandPending || FCurrentCommand.Mode != bmInitialising) return;
    HandOverFromWorker(SelfConsumptionCommand(), false);
  }
  const std::string notice = "Found the inverter in " + EnumValueToString(found) +
                             " at start; returned to self consumption until the first decision" +
                             (FDryRun ? " (dry run: nothing written)" : "");
  LogWarning(notice);
  TControllerNoticeEvent handler;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    handler = FOnNotice;
  }
  if (handler) handler(notice);
}

void TMainsBatteryController::ReadData() {
  // An exception leaves the method here, so the reading time moves on only after a complete
  // reading.
  InternalReadData();
  FImplausibleReadingLogged = false;
  FLastReadingTime = UTCNow();
  FLastReadingAt = MonotonicNow();
  // From here on, a failure later in the cycle no longer marks the live values as stale.
  FReadingDue = false;
  FLiveValuesStale = false;
  TNotifyEvent handler;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    handler = FOnReadData;
  }
  RaiseEvent(handler);
}

void TMainsBatteryController::InternalReadData() {
  GetStateOfCharge();
  GetGridPower();
  GetInverterPower();
  GetPVPower();
  GetBatteryPower();
  // Last because the base version adds up the grid and inverter power just read: exporting 1 kW
  // (-1) while generating 3 kW gives a load of 2 kW.
  GetLoadPower();
}

bool TMainsBatteryController::ShouldAbandonExchange() const {
  if (FStoppingForGood || FThreadRunner->StopRequested()) return true;
  // Read once, so that both tests below use the same deadline.
  const uint64_t exitDeadline = FExitDeadline;
  if (exitDeadline == 0) return false;
  if (GetTickCount64() >= exitDeadline) return true;
  // Exiting: only writing the exit's self consumption is worth the time left.
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  // The phase alone is not enough: when an exit begins, the worker may be in the middle of writing
  // an older command, such as a forced export.
  return !(FPhase == TWorkerPhase::Applying && FApplyingCommand.Mode == bmSelfConsumption);
}

void TMainsBatteryController::AbandonExchangeIfAsked() const {
  if (ShouldAbandonExchange()) {
    throw EExchangeAbandoned(ClassType()->ClassName() +
                             " gave up a device exchange: its worker is stopping");
  }
}

void TMainsBatteryController::HandOverFromWorker(const TBatteryCommand& command,
                                                 bool replacePending) {
  // Keeps a guard from overwriting a newer decision. Only GuardForcedExport passes true, because
  // the pending command may itself be the export it has to end.
  if (FNewCommandPending && !replacePending) return;
  // Unlike SetNewCommand, this leaves FHoldingBack alone and wakes nobody: the callers run on the
  // worker, ahead of ProcessCommand in the same cycle.
  FNewCommand = command;
  FNewCommandPending = true;
}

void TMainsBatteryController::GuardForcedExport() {
  std::string reason;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // The pending command counts first, so a forced export that must not go on is stopped before
    // it is written.
    const TBatteryCommand& inForce = FNewCommandPending ? FNewCommand : FCurrentCommand;
    if (inForce.Mode != bmForceExport) return;
    const float stateOfCharge = FStateOfCharge;
    // Freshness is tested first, because an old state of charge says nothing about the reserve.
    // With a fresh reading and a reserve of 20 %, the export ends at 20.0 % and goes on at 20.1 %.
    if (!ReadingIsFresh()) {
      reason = "no inverter reading since " + LastReadingText();
    } else if (inForce.ExportReserve && stateOfCharge <= *inForce.ExportReserve) {
      const TFormatSettings& invariant = TFormatSettings::Invariant();
      reason = "the state of charge (" + FormatFixed(stateOfCharge, 1, invariant) +
               "%) has reached the reserve of " +
               FormatFixed(*inForce.ExportReserve, 1, invariant) + "%";
    } else {
      return;
    }
    // inForce may refer to FNewCommand, which this overwrites, so the reason has to be complete by
    // now.
    HandOverFromWorker(SelfConsumptionCommand(), true);
  }
  LogWarning("Force export stopped: " + reason + "; returning to self consumption");
}

void TMainsBatteryController::ReapplyAfterConnectionLoss() {
  // Reads and clears the flag in one step, so a loss reported just after it is kept for the next
  // cycle. Returning below with a command pending loses nothing, as writing that command makes
  // good the loss.
  if (!FConnectionLost.exchange(false)) return;
  TBatteryCommand inForce;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    if (FNewCommandPending || FCurrentCommand.Mode == bmInitialising) return;
    inForce = FCurrentCommand;
    HandOverFromWorker(inForce, false);
  }
  LogMessage("The link to the inverter was lost: writing " + inForce.ToString() + " again",
             log_Normal);
}

void TMainsBatteryController::CheckCommandInForce() {
  // A dry run wrote nothing to compare with.
  if (FDryRun) return;
  TBatteryCommand inForce;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // While holding back, no check runs, so a Problem stands until a new command has been written
    // and a later check finds it held.
    if (FNewCommandPending || FCurrentCommand.Mode == bmInitialising || FHoldingBack) return;
    inForce = FCurrentCommand;
  }
  const TMonotonicTime now = MonotonicNow();
  if (now - FLastCommandCheck < CommandCheckInterval) return;
  // Noted before the device is read, so a failed check is repeated after a full interval, not in
  // each cycle.
  FLastCommandCheck = now;
  const std::vector<TCommandDifference> differences = CommandDifferences();
  if (differences.empty()) {
    SetProblem("");
    return;
  }
  // Old entries go before the new one is counted. Undone at minute 0 and again at minute 8 makes
  // two entries and a Problem; at minute 11 the first is dropped and the command is simply written
  // again. Entries outlive a new decision, so that one too may become a Problem the first time it
  // is undone.
  std::erase_if(FCommandUndoneAt,
                [&](TMonotonicTime undoneAt) { return now - undoneAt > CommandUndoneWindow; });
  FCommandUndoneAt.push_back(now);
  if (FCommandUndoneAt.size() >= 2) {
    {
      const auto guard = CriticalSection()->StartAutoCriticalSection();
      FHoldingBack = true;
    }
    SetProblem("The inverter does not hold the command (" + FoundTexts(differences) +
               "): another program may be controlling it");
    return;
  }
  for (const TCommandDifference& difference : differences) {
    LogWarning("The inverter no longer holds " + inForce.ToString() + ": " + difference.Text() +
               "; writing it again");
  }
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  // The lock was free while the registers were read; passing false lets a decision that arrived
  // meanwhile win.
  HandOverFromWorker(inForce, false);
}

void TMainsBatteryController::SetProblem(const std::string& problem) {
  TNotifyEvent handler;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // Also ends the usual case, a successful check with no Problem to clear, without a log line or
    // an event.
    if (FProblem == problem) return;
    FProblem = problem;
    handler = FOnProblemChange;
  }
  if (problem.empty()) {
    LogMessage("The inverter holds the command again", log_Normal);
  } else {
    LogWarning(problem + "; it is not written again before the next decision");
  }
  RaiseEvent(handler);
}

bool TMainsBatteryController::CommandRetryWaiting(const TBatteryCommand& command) const {
  // An exit's time is short, and its command is what matters.
  if (FExitDeadline != 0) return false;
  return FCommandRetryWait.count() > 0 && command.Same(FRefusedCommand) &&
         MonotonicNow() < FCommandRetryAt;
}

void TMainsBatteryController::RecordRefusedCommand(const TBatteryCommand& command) {
  if (!command.Same(FRefusedCommand)) FCommandRetryWait = std::chrono::milliseconds(0);
  FRefusedCommand = command;
  // Refusals of the same command in a row give waits of 1, 2, 4, 8, 16, 30 and then 30 s again; a
  // different command starts at 1 s.
  FCommandRetryWait =
      FCommandRetryWait.count() == 0
          ? std::chrono::milliseconds(FirstCommandRetryWait)
          : std::min<std::chrono::milliseconds>(FCommandRetryWait * 2, MaxCommandRetryWait);
  // Counted from the end of the failed attempt, so a slow exchange does not use up the wait.
  FCommandRetryAt = MonotonicNow() + FCommandRetryWait;
}

void TMainsBatteryController::ProcessCommand(bool setOK) {
  // Copies, so that the device exchange runs without the lock and the main thread can hand over a
  // newer command meanwhile.
  TBatteryCommand command;
  TBatteryCommand current;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    if (!FNewCommandPending) return;
    command = FNewCommand;
    current = FCurrentCommand;
  }
  if (CommandRetryWaiting(command)) return;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    FApplyingCommand = command;
  }
  // The command stays pending, so the error recurs until a supported one replaces it.
  if (!SupportedModes().Contains(command.Mode)) throw EUnsupportedMode(command.Mode);
  // The test for a supported mode stands outside this block, so an unsupported command gets no
  // retry wait and fails again in each cycle.
  try {
    InternalProcessCommand(command);
  } catch (const EExchangeAbandoned&) {
    // Giving up is no refusal by the device, so no retry wait is recorded.
    throw;
  } catch (...) {
    RecordRefusedCommand(command);
    throw;
  }
  FCommandRetryWait = std::chrono::milliseconds(0);
  // Written in full on the link as it is now: a loss before it is made good.
  FConnectionLost = false;
  // The first check comes a full interval after the write.
  FLastCommandCheck = MonotonicNow();
  // After a failure earlier in the cycle the status keeps that error.
  if (setOK) SetStatus(bcsOK);
  // A new rate within the same mode is not logged.
  if (current.Mode != command.Mode) {
    LogMessage("Current Mode changed to " + command.ToString(), log_Normal);
  }
  TNotifyEvent handler;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // Changed under the same lock as the pending flag, because ReturnToSelfConsumption tests the
    // two together.
    FCurrentCommand = command;
    // A newer command handed over meanwhile stays pending for the next cycle.
    if (command.Same(FNewCommand)) FNewCommandPending = false;
    handler = FOnCurrentCommandUpdated;
  }
  RaiseEvent(handler);
}

void TMainsBatteryController::InternalProcessCommand(const TBatteryCommand& command) {
  const bool usesRate =
      command.Mode == bmSelfConsumptionWithCurtailment || command.Mode == bmForceExport;
  // load() makes both branches a float; between a float and an atomic, which convert into each
  // other, the expression would not compile. Self consumption takes the present MaxExportPower,
  // not the rate in the command, so a limit changed since the hand-over counts.
  SetExportLimit(usesRate ? command.Rate : FMaxExportPower.load());
}

void TMainsBatteryController::SetStatus(TBatteryControllerStatus newStatus) {
  // Keeps the event from being raised in each cycle while the status stays the same; RunCycleStep
  // raises it for a new error text.
  if (newStatus == FStatus) return;
  TNotifyEvent handler;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    if (newStatus != bcsError) FLastError.clear();
    FStatus = newStatus;
    handler = FOnStatusChange;
  }
  RaiseEvent(handler);
}

void TMainsBatteryController::RaiseEvent(const TNotifyEvent& event) {
  if (event) event(*this);
}

void TMainsBatteryController::ReportDryRunWrite(const std::string& text) {
  LogMessage(text, log_Normal);
  TDryRunWriteEvent handler;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    handler = FOnDryRunWrite;
  }
  if (handler) handler(text);
}

// ---------------------------------------------------------------- factory

TMainsBatteryControllerFactory& MainsBatteryControllerFactory() {
  // Created at the first call, so classes can be registered without regard to the order in which
  // other static objects are built.
  static TMainsBatteryControllerFactory factory;
  return factory;
}

void RegisterMainsBatteryControllerClass(TClassRef classType) {
  MainsBatteryControllerFactory().RegisterClass(classType);
}

}  // namespace corvanta
