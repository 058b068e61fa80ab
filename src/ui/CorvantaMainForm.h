// The desktop program's status window: the ten rows of live values the
// controller reads, the report of the last decision with the line that says
// why, and the menu that opens the settings dialog, exits and shows the About
// box. Beside them, when the window is wide enough, two charts: the plan from
// now to the next 09:00 as the last decision saw it, and the state of charge
// and commands since the window started (the last 48 hours). Its creation
// starts the session (logging, the Data folder, the components) and its
// destruction takes the session down in order: the inverter back to self
// consumption, then the components. Settings saved in the dialog reload the
// components, carrying the command over or ending it as the session does; a
// line above the report says when a reload or the start changed what the
// inverter does, and a problem with the inverter (another program in
// control) is the report's first line. A dry run says so in the title.
//
//   TQtMainThreadBridge bridge;      // first: the controller's rows arrive through it
//   TCorvantaMainForm window(&TCorvantaSettingsForm::EditCorvantaConfig, {.DryRun = true});
//   window.show();
//
// Main (GUI) thread only.
#pragma once

#include <QMainWindow>
#include <functional>

#include "app/CorvantaSession.h"
#include "ui/OperatingHistory.h"

class QLabel;
class QPlainTextEdit;
class QFrame;
class QTreeWidget;

namespace corvanta {

class TTimeChart;

// Runs the settings dialog over `parent`; true when it wrote Settings.ini.
using TSettingsEditor = std::function<bool(QWidget* parent)>;

// The text box's text while the settings do not validate: what to do, then
// the setting that failed ("[BatteryController] Address: Please enter Address").
QString InvalidConfigurationReport(const TValidationFailure& failure);

// The window's title; a dry run's title says so, as nothing it shows
// reaches the inverter.
constexpr const char* MainWindowTitle = "Corvanta";
constexpr const char* DryRunWindowTitle = "Corvanta (dry run: no register is written)";

class TCorvantaMainForm : public QMainWindow, public ICorvantaView {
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
  // In the warnings bar above the report, once each, until dismissed.
  void ShowWarning(const std::string& text) override;
  void ShowNotice(const std::string& text) override;
  void ShowControllerProblem(const std::string& problem) override;

  const TOperatingHistory& History() const { return FHistory; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Pixels at 96 dpi on this screen.
  int Scaled(int pixels) const;
  void CreateControls();
  void CreateMenu();
  // The reference client size, scaled to the screen, and with the menu bar.
  void SetInitialSize();
  void SetupListView();
  // The charts show only where the window leaves them room beside the rows.
  void UpdateChartsVisibility(int windowWidth);
  void RefreshHistoryChart();
  void UpdateListViewValue(TBatteryData row, const QString& value);
  // Greys the live values and says when they were read while the last
  // reading failed ("80.3% (as of 19:52)").
  void MarkStaleValues(const TMainsBatteryController& controller);
  // The text box: the controller's problem, if any, then the report.
  void ShowReport(const QString& report);
  void CreateWarningsBar(QWidget* parent);
  void DismissWarnings();
  void Preferences1Click();
  void Exit1Click();
  void About1Click();

  TSettingsEditor FEditSettings;
  // Owned by the window as Qt children.
  QTreeWidget* FListView = nullptr;
  QLabel* FNotice = nullptr;
  QFrame* FWarningsBar = nullptr;
  QLabel* FWarnings = nullptr;
  QPlainTextEdit* FLastUpdate = nullptr;
  QLabel* FLastDecisionReason = nullptr;
  QWidget* FCharts = nullptr;
  TTimeChart* FPlanChart = nullptr;
  TTimeChart* FHistoryChart = nullptr;
  TOperatingHistory FHistory;
  QString FReport;
  QString FControllerProblem;
  // Last, so it goes first: the components stop while the controls they
  // report to still exist.
  TCorvantaSession FSession;
};

}  // namespace corvanta
