// What both programs do around the composition root, in one place: start
// logging and the Data folder, build, wire, validate and enable the five
// components, rebuild them after the settings change, and take everything
// down in order. The program shows what happens through its view: the
// desktop window's rows and text box, or the service's standard output.
//
//   TCorvantaSession session(view, {.DryRun = options.DryRun});
//   session.Start();            // logging, "Starting Corvanta!", Data folder
//   session.Initialise();       // false (view told) when the settings do not validate
//   ... session.Reload(); ...   // after Settings.ini was written
//   ... session.ReopenLog(); ...  // after log.txt was rotated
//   session.Shutdown();         // or destruction: the orderly stop
//
// The orderly stop (Shutdown, or the destructor when nobody called it)
// returns the inverter to self consumption, within ExitCommandTimeout,
// before it destroys anything. A reload either carries the command over or
// ends it: settings that keep the same controller (class, address, unit)
// hand the command in force, its deadline, its reserve and the last reading
// to the new components, whose guards go on with them; anything else (a
// different controller, settings that do not validate, a missing or
// unreadable file) has the old controller write self consumption, within
// the same bound, before it goes, and the view and the log say so.
//
// While it runs (from Start, once the folder's lock is held, to the orderly
// stop), the session answers on the folder's status socket (StatusSocket.h)
// with a status document that sees every event the view sees, and records
// the same events in the folder's History.db (HistoryRecorder.h), whose
// figures of today and of every day reach every view (ShowRecordedEnergy); a reload keeps both.
// Components that validate also have their publisher tell the home's hub
// the same events (PublisherView.h); a reload replaces it with the new
// components.
//
// Everything here runs on the main thread; the controller's events reach the
// view through the main thread's queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CorvantaConfig.h"
#include "app/CorvantaView.h"
#include "app/HistoryRecorder.h"
#include "app/PublisherView.h"
#include "app/StatusDocument.h"
#include "app/StatusRows.h"
#include "app/StatusSocket.h"
#include "app/ViewFanOut.h"
#include "common/InstanceLock.h"
#include "runtime/Logging.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadBasedTimer.h"

namespace corvanta {

// What a dry run says first, in the log and in the programs' output.
constexpr const char* DryRunNotice =
    "Dry run: decisions are made and shown, but no register is written";

struct TSessionOptions {
  // Everything runs and decides, but no register is written.
  bool DryRun = false;
};

class TCorvantaSession {
 public:
  explicit TCorvantaSession(ICorvantaView& view, TSessionOptions options = {});
  // Shutdown, unless it ran.
  ~TCorvantaSession();
  TCorvantaSession(const TCorvantaSession&) = delete;
  TCorvantaSession& operator=(const TCorvantaSession&) = delete;

  // Takes the folder's lock (EAlreadyRunning, before anything is logged,
  // when another Corvanta runs there), starts logging to log.txt (the view
  // is warned when it cannot be written), logs the start, opens the status
  // socket (the view and the log are warned when it cannot be: the program
  // runs on without it), makes the Data folder and starts its hourly cleanup. Writes beyond the
  // file-size limit fail with an error from here on instead of ending the process. Another
  // exception (a folder that cannot be made, say) is logged and reaches the
  // caller.
  void Start();
  // Builds the components from Settings.ini, wires them to each other and to
  // the view, and enables them when they validate; otherwise tells the view
  // (and the log) and leaves everything disabled. What the file holds that
  // cannot take effect as written (a value that does not convert, say) goes
  // to the log and the view as warnings.
  bool Initialise();
  // Builds the components from the file as it is now and replaces the
  // running ones, carrying the command over or ending it (see above); then
  // as Initialise. A file that cannot be read ends the command, takes the
  // old components down and reaches the caller.
  bool Reload();
  // Closes log.txt and opens it again by its name, so a log rotated away
  // is left alone from here on.
  void ReopenLog();
  // The orderly stop, once: no more decisions, self consumption written (or
  // the bound passed), the components destroyed in order, the status socket
  // closed and removed, "Corvanta has finished shutting down" logged and
  // logging stopped.
  void Shutdown();

  bool DryRun() const { return FOptions.DryRun; }

  // The running root; null before Initialise.
  const TCorvantaConfig* Config() const { return FConfig.get(); }

 private:
  void StartLogging();
  // The status socket, publishing the document from now on.
  void OpenStatusSocket();
  // The record in History.db from now on; a corrupt file found there is
  // replaced and told to the view as a warning.
  void OpenHistory();
  // A logger of log.txt, remembered as the file's logger; a file that
  // cannot be opened is told to the view (the logger drops every line).
  std::unique_ptr<TFileLogger> OpenLogFile();
  void CleanArchive();
  // Components loaded from Settings.ini and wired to each other.
  static std::unique_ptr<TCorvantaConfig> LoadConfig();
  // Makes `config` the running root: the view starts empty, warnings and
  // validation problems are told, and it is enabled when it validates.
  bool Activate(std::unique_ptr<TCorvantaConfig> config);
  void ConfigureBatteryManager();
  // Keeps a newly made installation id and starts the publisher.
  void StartPublisher();
  void DestroyConfig();
  // The running components are being replaced by `next` (whose validation
  // problems are `failures`): carries the command over, or ends it and
  // says why; destroys the running components either way.
  void HandOverTo(TCorvantaConfig& next, const std::vector<TValidationFailure>& failures);
  // The old components go and the new ones do not carry the command on,
  // for `reason`: self consumption first, then the notice (and log line)
  // "<reason>; the inverter was returned to self consumption" (or why it
  // could not be). Told after the new components are shown.
  void EndCommandForReload(const std::string& reason);
  struct TReturnOutcome {
    bool Written = false;
    // For the user: "the inverter was returned to self consumption" or why not.
    std::string Text;
  };
  // Stops the decisions and has the controller write self consumption;
  // nothing when no controller runs.
  std::optional<TReturnOutcome> ReturnToSelfConsumption(const std::string& occasion);
  // Called on the controller's worker: hands the rows over to the main thread.
  void QueueRowUpdate(const std::vector<TBatteryData>& rows);
  void ShowRows(const std::vector<TBatteryData>& rows);

  const TSessionOptions FOptions;
  // What the status socket answers; a view like the program's own.
  TStatusDocument FStatusDocument;
  // The record in History.db; open from Start until the components are gone.
  THistoryRecorder FHistory;
  // The running publisher, fed like any view.
  TPublisherView FPublisherView;
  // The status document, the program's view, the record and the publisher:
  // every event goes to each, the status first, so whatever the program
  // prints or shows the status socket already answers.
  TViewFanOut FView;
  bool FShutDown = false;
  std::unique_ptr<TCorvantaConfig> FConfig;
  // Borrowed from the root; cleared before it goes.
  TBatteryManager* FBatteryManager = nullptr;
  TMainsBatteryController* FBatteryController = nullptr;
  std::unique_ptr<TInstanceLock> FInstanceLock;
  bool FLoggingStarted = false;
  // The logger of log.txt; owned by the logging list.
  const TLogger* FFileLogger = nullptr;
  std::unique_ptr<TThreadBasedTimer> FArchiveCleanupTimer;
  // While the session runs; none when it could not be opened.
  std::unique_ptr<TStatusSocket> FStatusSocket;
  // The notice of the reload under way, told once the new components show.
  std::string FReloadNotice;
  TLifetimeToken FLifetime;
};

}  // namespace corvanta
