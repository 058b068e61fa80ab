#include "app/CorvantaService.h"

#include <mutex>
#include <ostream>

#include "app/SignalWatcher.h"
#include "common/FileUtils.h"
#include "common/Platform.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "web/ResponseArchive.h"

namespace corvanta {

namespace {
constexpr int ArchiveCleanupInterval = 60 * 60 * 1000;  // hourly
constexpr int ExitInvalidConfiguration = 2;
constexpr int ExitStartFailed = 1;
}  // namespace

TCorvantaService::TCorvantaService(std::ostream& out, std::ostream& err) : FOut(out), FErr(err) {}

TCorvantaService::~TCorvantaService() {
  FArchiveCleanupTimer.reset();
  FBatteryManager = nullptr;
  FBatteryController = nullptr;
  // Stops every component's threads before it destroys any.
  FConfig.reset();
  FLifetime.Invalidate();
  if (LoggingStarted()) {
    LogMessage("Corvanta has finished shutting down", log_Normal);
    StopLogging();
  }
}

bool TCorvantaService::Start() {
  RegisterComponentClasses();
  StartLogging();
  LogMessage("Starting Corvanta!", log_Normal);
  ForceDirectories(DataFolder());
  CleanArchive();
  FArchiveCleanupTimer = std::make_unique<TThreadBasedTimer>("TCorvantaService.ArchiveTimer");
  FArchiveCleanupTimer->SetEventFireMethod(efm_TimerThread);
  FArchiveCleanupTimer->SetInterval(ArchiveCleanupInterval);
  FArchiveCleanupTimer->SetOnTimer([this](TThreadBasedTimer&) { CleanArchive(); });
  FArchiveCleanupTimer->SetEnabled(true);

  FConfig = std::make_unique<TCorvantaConfig>();
  FConfig->LoadSettings();
  FConfig->ConnectComponents();
  ConfigureBatteryManager();

  TValidationFailure failure;
  if (!FConfig->Validate(&failure)) {
    const std::string message = "Invalid configuration: [" + failure.Section + "] " +
                                failure.FieldName + ": " + failure.Message;
    LogError(message);
    FErr << message << "\n"
         << "Set it with: corvantad config set " << failure.Section << "." << failure.FieldName
         << "=...\n";
    return false;
  }
  FBatteryManager->SetEnabled(true);
  return true;
}

void TCorvantaService::Run() { FLoop.Run(); }

void TCorvantaService::Stop() { FLoop.Stop(); }

void TCorvantaService::StartLogging() {
  corvanta::StartLogging();
  AddLogger(std::make_unique<TFileLogger>(log_Debug, ProgramFile("log.txt")));
  if (IsDebuggerAttached()) AddLogger(std::make_unique<TOutputDebugStringLogger>(log_Debug));
}

void TCorvantaService::CleanArchive() {
  DeleteArchivedResponsesBefore(LocalNow() - ArchiveRetentionDays);
}

void TCorvantaService::ConfigureBatteryManager() {
  FBatteryManager = FConfig->BatteryManager();
  FBatteryManager->SetOnUpdate([this](TBaseClass&) { ShowDecision(); });
  FBatteryController = FBatteryManager->MainsBatteryController();
  FBatteryController->SetOnStatusChange(
      [this](TBaseClass&) { QueueRowUpdate(StatusChangeRows()); });
  FBatteryController->SetOnCurrentCommandUpdated(
      [this](TBaseClass&) { QueueRowUpdate(CurrentCommandRows()); });
  FBatteryController->SetOnReadData([this](TBaseClass&) { QueueRowUpdate(ReadDataRows()); });
}

void TCorvantaService::QueueRowUpdate(const std::vector<TBatteryData>& rows) {
  QueueForMainThread([this, rows] { ShowRows(rows); }, FLifetime);
}

void TCorvantaService::ShowRows(const std::vector<TBatteryData>& rows) {
  // The controller as it is now, not as it was when the event was raised.
  if (!FBatteryController) return;
  bool shown = false;
  for (TBatteryData row : rows) {
    std::string text = StatusRowText(*FBatteryController, row);
    if (text == FShownRows[row]) continue;
    FOut << StatusRowCaption(row) << ": " << text << "\n";
    FShownRows[row] = std::move(text);
    shown = true;
  }
  if (shown) FOut.flush();
}

void TCorvantaService::ShowDecision() {
  FOut << "Decision:\n";
  for (const std::string& line : SplitLines(FBatteryManager->LastDecisionDetails())) {
    FOut << "  " << line << "\n";
  }
  FOut.flush();
}

int RunCorvantaService(std::ostream& out, std::ostream& err) {
  // The service a signal should stop, once it runs; guarded so a signal never
  // reaches a service that is being destroyed.
  std::mutex runningLock;
  TCorvantaService* running = nullptr;
  bool stopRequested = false;
  // First, before any thread starts, so every thread leaves the signals to it.
  TSignalWatcher signals([&](int) {
    std::lock_guard lock(runningLock);
    stopRequested = true;
    if (running) running->Stop();
  });
  try {
    TCorvantaService service(out, err);
    try {
      if (!service.Start()) return ExitInvalidConfiguration;
      {
        std::lock_guard lock(runningLock);
        if (stopRequested) return 0;
        running = &service;
      }
      service.Run();
    } catch (const std::exception& e) {
      // Here, while the service's log is still open.
      LogException(e, "corvantad");
      throw;
    }
    std::lock_guard lock(runningLock);
    running = nullptr;
  } catch (const std::exception& e) {
    err << "corvantad: " << e.what() << "\n";
    return ExitStartFailed;
  }
  return 0;
}

}  // namespace corvanta
