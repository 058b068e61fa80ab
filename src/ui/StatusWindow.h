// What the desktop program's status window shows, whoever feeds it: the ten
// rows of live values, a line about the connection to a watched program, a
// line that says what a transition did to the inverter, a bar of warnings,
// the report of the last decision (a problem with the inverter as its first
// line) with the line that says why and the line of what today exported and
// earned, and the menu that opens the settings, exits, opens the History
// window (View > History) and shows the About box. Beside them, when the
// window is wide enough, two charts: the plan from now to the next 09:00 as
// the last decision saw it, and the state of charge and commands of the last
// 48 hours (from the history store, then as the window sees them).
//
// The program in control feeds it from its session (TCorvantaMainForm); a
// program that watches another one feeds it from the status socket
// (TCorvantaWatchForm). What File > Settings does is theirs.
//
// Main (GUI) thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <optional>
#include <string>

#include "app/StatusRows.h"
#include "management/DecisionPlan.h"
#include "ui/BackgroundTask.h"
#include "ui/OperatingHistory.h"

class QLabel;
class QPlainTextEdit;
class QFrame;
class QTreeWidget;

namespace corvanta {

class THistoryWindow;
class TTimeChart;

class TStatusWindow : public QMainWindow {
 public:
  explicit TStatusWindow(const QString& title, QWidget* parent = nullptr);

  const TOperatingHistory& History() const { return FHistory; }

  // Every row with its caption and no value.
  void ClearRows();
  // A row's value, as shown; a value the same as the one shown changes nothing.
  QString RowValue(TBatteryData row) const;
  void SetRowValue(TBatteryData row, const QString& value);
  // Greys a value that is not current, or shows it as usual again.
  void SetRowGreyed(TBatteryData row, bool greyed);

  // The line about the connection to a watched program; hidden when empty.
  void SetConnectionLine(const QString& text);
  // The line that says what a transition did; hidden when empty.
  void SetNotice(const QString& text);
  // In the warnings bar above the report, once each, until dismissed.
  void AddWarning(const QString& text);
  // The text box: the controller's problem, if any, then the report.
  void SetReport(const QString& report);
  void SetControllerProblem(const QString& problem);
  // The "Why" line under the report.
  void SetWhy(const QString& why);
  // The "Today" line under the "Why" line; hidden when empty.
  void SetToday(const QString& today);

  // The plan chart: `plan` with its marker at `now`, or `reason` in place of
  // the axes.
  void SetPlan(const TDecisionPlan& plan, TDateTime now);
  void SetNoPlan(const QString& reason);
  // The history strip, after a reading or a command (local times).
  void AddStateOfCharge(TDateTime time, float stateOfCharge, bool always = false);
  void AddCommand(TDateTime time, const TBatteryCommand& command);
  // Reads the last 48 hours from the store at `path` off this thread and puts
  // them in front of what the strip holds; a store that cannot be read
  // leaves it as it is.
  void LoadStoredHistory(const std::string& path);
  // Whether the store's 48 hours are still being read.
  bool LoadingStoredHistory() const { return FStoredHistory.Busy(); }

  // View > History: the History window of HistoryFile(), opened or brought
  // to the front.
  THistoryWindow* ShowHistoryWindow();

 protected:
  // The History.db whose figures View > History shows.
  virtual std::string HistoryFile() const;
  // The battery manager's settings in force (ManagerSettingsText), where
  // the History window's "Try Settings" starts; none when this window does
  // not know them, and the History window takes those last recorded.
  virtual std::optional<std::string> ManagerSettings() const { return std::nullopt; }
  void resizeEvent(QResizeEvent* event) override;
  // File > Settings.
  virtual void EditSettings() = 0;

 private:
  // Pixels at 96 dpi on this screen.
  int Scaled(int pixels) const;
  void CreateControls();
  void CreateMenu();
  QLabel* CreateLine(QWidget* parent, const char* name);
  void CreateWarningsBar(QWidget* parent);
  void DismissWarnings();
  // The reference client size, scaled to the screen, and with the menu bar.
  void SetInitialSize();
  // The charts show only where the window leaves them room beside the rows.
  void UpdateChartsVisibility(int windowWidth);
  void RefreshHistoryChart();

  // Owned by the window as Qt children.
  QPointer<THistoryWindow> FHistoryWindow;
  QLabel* FToday = nullptr;
  QTreeWidget* FListView = nullptr;
  QLabel* FConnection = nullptr;
  QLabel* FNotice = nullptr;
  QFrame* FWarningsBar = nullptr;
  QLabel* FWarnings = nullptr;
  QPlainTextEdit* FLastUpdate = nullptr;
  QLabel* FLastDecisionReason = nullptr;
  QWidget* FCharts = nullptr;
  TTimeChart* FPlanChart = nullptr;
  TTimeChart* FHistoryChart = nullptr;
  TOperatingHistory FHistory;
  // After the strip, so it ends before the strip goes.
  TBackgroundTask FStoredHistory;
  QString FReport;
  QString FControllerProblem;
};

}  // namespace corvanta
