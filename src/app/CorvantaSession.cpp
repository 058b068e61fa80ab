#include "app/CorvantaSession.h"

#include <utility>

#include "app/ValidationFailureText.h"
#include "common/FileUtils.h"
#include "common/Platform.h"
#include "common/ProgramFolders.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "web/ResponseArchive.h"

namespace corvanta {

namespace {
constexpr int ArchiveCleanupInterval = 60 * 60 * 1000;  // hourly
}  // namespace

TCorvantaSession::TCorvantaSession(ICorvantaView& view, TSessionOptions options)
    : FView(view), FOptions(options) {}

TCorvantaSession::~TCorvantaSession() { Shutdown(); }

void TCorvantaSession::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  FArchiveCleanupTimer.reset();
  ReturnToSelfConsumption();
  DestroyConfig();
  FLifetime.Invalidate();
  if (LoggingStarted()) {
    LogMessage("Corvanta has finished shutting down", log_Normal);
    corvanta::StopLogging();
  }
}

void TCorvantaSession::ReturnToSelfConsumption() {
  if (!FBatteryController) return;
  // Nothing may decide after the exit's command: the price source and the
  // deadline check stop first. Updates they queued are never run, as the
  // main thread waits here and then destroys them.
  FConfig->GridPriceDataSource()->StopThreads();
  FBatteryManager->StopThreads();
  FBatteryController->ReturnToSelfConsumption();
}

void TCorvantaSession::Start() {
  RegisterComponentClasses();
  StartLogging();
  LogMessage("Starting Corvanta!", log_Normal);
  if (FOptions.DryRun) {
    LogMessage(DryRunNotice, log_Normal);
  }
  ForceDirectories(DataFolder());
  CleanArchive();
  FArchiveCleanupTimer = std::make_unique<TThreadBasedTimer>("TCorvantaSession.ArchiveTimer");
  FArchiveCleanupTimer->SetEventFireMethod(efm_TimerThread);
  FArchiveCleanupTimer->SetInterval(ArchiveCleanupInterval);
  FArchiveCleanupTimer->SetOnTimer([this](TThreadBasedTimer&) { CleanArchive(); });
  FArchiveCleanupTimer->SetEnabled(true);
}

bool TCorvantaSession::Initialise() {
  FView.ClearStatus();
  LoadConfig();
  ConfigureBatteryManager();
  TValidationFailure failure;
  if (!FConfig->Validate(&failure)) {
    LogError(InvalidConfigurationText(failure));
    FView.ShowInvalidConfiguration(failure);
    return false;
  }
  FBatteryManager->SetEnabled(true);
  return true;
}

bool TCorvantaSession::Reload() {
  DestroyConfig();
  return Initialise();
}

void TCorvantaSession::StartLogging() {
  corvanta::StartLogging();
  auto fileLogger = std::make_unique<TFileLogger>(log_Debug, ProgramFile("log.txt"));
  FFileLogger = fileLogger.get();
  AddLogger(std::move(fileLogger));
  if (IsDebuggerAttached()) AddLogger(std::make_unique<TOutputDebugStringLogger>(log_Debug));
}

void TCorvantaSession::ReopenLog() {
  // The new file first, so no line is lost between the two.
  auto fileLogger = std::make_unique<TFileLogger>(log_Debug, ProgramFile("log.txt"));
  const TLogger* old = std::exchange(FFileLogger, fileLogger.get());
  AddLogger(std::move(fileLogger));
  RemoveLogger(old);
  LogMessage("Log file reopened", log_Normal);
}

void TCorvantaSession::CleanArchive() {
  DeleteArchivedResponsesBefore(LocalNow() - ArchiveRetentionDays);
}

void TCorvantaSession::LoadConfig() {
  FConfig = std::make_unique<TCorvantaConfig>();
  FConfig->LoadSettings();
  FConfig->ConnectComponents();
}

void TCorvantaSession::ConfigureBatteryManager() {
  FBatteryManager = FConfig->BatteryManager();
  FBatteryManager->SetOnUpdate([this](TBaseClass&) { FView.ShowDecision(*FBatteryManager); });
  FBatteryManager->SetOnPassFailed(
      [this](const std::string& reason) { FView.ShowDecisionFailed(reason); });
  FBatteryController = FBatteryManager->MainsBatteryController();
  FBatteryController->SetOnStatusChange(
      [this](TBaseClass&) { QueueRowUpdate(StatusChangeRows()); });
  FBatteryController->SetOnCurrentCommandUpdated(
      [this](TBaseClass&) { QueueRowUpdate(CurrentCommandRows()); });
  FBatteryController->SetOnReadData([this](TBaseClass&) { QueueRowUpdate(ReadDataRows()); });
  FBatteryController->SetDryRun(FOptions.DryRun);
  FBatteryController->SetOnDryRunWrite([this](const std::string& text) {
    QueueForMainThread([this, text] { FView.ShowDryRunWrite(text); }, FLifetime);
  });
}

void TCorvantaSession::DestroyConfig() {
  // The borrowed references go first, so a queued row update that runs
  // meanwhile finds no controller instead of a destroyed one.
  FBatteryManager = nullptr;
  FBatteryController = nullptr;
  // Stops every component's threads before it destroys any.
  FConfig.reset();
}

void TCorvantaSession::QueueRowUpdate(const std::vector<TBatteryData>& rows) {
  QueueForMainThread([this, rows] { ShowRows(rows); }, FLifetime);
}

void TCorvantaSession::ShowRows(const std::vector<TBatteryData>& rows) {
  // The controller as it is now, not as it was when the event was raised.
  if (FBatteryController) FView.ShowRows(*FBatteryController, rows);
}

}  // namespace corvanta
