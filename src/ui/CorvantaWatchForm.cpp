/*
 * Shows the state of a Corvanta in another process. A TStatusWatcher calls back with two kinds of
 * news: a connection status, which sets the line above the report and greys the rows on a loss,
 * and a full answer, which refreshes the rows, report, plan and history. Members remember what was
 * seen before, so that repeated answers do not add the same reading or command twice and the
 * stored history is read once per connection.
 */
#include "ui/CorvantaWatchForm.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/ProgramFolders.h"
#include "history/HistorySchema.h"
#include "runtime/TimeSources.h"
#include "ui/DecisionCharts.h"
#include "ui/settings/CorvantaSettingsForm.h"

namespace corvanta {

namespace {

// The row a caption names; none for a caption of no row here.
std::optional<TBatteryData> RowOf(const std::string& caption) {
  // The answer identifies a row by its caption, not by a number, so the caption is compared with
  // those of this program. The cast relies on the row values running from 0 to BatteryDataRowCount
  // - 1 without gaps.
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    if (StatusRowCaption(static_cast<TBatteryData>(row)) == caption) {
      return static_cast<TBatteryData>(row);
    }
  }
  return std::nullopt;
}

// Each line with its line end, as the program in control writes its report.
QString Lines(const std::vector<std::string>& lines) {
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + '\n';
  return text;
}

}  // namespace

QString ConnectionLineText(const TWatchStatus& status, bool answeredBefore,
                           const std::string& socketPath) {
  const QString path = QString::fromStdString(socketPath);
  // Detail depends on the state: for Refused it is the group that may read the socket, or empty if
  // there is none to name; for Failed it is the error text used after the switch.
  const QString group = QString::fromStdString(status.Detail);
  switch (status.State) {
    case TWatchState::Connected:
      return {};
    case TWatchState::NotRunning:
      return answeredBefore ? QString("The service has stopped; reconnecting\u2026")
                            : "The service is not running (nothing answers on " + path +
                                  "); waiting for it to start\u2026";
    case TWatchState::Refused:
      if (group.isEmpty()) {
        return "You may not watch the service: its status (" + path + ") is not open to you";
      }
      return "You may not watch the service: only the group " + group + " may read its status (" +
             path + "). Join it with: sudo adduser $USER " + group + ", then log in again";
    case TWatchState::Failed:
      break;
  }
  return "Cannot watch the service: " + QString::fromStdString(status.Detail) +
         "; trying again\u2026";
}

QString SettingsChangeAdvice(const std::string& folder) {
  if (folder == InstalledServiceFolder) {
    return "To change a setting: sudo corvantad-config set Section.Key=value, then sudo "
           "systemctl reload corvantad";
  }
  return "To change a setting: corvantad --dir " + QString::fromStdString(folder) +
         " config set Section.Key=value as the user that runs it, then have the program reload "
         "its settings (SIGHUP)";
}

TCorvantaWatchForm::TCorvantaWatchForm(const std::string& socketPath,
                                       std::chrono::milliseconds retryInterval, QWidget* parent)
    : TStatusWindow(WatchWindowTitle, parent), FSocketPath(socketPath) {
  setObjectName("CorvantaWatchForm");
  SetConnectionLine("Connecting to the service (" + QString::fromStdString(socketPath) + ")\u2026");
  // Created last, because both callbacks use `this`: the controls and the first connection line
  // are in place before a report can arrive.
  FWatcher = std::make_unique<TStatusWatcher>(
      socketPath, [this](const TStatusAnswer& answer) { ShowAnswer(answer); },
      [this](const TWatchStatus& status) { ShowStatus(status); }, retryInterval);
}

void TCorvantaWatchForm::ShowStatus(const TWatchStatus& status) {
  SetConnectionLine(ConnectionLineText(status, FAnsweredBefore, FSocketPath));
  // Connecting by itself clears the line but leaves the rows grey; the next answer sets each row's
  // grey from its own Stale flag.
  if (status.State == TWatchState::Connected) return;
  // Makes the first answer after the break read the store again, which fills in what happened in
  // between.
  FStoreRead = false;
  // What it last showed is no longer current.
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    SetRowGreyed(static_cast<TBatteryData>(row), true);
  }
}

void TCorvantaWatchForm::ShowAnswer(const TStatusAnswer& answer) {
  FAnsweredBefore = true;
  setWindowTitle(answer.DryRun ? DryRunWatchWindowTitle : WatchWindowTitle);
  ShowRows(answer);
  SetNotice(QString::fromStdString(answer.Notice));
  ShowReport(answer);
  ShowPlan(answer);
  SetToday(QString::fromStdString(answer.Today));
  AddToHistory(answer);
  // What the store kept while the window was not connected.
  if (!std::exchange(FStoreRead, true)) LoadStoredHistory(HistoryFile());
}

void TCorvantaWatchForm::ShowRows(const TStatusAnswer& answer) {
  // A stale value says when it was read, as the program in control shows it.
  const QString asOf =
      answer.Battery && answer.Battery->LastReadingUTC
          ? " (" + QString::fromStdString(ReadingAsOfText(*answer.Battery->LastReadingUTC)) + ")"
          : QString();
  for (const TStatusAnswerRow& shown : answer.Rows) {
    const std::optional<TBatteryData> row = RowOf(shown.Caption);
    // A caption unknown here is skipped, so the remaining rows are still shown.
    if (!row) continue;
    SetRowValue(*row, QString::fromStdString(shown.Text) + (shown.Stale ? asOf : QString()));
    SetRowGreyed(*row, shown.Stale);
  }
}

void TCorvantaWatchForm::ShowReport(const TStatusAnswer& answer) {
  SetControllerProblem(QString::fromStdString(answer.Problem));
  // Failed settings take precedence over a decision in the report. With neither, the report is
  // emptied, so no text from an earlier answer lingers.
  if (!answer.InvalidConfiguration.empty()) {
    SetReport("Invalid Configuration.  The service stays idle until these settings are mended:\n" +
              Lines(answer.InvalidConfiguration));
  } else {
    SetReport(answer.Decision ? Lines(answer.Decision->Report) : QString());
  }
  SetWhy(answer.Decision ? QString::fromStdString(answer.Decision->Why) : QString());
}

void TCorvantaWatchForm::ShowPlan(const TStatusAnswer& answer) {
  if (answer.Plan) {
    // As the program in control drew it at its decision.
    SetPlan(*answer.Plan, answer.Plan->Start);
  } else {
    SetNoPlan(answer.InvalidConfiguration.empty() ? NoPricesText : InvalidSettingsPlanText);
  }
}

void TCorvantaWatchForm::AddToHistory(const TStatusAnswer& answer) {
  // Each reading once, at the time it was taken.
  if (answer.Battery && answer.Battery->LastReadingUTC && !answer.Battery->Stale &&
      answer.Battery->LastReadingUTC != FHistoryReadingUTC) {
    FHistoryReadingUTC = answer.Battery->LastReadingUTC;
    AddStateOfCharge(UTCToLocal(*FHistoryReadingUTC),
                     static_cast<float>(answer.Battery->StateOfCharge));
  }
  // Each command from when it came into force, never before what the
  // history already holds.
  if (answer.Command && !(FHistoryCommand && FHistoryCommand->Same(answer.Command->Command))) {
    FHistoryCommand = answer.Command->Command;
    TDateTime since = answer.Command->SinceUTC ? UTCToLocal(*answer.Command->SinceUTC) : LocalNow();
    // Keeps the commands in time order, which the history chart needs because each band ends where
    // the next begins. If the last entry is from 14:05 and the answer says 14:00, the new one is
    // entered at 14:05.
    if (!History().Commands().empty()) since = std::max(since, History().Commands().back().Time);
    AddCommand(since, *FHistoryCommand);
  }
}

std::string TCorvantaWatchForm::HistoryFile() const {
  // For /var/lib/corvanta/corvanta.sock this gives the history file in /var/lib/corvanta.
  return (std::filesystem::path(FSocketPath).parent_path() / HistoryFileName).string();
}

void TCorvantaWatchForm::EditSettings() {
  // The advice is for the program folder, not the socket's folder, so the program folder has to be
  // set to the watched one before this is called.
  TCorvantaSettingsForm::ShowReadOnly(this, SettingsChangeAdvice(ProgramFolderName()));
}

}  // namespace corvanta
