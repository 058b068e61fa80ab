#include "battery/MainsBatteryController.h"

#include <cmath>

#include "common/FormatSettings.h"
#include "runtime/Logging.h"

namespace corvanta {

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
  try {
    Initialise();
    ReadData();
    ProcessCommand();
  } catch (const std::exception& e) {
    LogException(e, "Exception in MainsBatteryController Background Thread");
    {
      const auto guard = CriticalSection()->StartAutoCriticalSection();
      FLastError = "Exception " + ExceptionClassName(e) + ": " + e.what();
    }
    SetStatus(bcsError);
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

void TMainsBatteryController::ProcessCommand() {
  TBatteryCommand command;
  TBatteryCommand current;
  {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    if (!FNewCommandPending) return;
    command = FNewCommand;
    current = FCurrentCommand;
  }
  // The command stays pending, so the error recurs until a supported one replaces it.
  if (!SupportedModes().Contains(command.Mode)) throw EUnsupportedMode(command.Mode);
  InternalProcessCommand(command);
  SetStatus(bcsOK);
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

// ---------------------------------------------------------------- factory

TMainsBatteryControllerFactory& MainsBatteryControllerFactory() {
  static TMainsBatteryControllerFactory factory;
  return factory;
}

void RegisterMainsBatteryControllerClass(TClassRef classType) {
  MainsBatteryControllerFactory().RegisterClass(classType);
}

}  // namespace corvanta
