// The desktop program's status window as a view of the Corvanta that runs
// elsewhere (the service, or a program on another folder): the same rows,
// report, Why line and charts (StatusWindow.h), read from that program's
// status socket. It has no session of its own: no lock, no log, no
// components, no connection to the inverter.
//
// The title says it watches. While the watched program cannot be reached,
// a line above the report says why and that it keeps trying: the program
// has stopped, none runs yet, or this user may not read its socket (then
// with the command that joins the socket folder's group). The rows keep
// their last values, greyed, until it answers again.
//
// File > Settings shows the watched folder's Settings.ini read-only, with
// how to change it, or says why it cannot be read. View > History and the
// history strip read the watched folder's History.db (read-only): the strip
// takes its last 48 hours each time the window connects.
//
//   TQtMainThreadBridge bridge;      // first: the answers arrive through it
//   TCorvantaWatchForm window("/var/lib/corvanta/corvanta.sock");
//   window.show();
//
// Main (GUI) thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/StatusWatcher.h"
#include "ui/StatusWindow.h"

namespace corvanta {

// Where the packaged service runs (packaging/): its folder, whose status
// socket the desktop program watches when it is not given a folder.
constexpr const char* InstalledServiceFolder = "/var/lib/corvanta";

constexpr const char* WatchWindowTitle = "Corvanta (watching the service)";
constexpr const char* DryRunWatchWindowTitle =
    "Corvanta (watching the service; dry run: no register is written)";

// The line above the report for `status`, for a window that watches
// `socketPath`; `answeredBefore`: the watched program has answered since
// the window opened. Empty while it answers.
QString ConnectionLineText(const TWatchStatus& status, bool answeredBefore,
                           const std::string& socketPath);

// How to change the settings of the Corvanta that runs in `folder`: with
// corvantad-config and systemctl for the installed service, with corvantad
// and a reload signal for another folder.
QString SettingsChangeAdvice(const std::string& folder);

class TCorvantaWatchForm : public TStatusWindow {
 public:
  // Watches the status socket at `socketPath`; the watched program's
  // Settings.ini is the one in the program folder.
  explicit TCorvantaWatchForm(
      const std::string& socketPath,
      std::chrono::milliseconds retryInterval = TStatusWatcher::DefaultRetryInterval,
      QWidget* parent = nullptr);

 protected:
  // The watched program's settings, read-only.
  void EditSettings() override;
  // History.db beside the watched socket.
  std::string HistoryFile() const override;

 private:
  void ShowAnswer(const TStatusAnswer& answer);
  void ShowRows(const TStatusAnswer& answer);
  void ShowReport(const TStatusAnswer& answer);
  void ShowPlan(const TStatusAnswer& answer);
  void AddToHistory(const TStatusAnswer& answer);
  void ShowStatus(const TWatchStatus& status);

  const std::string FSocketPath;
  bool FAnsweredBefore = false;
  // The store's 48 hours were read for this connection.
  bool FStoreRead = false;
  // The last reading and command added to the history.
  std::optional<TDateTime> FHistoryReadingUTC;
  std::optional<TBatteryCommand> FHistoryCommand;
  // Last, so it stops before what it reports to goes.
  std::unique_ptr<TStatusWatcher> FWatcher;
};

}  // namespace corvanta
