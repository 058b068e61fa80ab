#include "battery/MainsBatteryController.h"

#include <cmath>

#include "common/FormatSettings.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

int64_t MillisecondsBetween(TDateTime earlier, TDateTime later) {
  return DateTimeToMilliseconds(later) - DateTimeToMilliseconds(earlier);
}

}  // namespace

CORVANTA_DEFINE_CLASS(TMainsBatteryController)

void TMainsBatteryController::DescribeClass(TClassDescription<TMainsBatteryController>& c) {
  c.Property("MaxExportPower", &T::MaxExportPower, &T::SetMaxExportPower)
      .Default(DefaultMaxExportPower)
      .DecimalPlaces(2)
      .Above(0)
      .AtMost(MaxSettablePower)
      .Unit("kW");
  c.Property("Enabled", &T::Enabled, &T::SetEnabled).StoreOff();
}

TMainsBatteryController::TMainsBatteryController()
    : FThreadRunner(TThreadRunner::CreateStopped(
          [this](bool&, int& timeToNextRun) { ThreadMethod(timeToNextRun); })) {}

TMainsBatteryController::~TMainsBatteryController() {
  if (!FThreadRunner->Stopped()) ReportThreadStillRunning(FWorkerOwnerName + " worker");
  StopWorker();
}

const ICriticalSectionEx<>& TMainsBatteryController::CriticalSection() const {
  std::call_once(FCriticalSectionCreated, [this] {
    FCriticalSection = TCriticalSectionEx<>::Create(ClassType()->ClassName() + ".CriticalSection");
  });
  return FCriticalSection;
}

// ---------------------------------------------------------------- main thread

void TMainsBatteryController::SetEnabled(bool value) {
  if (!value) FThreadRunner->Stop();
  FEnabled = value;
  if (!value) return;
  FWorkerOwnerName = ClassType()->ClassName();
  FThreadRunner->StartAsync();
}

void TMainsBatteryController::StopWorker() {
  FEnabled = false;
  if (FThreadRunner->Stop()) return;
  // The worker is inside a long device exchange on this very object:
  // returning now would free memory under it.
  FStoppingForGood = true;
  LogWarning(ClassType()->ClassName() + " is waiting for its worker to finish the current cycle");
  WaitForFunction([this] { return FThreadRunner->Stopped(); }, WaitForever);
}

void TMainsBatteryController::SetNewCommand(const TBatteryCommand& command) {
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    FNewCommandPending = true;
    FNewCommand = command;
  }
  FThreadRunner->Resume();
}

TBatteryCommand TMainsBatteryController::SelfConsumptionCommand() const {
  return TBatteryCommand::Create(bmSelfConsumption, FMaxExportPower);
}

bool TMainsBatteryController::ReturnToSelfConsumption(std::chrono::milliseconds timeout) {
  if (!FEnabled) return false;
  FExitDeadline = GetTickCount64() + static_cast<uint64_t>(timeout.count());
  const TBatteryCommand command = SelfConsumptionCommand();
  SetNewCommand(command);
  const bool written = WaitForFunction(
      [&] {
        const auto guard = CriticalSection()->StartAutoCriticalSection();
        return !FNewCommandPending && FCurrentCommand.Same(command);
      },
      static_cast<int>(timeout.count()));
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  if (written) {
    LogMessage(std::string("Exit: the inverter was returned to self consumption") +
                   (FDryRun ? " (dry run: nothing written)" : ""),
               log_Normal);
  } else {
    const std::string error = LastError();
    LogWarning("Exit: self consumption could not be written within " + seconds + " s" +
               (error.empty() ? "" : " (" + error + ")"));
  }
  return written;
}

bool TMainsBatteryController::ReadingIsFresh() const {
  const TDateTime last = FLastReadingTime;
  return last != 0 && MillisecondsBetween(last, UTCNow()) <=
                          std::chrono::milliseconds(FreshReadingLimit).count();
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

std::string TMainsBatteryController::BatteryPowerStr() const {
  return GetPowerStr("Charging", "Discharging", FBatteryPower);
}

// ---------------------------------------------------------------- worker

void TMainsBatteryController::ThreadMethod(int& timeToNextRun) {
  timeToNextRun = TimeBetweenRuns;
  bool healthy = RunCycleStep([this] { Initialise(); });
  // An exit's time is for its command alone.
  const bool exiting = FExitDeadline != 0;
  FPhase = TWorkerPhase::Reading;
  if (!exiting) healthy = healthy && RunCycleStep([this] { ReadData(); });
  // A command is not written before the device has told its limits; a
  // failed reading after that does not hold it up.
  if (FInitialised) {
    if (!exiting) {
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
    DebugMsg(e.what());
    return false;
  } catch (const std::exception& e) {
    LogException(e, "Exception in MainsBatteryController Background Thread");
    {
      const auto guard = CriticalSection()->StartAutoCriticalSection();
      FLastError = "Exception " + ExceptionClassName(e) + ": " + e.what();
    }
    SetStatus(bcsError);
    return false;
  }
}

void TMainsBatteryController::Initialise() {
  if (FInitialised) return;
  if (FStatus == bcsNotStarted) SetStatus(bcsInitialising);
  InternalInitialise();
  FInitialised = true;
  SetStatus(bcsInitialised);
}

void TMainsBatteryController::ReadData() {
  InternalReadData();
  FLastReadingTime = UTCNow();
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
  GetLoadPower();
}

bool TMainsBatteryController::ShouldAbandonExchange() const {
  if (FStoppingForGood || FThreadRunner->StopRequested()) return true;
  const uint64_t exitDeadline = FExitDeadline;
  if (exitDeadline == 0) return false;
  if (GetTickCount64() >= exitDeadline) return true;
  // Exiting: only writing the exit's self consumption is worth the time left.
  const auto guard = CriticalSection()->StartAutoCriticalSection();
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
  if (FNewCommandPending && !replacePending) return;
  FNewCommand = command;
  FNewCommandPending = true;
}

void TMainsBatteryController::GuardForcedExport() {
  std::string reason;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    const TBatteryCommand& inForce = FNewCommandPending ? FNewCommand : FCurrentCommand;
    if (inForce.Mode != bmForceExport) return;
    const float stateOfCharge = FStateOfCharge;
    if (!ReadingIsFresh()) {
      reason = "no inverter reading since " + LastReadingText();
    } else if (inForce.ExportReserve && stateOfCharge <= *inForce.ExportReserve) {
      reason = "the state of charge (" + FormatFixed(stateOfCharge, 1) +
               "%) has reached the reserve of " + FormatFixed(*inForce.ExportReserve, 1) + "%";
    } else {
      return;
    }
    HandOverFromWorker(SelfConsumptionCommand(), true);
  }
  LogWarning("Force export stopped: " + reason + "; returning to self consumption");
}

void TMainsBatteryController::ReapplyAfterConnectionLoss() {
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
    if (FNewCommandPending || FCurrentCommand.Mode == bmInitialising) return;
    inForce = FCurrentCommand;
  }
  const TDateTime now = UTCNow();
  const int64_t sinceLastCheck = MillisecondsBetween(FLastCommandCheck, now);
  // A clock set back counts as due.
  if (sinceLastCheck >= 0 &&
      sinceLastCheck < std::chrono::milliseconds(CommandCheckInterval).count()) {
    return;
  }
  FLastCommandCheck = now;
  const std::vector<std::string> differences = CommandDifferences();
  if (differences.empty()) return;
  for (const std::string& difference : differences) {
    LogWarning("The inverter no longer holds " + inForce.ToString() + ": " + difference +
               "; writing it again");
  }
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  HandOverFromWorker(inForce, false);
}

void TMainsBatteryController::ProcessCommand(bool setOK) {
  TBatteryCommand command;
  TBatteryCommand current;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    if (!FNewCommandPending) return;
    command = FNewCommand;
    current = FCurrentCommand;
    FApplyingCommand = command;
  }
  // The command stays pending, so the error recurs until a supported one replaces it.
  if (!SupportedModes().Contains(command.Mode)) throw EUnsupportedMode(command.Mode);
  InternalProcessCommand(command);
  // Written in full on the link as it is now: a loss before it is made good.
  FConnectionLost = false;
  FLastCommandCheck = UTCNow();
  // After a failure earlier in the cycle the status keeps that error.
  if (setOK) SetStatus(bcsOK);
  if (current.Mode != command.Mode) {
    LogMessage("Current Mode changed to " + command.ToString(), log_Normal);
  }
  TNotifyEvent handler;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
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
  SetExportLimit(usesRate ? command.Rate : FMaxExportPower.load());
}

void TMainsBatteryController::SetStatus(TBatteryControllerStatus newStatus) {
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
  static TMainsBatteryControllerFactory factory;
  return factory;
}

void RegisterMainsBatteryControllerClass(TClassRef classType) {
  MainsBatteryControllerFactory().RegisterClass(classType);
}

}  // namespace corvanta
