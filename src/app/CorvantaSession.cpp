#include "app/CorvantaSession.h"

#include <chrono>
#include <utility>

#include "app/ProgramVersion.h"
#include "app/ValidationFailureText.h"
#include "common/FileUtils.h"
#include "common/Platform.h"
#include "common/ProgramFolders.h"
#include "history/HistorySchema.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "web/ResponseArchive.h"

namespace corvanta {

namespace {
constexpr int ArchiveCleanupInterval = 60 * 60 * 1000;  // hourly
}  // namespace

TCorvantaSession::TCorvantaSession(ICorvantaView& view, TSessionOptions options)
    : FOptions(options),
      FStatusDocument(options.DryRun),
      FHistory(options.DryRun),
      FView({&FStatusDocument, &view, &FHistory, &FPublisherView}) {}

TCorvantaSession::~TCorvantaSession() { Shutdown(); }

void TCorvantaSession::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  FArchiveCleanupTimer.reset();
  if (const auto outcome = ReturnToSelfConsumption("Exit")) {
    FView.ShowStopOutcome("Exit: " + outcome->Text, outcome->Written);
  }
  DestroyConfig();
  // After the components, so their last events are in it.
  FHistory.Close();
  // Answered while the inverter went back to self consumption; no longer.
  FStatusSocket.reset();
  FLifetime.Invalidate();
  // Only the session that started the log ends it: one refused at its
  // lock leaves the log to the program that runs.
  if (FLoggingStarted && LoggingStarted()) {
    LogMessage("Corvanta has finished shutting down", log_Normal);
    corvanta::StopLogging();
  }
}

std::optional<TCorvantaSession::TReturnOutcome> TCorvantaSession::ReturnToSelfConsumption(
    const std::string& occasion) {
  if (!FBatteryController || !FBatteryController->Enabled()) return std::nullopt;
  // Nothing may decide after this command: the price source and the
  // deadline check stop first. Updates they queued are never run, as the
  // main thread waits here and then destroys them.
  FConfig->GridPriceDataSource()->StopThreads();
  FBatteryManager->StopThreads();
  if (FBatteryController->ReturnToSelfConsumption(ExitCommandTimeout, occasion)) {
    return TReturnOutcome{true, std::string("the inverter was returned to self consumption") +
                                    (DryRun() ? " (dry run: nothing written)" : "")};
  }
  const std::string error = FBatteryController->LastError();
  return TReturnOutcome{
      false, "self consumption could not be written within " +
                 std::to_string(std::chrono::seconds(ExitCommandTimeout).count()) + " s" +
                 (error.empty() ? "" : " (" + error + ")")};
}

void TCorvantaSession::Start() {
  RegisterComponentClasses();
  IgnoreFileSizeLimitSignal();
  // Before the log, so a second program never writes into the first one's.
  FInstanceLock = std::make_unique<TInstanceLock>(ProgramFolder(), ProgramFolderName());
  StartLogging();
  LogMessage("Starting Corvanta!", log_Normal);
  if (FOptions.DryRun) {
    LogMessage(DryRunNotice, log_Normal);
  }
  OpenStatusSocket();
  OpenHistory();
  ForceDirectories(DataFolder());
  CleanArchive();
  FArchiveCleanupTimer = std::make_unique<TThreadBasedTimer>("TCorvantaSession.ArchiveTimer");
  FArchiveCleanupTimer->SetEventFireMethod(efm_TimerThread);
  FArchiveCleanupTimer->SetInterval(ArchiveCleanupInterval);
  FArchiveCleanupTimer->SetOnTimer([this](TThreadBasedTimer&) { CleanArchive(); });
  FArchiveCleanupTimer->SetEnabled(true);
}

bool TCorvantaSession::Initialise() { return Activate(LoadConfig()); }

bool TCorvantaSession::Activate(std::unique_ptr<TCorvantaConfig> config) {
  FView.ClearStatus();
  FConfig = std::move(config);
  ConfigureBatteryManager();
  for (const std::string& warning : FConfig->LoadWarnings()) {
    LogWarning(warning);
    FView.ShowWarning(warning);
  }
  const std::vector<TValidationFailure> failures = FConfig->ValidationFailures();
  if (!failures.empty()) {
    for (const TValidationFailure& failure : failures) LogError(InvalidConfigurationText(failure));
    FView.ShowInvalidConfiguration(failures);
  } else {
    // Before the first decision, so the hub hears it.
    StartPublisher();
    FBatteryManager->SetEnabled(true);
  }
  if (!FReloadNotice.empty()) FView.ShowNotice(std::exchange(FReloadNotice, {}));
  return failures.empty();
}

bool TCorvantaSession::Reload() {
  std::unique_ptr<TCorvantaConfig> next;
  try {
    next = LoadConfig();
  } catch (const std::exception& e) {
    EndCommandForReload(std::string("Settings not applied: ") + e.what());
    DestroyConfig();
    FView.ClearStatus();
    FView.ShowNotice(std::exchange(FReloadNotice, {}));
    throw;
  }
  HandOverTo(*next, next->ValidationFailures());
  return Activate(std::move(next));
}

void TCorvantaSession::HandOverTo(TCorvantaConfig& next,
                                  const std::vector<TValidationFailure>& failures) {
  const bool running = FBatteryController && FBatteryController->Enabled();
  TMainsBatteryController& successor = *next.MainsBatteryController();
  if (!failures.empty()) {
    EndCommandForReload("Settings not applied: " +
                        (FileExists(ProgramFile(SettingsFileName))
                             ? ValidationFailureText(failures.front())
                             : std::string(SettingsFileName) + " was not found"));
  } else if (running && !FBatteryController->SameDevice(successor)) {
    EndCommandForReload("The new settings name another battery controller");
  } else if (running) {
    // Everything stops before the state is read, so nothing changes it after.
    FConfig->StopComponents();
    const TControllerHandover handover = FBatteryController->Handover();
    successor.TakeOver(handover);
    next.BatteryManager()->TakeOverDeadline(FBatteryManager->DeadlineHandover());
    LogMessage("Reload: the same inverter, so " + handover.Command.ToString() +
                   " carries over with its guards",
               log_Normal);
  }
  DestroyConfig();
}

void TCorvantaSession::EndCommandForReload(const std::string& reason) {
  const auto outcome = ReturnToSelfConsumption("Reload");
  FReloadNotice = reason + (outcome ? "; " + outcome->Text : "");
  LogWarning(FReloadNotice);
}

void TCorvantaSession::OpenStatusSocket() {
  const std::string path = ProgramFile(StatusSocketFileName);
  try {
    FStatusSocket = std::make_unique<TStatusSocket>(path, FStatusDocument.Line());
  } catch (const ELocalSocketError& e) {
    // The battery matters more than its status: the program runs on.
    const std::string warning =
        "No status socket: " + e.Message() + "; corvantad status cannot read this program";
    LogWarning(warning);
    FView.ShowWarning(warning);
    return;
  }
  FStatusDocument.SetOnChange([this] {
    if (FStatusSocket) FStatusSocket->Publish(FStatusDocument.Line());
  });
}

void TCorvantaSession::OpenHistory() {
  // The store logs it too; the user hears it like any other warning.
  FHistory.Open(
      ProgramFile(HistoryFileName),
      [this](const std::string& report) {
        QueueForMainThread([this, report] { FView.ShowWarning(report); }, FLifetime);
      },
      [this](const TRecordedEnergy& energy) {
        QueueForMainThread([this, energy] { FView.ShowRecordedEnergy(energy); }, FLifetime);
      });
}

void TCorvantaSession::StartLogging() {
  corvanta::StartLogging();
  FLoggingStarted = true;
  AddLogger(OpenLogFile());
  if (IsDebuggerAttached()) AddLogger(std::make_unique<TOutputDebugStringLogger>(log_Debug));
}

std::unique_ptr<TFileLogger> TCorvantaSession::OpenLogFile() {
  const std::string logFile = ProgramFile("log.txt");
  auto fileLogger = std::make_unique<TFileLogger>(log_Debug, logFile);
  if (const std::string& error = fileLogger->OpenError(); !error.empty()) {
    FView.ShowWarning("Cannot write the log file " + logFile + ": " + error +
                      "; Corvanta runs without a log");
  }
  FFileLogger = fileLogger.get();
  return fileLogger;
}

void TCorvantaSession::ReopenLog() {
  // The new file first, so no line is lost between the two.
  const TLogger* old = FFileLogger;
  AddLogger(OpenLogFile());
  RemoveLogger(old);
  LogMessage("Log file reopened", log_Normal);
}

void TCorvantaSession::CleanArchive() {
  DeleteArchivedResponsesBefore(LocalNow() - ArchiveRetentionDays);
}

std::unique_ptr<TCorvantaConfig> TCorvantaSession::LoadConfig() {
  auto config = std::make_unique<TCorvantaConfig>();
  config->LoadSettings();
  config->ConnectComponents();
  return config;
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
  FBatteryController->SetOnNotice([this](const std::string& text) {
    QueueForMainThread([this, text] { FView.ShowNotice(text); }, FLifetime);
  });
  FBatteryController->SetOnProblemChange([this](TBaseClass&) {
    QueueForMainThread(
        [this] {
          if (FBatteryController) FView.ShowControllerProblem(FBatteryController->Problem());
        },
        FLifetime);
  });
  FBatteryController->SetDryRun(FOptions.DryRun);
  FBatteryController->SetOnDryRunWrite([this](const std::string& text) {
    QueueForMainThread([this, text] { FView.ShowDryRunWrite(text); }, FLifetime);
  });
}

void TCorvantaSession::StartPublisher() {
  TPublisher& publisher = *FConfig->Publisher();
  try {
    FConfig->KeepNewInstallationID();
  } catch (const std::exception& e) {
    // It publishes all the same; the hub sees a new device at the next start.
    const std::string warning =
        std::string("The publisher's installation id cannot be kept: ") + e.what();
    LogWarning(warning);
    FView.ShowWarning(warning);
  }
  FPublisherView.SetPublisher(&publisher);
  publisher.Start({.Version = ProgramVersion(), .DryRun = FOptions.DryRun});
}

void TCorvantaSession::DestroyConfig() {
  // The borrowed references go first, so a queued row update that runs
  // meanwhile finds no controller instead of a destroyed one.
  FPublisherView.SetPublisher(nullptr);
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
