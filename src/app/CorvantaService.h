// The service program without a window: the same start-up, run and shutdown
// as the desktop program, with the ten status rows and every decision report
// printed to standard output as they change.
//
//   TCorvantaService service(std::cout, std::cerr);
//   if (!service.Start()) return ExitInvalidConfiguration;
//   service.Run();                        // until Stop() from any thread
//   // destruction stops the components in order and ends the log
#pragma once

#include <array>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/CorvantaConfiguration.h"
#include "app/StatusRows.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadBasedTimer.h"

namespace corvanta {

class TCorvantaService {
 public:
  // On the main thread, before any other thread of the program starts.
  TCorvantaService(std::ostream& out, std::ostream& err);
  // Destroys the components in order, logs the end and stops logging.
  ~TCorvantaService();
  TCorvantaService(const TCorvantaService&) = delete;
  TCorvantaService& operator=(const TCorvantaService&) = delete;

  // Logging, the Data folder, loading, wiring and validating; enables the
  // components when the configuration validates. False (with the failing
  // section, field and prompt on the error stream) when it does not.
  bool Start();
  // Runs the main thread's queue until Stop.
  void Run();
  // Any thread.
  void Stop();

 private:
  void StartLogging();
  void CleanArchive();
  void ConfigureBatteryManager();
  // Called on the controller's worker: hands the rows over to the main thread.
  void QueueRowUpdate(const std::vector<TBatteryData>& rows);
  void ShowRows(const std::vector<TBatteryData>& rows);
  void ShowDecision();

  std::ostream& FOut;
  std::ostream& FErr;
  TMainThreadLoop FLoop;
  std::unique_ptr<TCorvantaConfig> FConfig;
  // Borrowed from the configuration; cleared before it goes.
  TBatteryManager* FBatteryManager = nullptr;
  TMainsBatteryController* FBatteryController = nullptr;
  // What each row showed last, so only changes are printed.
  std::array<std::string, BatteryDataRowCount> FShownRows;
  std::unique_ptr<TThreadBasedTimer> FArchiveCleanupTimer;
  TLifetimeToken FLifetime;
};

// The whole service program: signals, start, run, shutdown; the exit code.
int RunCorvantaService(std::ostream& out, std::ostream& err);

}  // namespace corvanta
