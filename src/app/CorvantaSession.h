// What both programs do around the composition root, in one place: start
// logging and the Data folder, build, wire, validate and enable the five
// components, rebuild them after the settings change, and take everything
// down in order. The program shows what happens through its view: the
// desktop window's rows and text box, or the service's standard output.
//
//   TCorvantaSession session(view);
//   session.Start();            // logging, "Starting Corvanta!", Data folder
//   session.Initialise();       // false (view told) when the settings do not validate
//   ... session.Reload(); ...   // after Settings.ini was written
//   ... session.ReopenLog(); ...  // after log.txt was rotated
//   // destruction destroys the components in order and ends the log
//
// Everything here runs on the main thread; the controller's events reach the
// view through the main thread's queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/CorvantaConfiguration.h"
#include "app/StatusRows.h"
#include "common/InstanceLock.h"
#include "runtime/Logging.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadBasedTimer.h"

namespace corvanta {

// Where a session shows the system's state. Main thread only.
class ICorvantaView {
 public:
  virtual ~ICorvantaView() = default;
  // A new set of components is being built: every row and the decision
  // text start empty.
  virtual void ClearStatus() = 0;
  // `rows` of `controller` changed (in the order given).
  virtual void ShowRows(const TMainsBatteryController& controller,
                        const std::vector<TBatteryData>& rows) = 0;
  // The manager made a decision; `details` is its report, one item a line.
  virtual void ShowDecision(const std::string& details) = 0;
  // The settings do not validate, so nothing was enabled.
  virtual void ShowInvalidConfiguration(const TValidationFailure& failure) = 0;
  // Something the user should know although the program runs on: a log
  // file that cannot be written, a setting that cannot take effect as
  // written. Here on standard error.
  virtual void ShowWarning(const std::string& text);
  // A decision pass failed (the reason is in the log too); the last
  // decision stays in force.
  virtual void ShowDecisionFailed(const std::string& /*reason*/) {}
};

class TCorvantaSession {
 public:
  explicit TCorvantaSession(ICorvantaView& view);
  // Destroys the components in order, logs "Corvanta has finished shutting
  // down" and stops logging.
  ~TCorvantaSession();
  TCorvantaSession(const TCorvantaSession&) = delete;
  TCorvantaSession& operator=(const TCorvantaSession&) = delete;

  // Takes the folder's lock (EAlreadyRunning, before anything is logged,
  // when another Corvanta runs there), starts logging to log.txt (the view
  // is warned when it cannot be written), logs the start, makes the Data
  // folder and starts its hourly cleanup. Writes beyond the file-size limit
  // fail with an error from here on instead of ending the process. Another
  // exception (a folder that cannot be made, say) is logged and reaches the
  // caller.
  void Start();
  // Builds the components from Settings.ini, wires them to each other and to
  // the view, and enables them when they validate; otherwise tells the view
  // (and the log) and leaves everything disabled. What the file holds that
  // cannot take effect as written (an unknown Type, say) goes to the log
  // and the view as warnings.
  bool Initialise();
  // Destroys every component, then Initialise again from the file.
  bool Reload();
  // Closes log.txt and opens it again by its name, so a log rotated away
  // is left alone from here on.
  void ReopenLog();

  // The running root; null before Initialise.
  const TCorvantaConfig* Config() const { return FConfig.get(); }

 private:
  void StartLogging();
  // A logger of log.txt, remembered as the file's logger; a file that
  // cannot be opened is told to the view (the logger drops every line).
  std::unique_ptr<TFileLogger> OpenLogFile();
  void CleanArchive();
  void LoadConfig();
  void ConfigureBatteryManager();
  void DestroyConfig();
  // Called on the controller's worker: hands the rows over to the main thread.
  void QueueRowUpdate(const std::vector<TBatteryData>& rows);
  void ShowRows(const std::vector<TBatteryData>& rows);

  ICorvantaView& FView;
  std::unique_ptr<TCorvantaConfig> FConfig;
  // Borrowed from the root; cleared before it goes.
  TBatteryManager* FBatteryManager = nullptr;
  TMainsBatteryController* FBatteryController = nullptr;
  std::unique_ptr<TInstanceLock> FInstanceLock;
  bool FLoggingStarted = false;
  // The logger of log.txt; owned by the logging list.
  const TLogger* FFileLogger = nullptr;
  std::unique_ptr<TThreadBasedTimer> FArchiveCleanupTimer;
  TLifetimeToken FLifetime;
};

}  // namespace corvanta
