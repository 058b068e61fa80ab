// The desktop program's status window in control (StatusWindow.h shows what
// it shows): its creation starts the session (logging, the Data folder, the
// components) and its destruction takes the session down in order: the
// inverter back to self consumption, then the components. Settings saved in
// the dialog reload the components, carrying the command over or ending it
// as the session does; a line above the report says when a reload or the
// start changed what the inverter does, and a problem with the inverter
// (another program in control) is the report's first line. A dry run says
// so in the title. The history strip starts with the last 48 hours of the
// folder's History.db.
//
//   TQtMainThreadBridge bridge;      // first: the controller's rows arrive through it
//   TCorvantaMainForm window(&TCorvantaSettingsForm::EditCorvantaConfig, {.DryRun = true});
//   window.show();
//
// Main (GUI) thread only.
#pragma once

#include <functional>

#include "app/CorvantaSession.h"
#include "ui/StatusWindow.h"

namespace corvanta {

// Runs the settings dialog over `parent`; true when it wrote Settings.ini.
using TSettingsEditor = std::function<bool(QWidget* parent)>;

// The text box's text while the settings do not validate: what to do, then
// the setting that failed ("[BatteryController] Address: Please enter Address").
QString InvalidConfigurationReport(const TValidationFailure& failure);

// The window's title; a dry run's title says so, as nothing it shows
// reaches the inverter.
constexpr const char* MainWindowTitle = "Corvanta";
constexpr const char* DryRunWindowTitle = "Corvanta (dry run: no register is written)";

class TCorvantaMainForm : public TStatusWindow, public ICorvantaView {
 public:
  // Starts the session and builds the components from Settings.ini in the
  // program folder; what Start throws reaches the caller.
  explicit TCorvantaMainForm(TSettingsEditor editSettings, TSessionOptions options = {},
                             QWidget* parent = nullptr);
  // The orderly stop: self consumption written, the components destroyed in
  // order, the log ended.
  ~TCorvantaMainForm() override;
  TCorvantaMainForm(const TCorvantaMainForm&) = delete;
  TCorvantaMainForm& operator=(const TCorvantaMainForm&) = delete;

  const TCorvantaSession& Session() const { return FSession; }
  // After log.txt was rotated.
  void ReopenLog() { FSession.ReopenLog(); }

  // How the session shows what happens.
  void ClearStatus() override;
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const TBatteryManager& manager) override;
  void ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) override;
  void ShowWarning(const std::string& text) override;
  void ShowNotice(const std::string& text) override;
  void ShowControllerProblem(const std::string& problem) override;
  void ShowRecordedEnergy(const TRecordedEnergy& energy) override;

 protected:
  // Runs the dialog, and reloads the components when it saved.
  void EditSettings() override;
  // The running battery manager's; none before the components are loaded.
  std::optional<std::string> ManagerSettings() const override;

 private:
  // Greys the live values and says when they were read while the last
  // reading failed ("80.3% (as of 19:52)").
  void MarkStaleValues(const TMainsBatteryController& controller);

  TSettingsEditor FEditSettings;
  // Last, so it goes first: the components stop while the controls they
  // report to still exist.
  TCorvantaSession FSession;
};

}  // namespace corvanta
