// The service program without a window: the desktop program's start-up, run
// and shutdown (TCorvantaSession), reporting on standard output as
// TServiceReport words it: decisions, status and command changes, live
// values at most once a minute, and the problems that stop decisions. A dry
// run says so on its first line and prints each write it leaves out. A few
// minutes after local midnight it prints what yesterday exported and earned
// (HistoryReport.h's YesterdayLine), from the history store.
//
//   TCorvantaService service(std::cout, std::cerr, {.DryRun = dryRun});
//   if (!service.Start()) return ExitInvalidConfiguration;
//   service.Run();                        // until Stop() from any thread
//   ... service.Reload(); ...             // any thread: log reopened, settings reloaded
//   ... service.ReopenLog(); ...          // any thread: log reopened, nothing else
//   // destruction: self consumption, the components stopped in order, the log ended
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/CorvantaSession.h"
#include "app/ServiceManagerNotifier.h"
#include "app/ServiceOutput.h"
#include "app/ServiceReport.h"
#include "app/StatusRows.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadBasedTimer.h"

namespace corvanta {

class TCorvantaService : private ICorvantaView {
 public:
  // How often the price source is checked for a missing final price.
  static constexpr int PriceCheckInterval = 15 * 1000;
  // How often the local date is checked for the line about yesterday.
  static constexpr int DayCheckInterval = 60 * 1000;
  // The line waits this long past midnight, so yesterday's last minute is written.
  static constexpr TDateTime YesterdayLineDelay = 3 * OneMinute;

  // On the main thread, before any other thread of the program starts.
  TCorvantaService(std::ostream& out, std::ostream& err, TSessionOptions options = {});
  ~TCorvantaService() override;
  TCorvantaService(const TCorvantaService&) = delete;
  TCorvantaService& operator=(const TCorvantaService&) = delete;

  // The folder's lock, logging, the Data folder, loading, wiring and
  // validating; enables the components when the configuration validates.
  // False (with every failing section, field and prompt on the error
  // stream) when it does not; EAlreadyRunning when another Corvanta runs
  // in the folder.
  bool Start();
  // Runs the main thread's queue until Stop.
  void Run();
  // Any thread.
  void Stop();
  // Any thread: on the main thread, reopens log.txt and rebuilds the
  // components from Settings.ini as the desktop program does after its
  // settings dialog. Settings that do not validate are reported and leave
  // the service running with nothing enabled until the next good reload.
  void Reload();
  // Any thread: on the main thread, reopens log.txt (after it was rotated).
  void ReopenLog();

 private:
  void ClearStatus() override;
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const TBatteryManager& manager) override;
  void ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) override;
  void ShowWarning(const std::string& text) override;
  void ShowDecisionFailed(const std::string& reason) override;
  void ShowDryRunWrite(const std::string& text) override;
  void ShowNotice(const std::string& text) override;
  void ShowControllerProblem(const std::string& problem) override;
  void ShowStopOutcome(const std::string& text, bool selfConsumptionWritten) override;

  void ReloadNow();
  // Starts or ends the price problem by the source's last final price.
  void CheckPrices();
  // After Initialise: notes whether the components run, and since when.
  void Initialised(bool running);
  // On the day-check timer's thread: once a day has ended (and
  // YesterdayLineDelay passed), reads its figures and has the main thread
  // print them.
  void CheckDay();
  // Feeds the service manager's watchdog from the main thread, so a main
  // loop that no longer turns is found and the service restarted.
  void StartWatchdog();

  TServiceOutput FOut;
  TServiceOutput FErr;
  // Before the session, so the loop outlives the components that queue to it.
  TMainThreadLoop FLoop;
  TServiceReport FReport;
  TCorvantaSession FSession;
  bool FRunning = false;
  TDateTime FRunningSinceUTC = 0;
  const TServiceManagerNotifier FServiceManager{};
  // On the main thread; made by Start.
  std::unique_ptr<TThreadBasedTimer> FPriceCheckTimer;
  std::unique_ptr<TThreadBasedTimer> FWatchdogTimer;
  std::unique_ptr<TThreadBasedTimer> FDayCheckTimer;
  // The first local date whose line is still to come (the start's: a day
  // begun before the start is not told); the day-check timer's thread only.
  TDateTime FDayToReport = 0;
  TLifetimeToken FLifetime;
};

// The whole service program: signals, start, run, shutdown; the exit code.
int RunCorvantaService(std::ostream& out, std::ostream& err, TSessionOptions options = {});

}  // namespace corvanta
