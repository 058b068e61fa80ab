/*
 * Connects a status window to a session that runs in the same process. The session receives the
 * window as its view and reports rows, decisions, notices and problems to it; the handlers turn
 * these into Qt strings and pass them to the setters of the base window, which owns the controls.
 * Control goes the other way when the user edits the settings: a saved dialog makes the session
 * reload. Values that go into the charts are stamped with local time.
 */
#include "ui/CorvantaMainForm.h"

#include <QMessageBox>
#include <algorithm>
#include <exception>

#include "app/ValidationFailureText.h"
#include "history/DecisionBasis.h"
#include "history/HistoryReport.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "ui/DecisionCharts.h"

namespace corvanta {

// The base window is built before FSession, so the controls exist by the time the session can
// report to its view.
TCorvantaMainForm::TCorvantaMainForm(TSettingsEditor editSettings, TSessionOptions options,
                                     QWidget* parent)
    : TStatusWindow(options.DryRun ? DryRunWindowTitle : MainWindowTitle, parent),
      FEditSettings(std::move(editSettings)),
      FSession(*this, options) {
  setObjectName("CorvantaMainForm");
  // FormCreate: logging, the Data folder, then the components.
  FSession.Start();
  // Read between the two session steps, so the stored samples are in the history before the
  // components start to add theirs.
  LoadStoredHistory(HistoryFile());
  FSession.Initialise();
}

TCorvantaMainForm::~TCorvantaMainForm() = default;

void TCorvantaMainForm::ClearStatus() {
  ClearRows();
  SetNotice({});
  SetControllerProblem({});
  SetReport({});
  SetWhy({});
  // The components it showed are gone; the history stays the window's.
  SetNoPlan(NoPricesText);
}

void TCorvantaMainForm::ShowRows(const TMainsBatteryController& controller,
                                 const std::vector<TBatteryData>& rows) {
  for (TBatteryData row : rows)
    SetRowValue(row, QString::fromStdString(StatusRowText(controller, row)));
  MarkStaleValues(controller);
  // `rows` names the rows to refresh. Without bdStateOfCharge among them the texts are updated,
  // but the history gets no new point.
  if (std::find(rows.begin(), rows.end(), bdStateOfCharge) == rows.end()) return;
  AddStateOfCharge(LocalNow(), controller.StateOfCharge());
}

void TCorvantaMainForm::MarkStaleValues(const TMainsBatteryController& controller) {
  // Every event may end or begin a stale stretch: the status's as well as
  // a reading's.
  const bool stale = LiveValuesStale(controller);
  const QString asOf =
      stale ? " (" + QString::fromStdString(LiveValuesAsOfText(controller)) + ")" : QString();
  for (TBatteryData row : ReadDataRows()) {
    // Rows never filled stay empty until the first reading.
    if (RowValue(row).isEmpty()) continue;
    // The text is made afresh from the controller instead of extending what the row shows, so the
    // suffix cannot pile up. Once values are fresh again `asOf` is empty, and the same loop
    // removes the old suffix and the grey.
    SetRowValue(row, QString::fromStdString(StatusRowText(controller, row)) + asOf);
    SetRowGreyed(row, stale);
  }
}

void TCorvantaMainForm::ShowDecision(const TBatteryManager& manager) {
  SetReport(QString::fromStdString(manager.LastDecisionDetails()));
  SetWhy(QString::fromStdString(manager.LastDecisionReason()));
  // One time for the command, the state of charge and the plan, so the strip and the plan chart
  // agree on when the decision was made.
  const TDateTime now = LocalNow();
  if (const std::optional<TDecisionSummary>& decision = manager.LastDecision()) {
    AddCommand(now, decision->Command);
  }
  // A state of charge only from a controller that has read one.
  const TMainsBatteryController* controller = manager.MainsBatteryController();
  if (controller && controller->Status() == bcsOK) {
    AddStateOfCharge(now, controller->StateOfCharge(), true);
  }
  SetPlan(MakeDecisionPlan(manager, now), now);
}

QString InvalidConfigurationReport(const TValidationFailure& failure) {
  return "Invalid Configuration.  Please click on File->Settings to update\n" +
         QString::fromStdString(ValidationFailureText(failure));
}

void TCorvantaMainForm::ShowWarning(const std::string& text) {
  AddWarning(QString::fromStdString(text));
}

// `failures` must hold at least one entry, since front() of an empty vector is undefined.
void TCorvantaMainForm::ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) {
  // The first is what to mend first; the dialog then shows the next.
  SetReport(InvalidConfigurationReport(failures.front()));
  SetNoPlan(InvalidSettingsPlanText);
}

void TCorvantaMainForm::ShowNotice(const std::string& text) {
  SetNotice(QString::fromStdString(text));
}

void TCorvantaMainForm::ShowControllerProblem(const std::string& problem) {
  SetControllerProblem(QString::fromStdString(problem));
}

void TCorvantaMainForm::ShowRecordedEnergy(const TRecordedEnergy& energy) {
  SetToday(QString::fromStdString(TodayLine(energy.Today)));
}

std::optional<std::string> TCorvantaMainForm::ManagerSettings() const {
  const TCorvantaConfig* config = FSession.Config();
  // Two things can be absent: the configuration as a whole, or the battery manager in it. Both
  // give no text.
  if (!config || !config->BatteryManager()) return std::nullopt;
  return ManagerSettingsText(*config->BatteryManager());
}

void TCorvantaMainForm::EditSettings() {
  // False means nothing was written, so the running components are left alone.
  if (!FEditSettings(this)) return;
  try {
    FSession.Reload();
  } catch (const std::exception& e) {
    // The error ends here and does not travel on into Qt's event handling. The report is set
    // before the message box, which blocks until it is dismissed, so the text already stands
    // behind it and remains afterwards.
    LogException(e, "Reloading the settings");
    SetReport(QString("The settings could not be loaded: ") + e.what());
    QMessageBox::critical(this, "Corvanta",
                          QString("The settings could not be loaded:\n%1").arg(e.what()));
  }
}

}  // namespace corvanta
