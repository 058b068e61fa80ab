// The History window's "Try settings" panel: the battery manager's settings
// in the settings dialog's own edit frame, starting from the settings in
// force, and "Replay", which replays the window's days (ReplayDays) with the
// panel's settings tried beside the settings in force. The replay runs on a
// thread of its own: "Replaying… 3/14 days" as it goes, "Cancel" stops it
// after the minute being replayed, and what stops it (no decision recorded
// with its inputs, settings that name no manager) is said in words. The
// result goes to whoever shows it (SetOnResult); the panel lists what was
// left out.
//
//   auto* panel = new TTrySettingsPanel(historyPath, window);
//   panel->SetSettingsSource([form] { return form->ManagerSettings(); });
//   panel->SetDaysSource([] { return TReplayDays{today - 13, today}; });
//   panel->SetOnResult([](const TReplayResult* result) { ... });
//
// Destroying the panel cancels a replay under way and waits for it.
// Main (GUI) thread only.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "replay/DayReplay.h"
#include "runtime/MainThreadQueue.h"
#include "ui/mapping/EditFrame.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace corvanta {

class TBatteryManager;

// Local dates, both included.
struct TReplayDays {
  TDateTime First = 0;
  TDateTime Last = 0;
};

// "Tried settings: earned $X (actual $Y, current settings $Z, self
// consumption $W) over N days".
std::string ReplayTotalsText(const TReplayResult& result);
// The gaps of a replay, shorter: days in a row with the same reason as one
// line ("2026-12-01 to 2026-12-09: no readings were recorded"), and the same
// reason in lines in a row as one line with how many times.
std::vector<std::string> CompactGaps(const std::vector<std::string>& gaps);

class TTrySettingsPanel : public QWidget {
 public:
  // The battery manager's settings text in force (ManagerSettingsText);
  // none when not known.
  using TSettingsSource = std::function<std::optional<std::string>()>;
  using TDaysSource = std::function<TReplayDays()>;
  // A replay's result; null when a new replay starts, so nothing old is shown.
  using TResultHandler = std::function<void(const TReplayResult* result)>;
  using TRequestHook = std::function<void(TReplayRequest& request)>;

  TTrySettingsPanel(std::string path, QWidget* parent);
  ~TTrySettingsPanel() override;
  TTrySettingsPanel(const TTrySettingsPanel&) = delete;
  TTrySettingsPanel& operator=(const TTrySettingsPanel&) = delete;

  void SetSettingsSource(TSettingsSource source) { FSettingsSource = std::move(source); }
  // The settings of the store's last decision recorded with them: those in
  // force when the source knows none (a window that watches the service).
  void SetRecordedSettings(std::optional<std::string> settings) {
    FRecordedSettings = std::move(settings);
  }
  void SetDaysSource(TDaysSource source) { FDaysSource = std::move(source); }
  void SetOnResult(TResultHandler handler) { FOnResult = std::move(handler); }
  // Called with each request on this thread just before it is handed to
  // the replay's thread.
  void SetRequestHook(TRequestHook hook) { FRequestHook = std::move(hook); }

  // The frame shows the settings in force: the source's, else the recorded
  // ones, else the manager's defaults.
  void LoadSettingsInForce();
  // Whether the frame shows settings (LoadSettingsInForce was called).
  bool HasSettings() const { return FManager != nullptr; }
  // The settings text the frame holds now.
  std::optional<std::string> TriedSettings();

  // Starts a replay of the days with the frame's settings; false (and the
  // panel says why) when they do not validate or a replay is under way.
  bool Replay();
  // Asks the replay under way to stop.
  void Cancel();
  bool Replaying() const { return FReplaying; }
  // The progress, the error or the outcome, as shown.
  QString StatusText() const;

 private:
  struct TOutcome {
    std::optional<TReplayResult> Result{};
    std::string Error{};
    int Days = 0;
  };
  std::optional<std::string> SettingsInForce() const;
  void ShowSettings(const std::string& settingsText);
  void ClearFrame();
  void SetStatus(const QString& text);
  void ShowProgress(int done, int days);
  void Finish(TOutcome outcome);
  void ShowGaps(const std::vector<std::string>& gaps);
  void UpdateButtons();
  int Scaled(int pixels) const;

  const std::string FPath;
  TSettingsSource FSettingsSource;
  std::optional<std::string> FRecordedSettings;
  TDaysSource FDaysSource;
  TResultHandler FOnResult;
  TRequestHook FRequestHook;
  // The manager the frame edits; the frame goes first.
  std::unique_ptr<TBatteryManager> FManager;
  TEditFrame<>* FFrame = nullptr;
  // Owned by the panel as Qt children.
  QScrollArea* FScroller = nullptr;
  QPushButton* FReplay = nullptr;
  QPushButton* FCancel = nullptr;
  QPushButton* FReset = nullptr;
  QLabel* FStatus = nullptr;
  QLabel* FGaps = nullptr;
  bool FReplaying = false;
  // Read by the replay's thread.
  std::atomic<bool> FCancelRequested{false};
  std::thread FThread;
  TLifetimeToken FLifetime;
};

}  // namespace corvanta
