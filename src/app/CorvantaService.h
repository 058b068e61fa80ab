// The service program without a window: the desktop program's start-up, run
// and shutdown (TCorvantaSession), with the ten status rows and every decision
// report printed to standard output as they change.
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

#include "app/CorvantaSession.h"
#include "app/StatusRows.h"
#include "runtime/MainThreadQueue.h"

namespace corvanta {

class TCorvantaService : private ICorvantaView {
 public:
  // On the main thread, before any other thread of the program starts.
  TCorvantaService(std::ostream& out, std::ostream& err);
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

 private:
  void ClearStatus() override;
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const std::string& details) override;
  void ShowInvalidConfiguration(const TValidationFailure& failure) override;
  void ShowWarning(const std::string& text) override;

  std::ostream& FOut;
  std::ostream& FErr;
  // Before the session, so the loop outlives the components that queue to it.
  TMainThreadLoop FLoop;
  // What each row showed last, so only changes are printed.
  std::array<std::string, BatteryDataRowCount> FShownRows;
  TCorvantaSession FSession;
};

// The whole service program: signals, start, run, shutdown; the exit code.
int RunCorvantaService(std::ostream& out, std::ostream& err);

}  // namespace corvanta
