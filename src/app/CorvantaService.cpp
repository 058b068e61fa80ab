/*
 * Runs the service from signal handling to exit code: RunCorvantaService sets up the signal
 * watcher, builds a TCorvantaService and takes it through Start, Run and destruction. The service
 * is the session's view, so what the session reports arrives in the Show methods and becomes
 * output lines, or problems that FReport starts and ends. Reloads, log reopening, watchdog pings
 * and the line about yesterday are queued to the main thread under FLifetime, and Run's loop
 * carries them out.
 */
#include "app/CorvantaService.h"

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <ostream>

#include "app/ExitCodes.h"
#include "app/PriceWatch.h"
#include "app/SignalWatcher.h"
#include "app/ValidationFailureText.h"
#include "common/ProgramFolders.h"
#include "history/HistoryQueries.h"
#include "history/HistoryReport.h"
#include "history/HistorySchema.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

// The session reports through this object even while it shuts down, so FOut, FErr and FReport are
// declared before it and outlive it.
TCorvantaService::TCorvantaService(std::ostream& out, std::ostream& err, TSessionOptions options)
    : FOut(out), FErr(err), FReport(FOut), FSession(*this, options) {}

TCorvantaService::~TCorvantaService() {
  // No queued reload may reach a service that is going.
  FLifetime.Invalidate();
  // The timer callbacks use this object, so the timers go before its members do. FSession shuts
  // down after this body, when the members are destroyed.
  FWatchdogTimer.reset();
  FPriceCheckTimer.reset();
  FDayCheckTimer.reset();
}

bool TCorvantaService::Start() {
  if (FSession.DryRun()) {
    FOut.Line(TLinePriority::Info, DryRunNotice);
  }
  // This has to come before Initialise: it registers the component classes, takes the folder's
  // lock and opens the log. If the lock is refused it throws, and no timer has been made yet.
  FSession.Start();
  Initialised(FSession.Initialise());
  FPriceCheckTimer = std::make_unique<TThreadBasedTimer>("TCorvantaService.PriceCheckTimer");
  FPriceCheckTimer->SetInterval(PriceCheckInterval);
  FPriceCheckTimer->SetOnTimer([this](TThreadBasedTimer&) { CheckPrices(); });
  FPriceCheckTimer->SetEnabled(true);
  // Set before the day timer exists, because from then on the timer's thread owns the field.
  FDayToReport = DateOf(LocalNow());
  FDayCheckTimer = std::make_unique<TThreadBasedTimer>("TCorvantaService.DayCheckTimer");
  // Reading the store must not hold up the main thread.
  FDayCheckTimer->SetEventFireMethod(efm_TimerThread);
  FDayCheckTimer->SetInterval(DayCheckInterval);
  FDayCheckTimer->SetOnTimer([this](TThreadBasedTimer&) { CheckDay(); });
  FDayCheckTimer->SetEnabled(true);
  if (FRunning) {
    StartWatchdog();
    FServiceManager.Ready();
  }
  return FRunning;
}

void TCorvantaService::CheckDay() {
  const std::optional<TDateTime> yesterday =
      DayDueForReport(LocalNow(), FDayToReport, YesterdayLineDelay);
  if (!yesterday) return;
  // Moved on before the store is read, so a day whose read fails is logged once and not tried
  // again every minute. If the 10th was due, the next date to report is the 11th.
  FDayToReport = *yesterday + 1;
  std::string line;
  try {
    THistoryReader reader(ProgramFile(HistoryFileName));
    const auto nowUTC = static_cast<int64_t>(UnixSecondsOf(UTCNow()));
    line = YesterdayLine(ReadDailyFigures(reader, *yesterday, 1, nowUTC).front().Figures);
  } catch (const ESqliteError& e) {
    LogWarning("No line about yesterday: " + e.Message());
    return;
  }
  LogMessage(line, log_Normal);
  QueueForMainThread([this, line] { FOut.Line(TLinePriority::Info, line); }, FLifetime);
}

void TCorvantaService::StartWatchdog() {
  const std::optional<std::chrono::milliseconds> interval = FServiceManager.WatchdogInterval();
  if (!interval) return;
  FWatchdogTimer = std::make_unique<TThreadBasedTimer>("TCorvantaService.WatchdogTimer");
  // At least 1 ms, so an interval of 0 never reaches the timer.
  FWatchdogTimer->SetInterval(static_cast<int>(std::max<int64_t>(interval->count(), 1)));
  FWatchdogTimer->SetOnTimer([this](TThreadBasedTimer&) {
    // The timer only queues the ping. While the main loop is stuck the ping waits with everything
    // else, and the service manager hears nothing.
    QueueForMainThread([this] { FServiceManager.Watchdog(); }, FLifetime);
  });
  FWatchdogTimer->SetEnabled(true);
}

void TCorvantaService::Run() {
  FLoop.Run();
  // The orderly stop follows, within its bound.
  FServiceManager.Stopping();
}

void TCorvantaService::Stop() { FLoop.Stop(); }

void TCorvantaService::Reload() {
  QueueForMainThread([this] { ReloadNow(); }, FLifetime);
}

void TCorvantaService::ReopenLog() {
  QueueForMainThread([this] { FSession.ReopenLog(); }, FLifetime);
}

void TCorvantaService::ReloadNow() {
  // Ready at the end closes this state. The catch below lets a failed reload get there too.
  FServiceManager.Reloading();
  // Before the first message, so everything logged about this reload is in the new file.
  FSession.ReopenLog();
  LogMessage("Reloading " + std::string(SettingsFileName), log_Normal);
  FOut.Line(TLinePriority::Info, "Reloading " + std::string(SettingsFileName));
  try {
    Initialised(FSession.Reload());
  } catch (const std::exception& e) {
    // The old components are gone and the file cannot be read: the service
    // waits, with nothing enabled, for the next reload.
    LogException(e, "Reloading " + std::string(SettingsFileName));
    FErr.Line(TLinePriority::Error, std::string("corvantad: ") + e.what());
    Initialised(false);
  }
  // Running again, with the new settings or, when they failed, waiting for
  // the next reload with nothing enabled.
  FServiceManager.Ready();
}

void TCorvantaService::Initialised(bool running) {
  FRunning = running;
  // Restarted at every reload, so a missing price is judged from when the new price source began,
  // not from the start of the program.
  FRunningSinceUTC = UTCNow();
}

void TCorvantaService::CheckPrices() {
  const TCorvantaConfig* config = FSession.Config();
  // After a failed reload there may be no configuration, or one with nothing enabled. No price is
  // expected then, so the report is left alone.
  if (!FRunning || !config || !config->GridPriceDataSource()) return;
  const std::optional<std::string> problem =
      MissingPriceProblem(*config->GridPriceDataSource(), FRunningSinceUTC, UTCNow());
  if (problem) {
    FReport.StartProblem(spPrices, *problem);
  } else {
    FReport.EndProblem(spPrices);
  }
}

void TCorvantaService::ClearStatus() { FReport.Restart(); }

void TCorvantaService::ShowRows(const TMainsBatteryController& controller,
                                const std::vector<TBatteryData>& rows) {
  std::vector<std::pair<TBatteryData, std::string>> texts;
  for (TBatteryData row : rows) texts.emplace_back(row, StatusRowText(controller, row));
  FReport.ShowRows(texts);
  // Only an update that includes the status row may start or end the controller problem.
  if (std::find(rows.begin(), rows.end(), bdBatteryStatus) == rows.end()) return;
  const std::string status = controller.StatusWithErrorMessage();
  if (controller.Status() == bcsError) {
    // Keeps what follows the first ": ", so "Error: timeout" gives "timeout". Without that
    // separator the problem has no text. A status that is neither error nor OK leaves the problem
    // as it stands.
    const size_t colon = status.find(": ");
    FReport.StartProblem(spBatteryController,
                         colon == std::string::npos ? "" : status.substr(colon + 2));
  } else if (controller.Status() == bcsOK) {
    FReport.EndProblem(spBatteryController);
  }
}

void TCorvantaService::ShowDecision(const TBatteryManager& manager) {
  if (const std::optional<TDecisionSummary>& decision = manager.LastDecision()) {
    FReport.ShowDecision(DecisionCommandText(decision->Command), decision->Why());
  }
  FServiceManager.Status(manager.LastDecisionReason());
  // An update means a decision pass got through, which ends the problem that ShowDecisionFailed
  // started.
  FReport.EndProblem(spDecisionPass);
}

void TCorvantaService::ShowDecisionFailed(const std::string& reason) {
  FReport.StartProblem(spDecisionPass, reason);
}

void TCorvantaService::ShowDryRunWrite(const std::string& text) {
  FOut.Line(TLinePriority::Info, text);
}

// What a transition or the controller did to the command in force.
void TCorvantaService::ShowNotice(const std::string& text) {
  FOut.Line(TLinePriority::Notice, text);
}

void TCorvantaService::ShowStopOutcome(const std::string& text, bool selfConsumptionWritten) {
  // The session's destructor can lead here, when the members declared after FSession are already
  // gone, so only members declared before it may be used.
  FOut.Line(selfConsumptionWritten ? TLinePriority::Notice : TLinePriority::Warning, text);
}

void TCorvantaService::ShowControllerProblem(const std::string& problem) {
  if (problem.empty()) {
    FReport.EndProblem(spCommandNotHeld);
  } else {
    FReport.StartProblem(spCommandNotHeld, problem);
  }
}

void TCorvantaService::ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) {
  for (const TValidationFailure& each : failures) {
    FErr.Line(TLinePriority::Error, InvalidConfigurationText(each));
  }
  // The list must not be empty. Every failure was printed above, but the example command and the
  // service manager's status use the first one only.
  const TValidationFailure& failure = failures.front();
  const TCorvantaConfig* config = FSession.Config();
  // The session stores the new configuration before it reports failures, so this finds the
  // component that failed. If the section or field is not found, the example falls back to "...".
  const TFactoryObject* component = config ? config->ComponentOf(failure.Section) : nullptr;
  const TField* field =
      component ? component->FieldsList().Field(failure.Problem.FieldName) : nullptr;
  // A key typed on the command line would stay in the shell's history.
  const std::string value =
      field && field->IsCredential() ? "- (the key is read from standard input)" : "...";
  FErr.Line(TLinePriority::Error, std::string("Set ") + (failures.size() > 1 ? "each" : "it") +
                                      " with: corvantad config set " + failure.Section + "." +
                                      failure.Problem.FieldName + "=" + value);
  FServiceManager.Status(InvalidConfigurationText(failure));
}

void TCorvantaService::ShowWarning(const std::string& text) {
  FErr.Line(TLinePriority::Warning, "Warning: " + text);
}

int RunCorvantaService(std::ostream& out, std::ostream& err, TSessionOptions options) {
  // The service a signal should reach, once it runs; guarded so a signal
  // never reaches a service that is being destroyed.
  std::mutex runningLock;
  // These variables are declared before the signal watcher because its handler refers to them, so
  // they have to outlive it.
  TCorvantaService* running = nullptr;
  bool stopRequested = false;
  // First, before any thread starts, so every thread leaves the signals to it.
  TSignalWatcher signals([&](int signal) {
    // Held during the call into the service as well, so the service cannot be destroyed halfway
    // through it.
    std::lock_guard lock(runningLock);
    if (signal == SIGHUP) {
      // Before the service runs there is nothing to reload yet.
      if (running) running->Reload();
      return;
    }
    if (signal == SIGUSR1) {
      // Log rotation: only the log is reopened.
      if (running) running->ReopenLog();
      return;
    }
    // Remembers a stop that comes before running is set. Start's caller checks it under the same
    // lock, so a stop signal is either seen there or finds the service.
    stopRequested = true;
    if (running) running->Stop();
  });
  try {
    TCorvantaService service(out, err, options);
    try {
      if (!service.Start()) return ExitInvalidConfiguration;
      {
        std::lock_guard lock(runningLock);
        if (stopRequested) return ExitOK;
        running = &service;
      }
      service.Run();
    } catch (const EAlreadyRunning& e) {
      // Nothing was logged: the log belongs to the program that runs.
      TServiceOutput(err).Line(TLinePriority::Error, "corvantad: " + e.Message());
      return ExitAlreadyRunning;
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(runningLock);
        // Cleared before the rethrow destroys the service. The outer handler then prints the error
        // and gives the exit code.
        running = nullptr;
      }
      // Here, while the service's log is still open.
      LogException(e, "corvantad");
      throw;
    }
    // The guard is declared after the service, so the lock is released before the service's
    // destructor runs. A signal during shutdown finds no service and does not wait.
    std::lock_guard lock(runningLock);
    running = nullptr;
  } catch (const std::exception& e) {
    TServiceOutput(err).Line(TLinePriority::Error, std::string("corvantad: ") + e.what());
    return ExitFailed;
  }
  return ExitOK;
}

}  // namespace corvanta
