// The History window (View > History): energy and money per local day from
// a History.db, read-only, for the last 14 or 90 days up to today. A bar
// chart of what each day earned ($, left axis) and exported (kWh, right
// axis), a line with the whole stretch's figures, a table of the same days
// (newest first) as `corvantad history` words them, and "Export CSV…",
// which writes the same CSV as `corvantad history --csv` ('.' decimals
// whatever the locale). The file is read off the GUI thread, so a big
// store never freezes the window; an empty or missing store says
// NoHistoryText in place of the chart.
//
// "Try Settings" opens a panel in place of the table (TrySettingsPanel.h):
// the battery manager's settings, starting from those in force, replayed
// over the days shown. The chart then shows what the tried settings would
// have earned each day beside what was earned, and a line under it the
// totals; another choice of days drops the result.
//
//   auto* window = new THistoryWindow(ProgramFile(HistoryFileName), statusWindow);
//   window->show();   // reads the file each time it is shown
//
// Main (GUI) thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/EnergyLedger.h"
#include "replay/DayReplay.h"
#include "ui/BackgroundTask.h"
#include "ui/TrySettingsPanel.h"
#include "ui/widgets/BarChart.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace corvanta {

inline const QString NoHistoryText = "No history recorded yet";
constexpr int ShortHistoryDays = 14;
constexpr int LongHistoryDays = 90;

// The chart of `days` (oldest first): earned $ and exported kWh per day,
// and with a replay's result what its tried settings earned each day (none
// on a day it did not replay).
TBarChartContent HistoryChartContent(const std::vector<TPeriodFigures>& days,
                                     const TReplayResult* replay = nullptr);

class THistoryWindow : public QWidget {
 public:
  // Asks where the CSV goes (`suggested` as the starting name); empty: nowhere.
  using TFileChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

  // A window of its own over `parent`, deleted when closed.
  explicit THistoryWindow(std::string path, QWidget* parent = nullptr);

  // The save dialog unless told otherwise.
  void SetFileChooser(TFileChooser chooser) { FChooseFile = std::move(chooser); }
  // Where the battery manager's settings in force come from; without them,
  // those of the last decision recorded with its settings.
  void SetSettingsSource(TTrySettingsPanel::TSettingsSource source);
  TTrySettingsPanel& TryPanel() const { return *FTryPanel; }
  // Opens or closes the "Try Settings" panel, as its button does.
  void ShowTryPanel(bool shown);
  // The last replay's result shown; none before one, or after another
  // choice of days.
  const std::optional<TReplayResult>& ReplayResult() const { return FReplayResult; }

  // The days the window shows (ShortHistoryDays or LongHistoryDays), as
  // chosen in it.
  int Days() const;
  void SetDays(int days);
  // The figures shown, oldest first; empty while none were read, or there
  // are none.
  const std::vector<TPeriodFigures>& Figures() const { return FFigures; }
  // Whether the file is being read.
  bool Loading() const { return FQuery.Busy(); }

  // Reads the file again, for the days chosen.
  void Refresh();
  // Asks where to and writes the CSV of the days shown; false when it was
  // not written (nowhere chosen, or the file could not be written: the
  // window says why).
  bool ExportCsv();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct TRead {
    std::vector<TPeriodFigures> Days;
    // Why the file could not be read; empty when it was, or is missing.
    std::string Error;
    // Those of the last decision recorded with its settings.
    std::optional<std::string> RecordedSettings;
  };
  static TRead Read(const std::string& path, int days);
  void Show(TRead read);
  void FillTable();
  void ShowChart();
  void ShowReplay(const TReplayResult* result);
  void UpdateLowerPart();
  int Scaled(int pixels) const;

  const std::string FPath;
  TFileChooser FChooseFile;
  std::vector<TPeriodFigures> FFigures;
  QString FEmptyText;
  std::optional<TReplayResult> FReplayResult;
  // Owned by the window as Qt children.
  QComboBox* FPeriod = nullptr;
  QPushButton* FTry = nullptr;
  QPushButton* FExport = nullptr;
  QLabel* FSummary = nullptr;
  TBarChart* FChart = nullptr;
  QLabel* FReplayTotals = nullptr;
  QTableWidget* FTable = nullptr;
  TTrySettingsPanel* FTryPanel = nullptr;
  // Last, so it ends before the controls it fills go.
  TBackgroundTask FQuery;
};

}  // namespace corvanta
