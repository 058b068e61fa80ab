/*
 * Presents recorded days from a history database as a bar chart, a summary line and a table, and
 * exports the same days as CSV. Showing the window or choosing another period starts Refresh,
 * which runs the static Read as a background task; the result comes back to Show, which replaces
 * the held figures and redraws from them. A replay result takes a second path, from the try panel
 * into ShowReplay, and meets the figures in ShowChart. The lower part holds either the table or
 * the try panel, and the toggle button's checked state decides which.
 */
#include "ui/HistoryWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "history/HistoryQueries.h"
#include "history/HistoryReport.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// The window's size in pixels at 96 dpi.
constexpr int WindowWidth = 820;
constexpr int WindowHeight = 600;
constexpr int Margin = 8;

const QColor EarnedColour(46, 139, 87);
const QColor TriedColour(230, 145, 56);
const QColor ExportedColour(70, 130, 180);

// With two decimals, -0.004 scales to -0.4 and rounds to zero, so it is replaced by a plain 0 and
// loses its sign; -0.006 rounds to -1 and stays negative.
QString Fixed(double value, int decimals) {
  // No "-0.00" for a loss too small to show.
  if (std::round(value * std::pow(10.0, decimals)) == 0) value = 0;
  return QString::fromStdString(FormatFixed(value, decimals));
}

QString PeriodText(int days) { return QString("Last %1 days").arg(days); }

}  // namespace

TBarChartContent HistoryChartContent(const std::vector<TPeriodFigures>& days,
                                     const TReplayResult* replay) {
  TBarChartContent content;
  TBarSeries earned{.Name = "Earned ($)", .Color = EarnedColour, .Axis = TChartAxisSide::Left};
  TBarSeries tried{
      .Name = "Tried settings ($)", .Color = TriedColour, .Axis = TChartAxisSide::Left};
  TBarSeries exported{
      .Name = "Exported (kWh)", .Color = ExportedColour, .Axis = TChartAxisSide::Right};
  // Keyed by the same label text the figures carry, so a replayed day finds its place by label,
  // whatever the order or number of days in the replay.
  std::map<std::string, double> triedCents;
  if (replay) {
    for (const TReplayDay& day : replay->Days) {
      triedCents[DayLabel(day.Day)] = day.TriedSettings.EarnedCents;
    }
  }
  // Each pass adds one entry to the categories and one to each series, which keeps them aligned by
  // index. Labels need at least five characters, because substr throws when it starts past the
  // end.
  for (const TPeriodFigures& day : days) {
    // "10-06" of "2024-10-06": the year is the window's line.
    content.Categories.push_back(QString::fromStdString(day.Label.substr(5)));
    earned.Values.push_back(day.Figures.EarnedCents / 100);
    const auto replayed = triedCents.find(day.Label);
    // A day the replay lacks gets 0 instead of being skipped, since a shorter series would shift
    // the later bars. Cents become dollars here: 250 is plotted as 2.5.
    tried.Values.push_back(replayed == triedCents.end() ? 0 : replayed->second / 100);
    exported.Values.push_back(day.Figures.ExportedKWh);
  }
  if (replay) {
    // Beside what was earned.
    content.Series = {std::move(earned), std::move(tried), std::move(exported)};
  } else {
    // Without a replay the tried values are all zero, so that series is left out altogether.
    content.Series = {std::move(earned), std::move(exported)};
  }
  content.LeftDecimals = 2;
  return content;
}

THistoryWindow::THistoryWindow(std::string path, QWidget* parent)
    : QWidget(parent, Qt::Window), FPath(std::move(path)) {
  setObjectName("HistoryWindow");
  setWindowTitle("Corvanta History");
  // Closing deletes the object, so it has to be created with new, and a pointer to it must not be
  // used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  FChooseFile = [](QWidget* owner, const QString& suggested) {
    return QFileDialog::getSaveFileName(owner, "Export CSV", suggested,
                                        "CSV files (*.csv);;All files (*)");
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Scaled(Margin), Scaled(Margin), Scaled(Margin), Scaled(Margin));
  auto* bar = new QHBoxLayout();
  FPeriod = new QComboBox(this);
  FPeriod->setObjectName("PeriodBox");
  // The items go in before the signal is connected: adding the first one changes the current
  // index, and the handler uses the panel, chart and labels, which do not exist yet.
  FPeriod->addItem(PeriodText(ShortHistoryDays), ShortHistoryDays);
  FPeriod->addItem(PeriodText(LongHistoryDays), LongHistoryDays);
  connect(FPeriod, &QComboBox::currentIndexChanged, this, [this] {
    // A replay of the other days no longer fits.
    FTryPanel->Cancel();
    // Refresh leaves the replay result alone, so it is dropped here. The chart is redrawn at once
    // with the old days, and again when the new ones have been read.
    ShowReplay(nullptr);
    Refresh();
  });
  bar->addWidget(FPeriod);
  FSummary = new QLabel(this);
  FSummary->setObjectName("HistorySummary");
  // Plain text, so that a "<" in an error message or a path is shown as it is and not taken as
  // markup.
  FSummary->setTextFormat(Qt::PlainText);
  FSummary->setWordWrap(true);
  FSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bar->addWidget(FSummary, 1);
  FTry = new QPushButton("&Try Settings", this);
  FTry->setObjectName("TrySettingsButton");
  // The checked state is the record of whether the panel is open; ShowTryPanel and UpdateLowerPart
  // both read it.
  FTry->setCheckable(true);
  FTry->setToolTip("Replay the days shown with other battery manager settings");
  connect(FTry, &QPushButton::toggled, this, [this](bool shown) { ShowTryPanel(shown); });
  bar->addWidget(FTry);
  FExport = new QPushButton("Export CSV\u2026", this);
  FExport->setObjectName("ExportButton");
  FExport->setEnabled(false);
  connect(FExport, &QPushButton::clicked, this, [this] { ExportCsv(); });
  bar->addWidget(FExport);
  layout->addLayout(bar);

  FChart = new TBarChart(this);
  FChart->setObjectName("HistoryChart");
  layout->addWidget(FChart, 3);
  FReplayTotals = new QLabel(this);
  FReplayTotals->setObjectName("ReplayTotals");
  FReplayTotals->setTextFormat(Qt::PlainText);
  FReplayTotals->setWordWrap(true);
  FReplayTotals->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FReplayTotals->hide();
  layout->addWidget(FReplayTotals);

  FTable = new QTableWidget(this);
  FTable->setObjectName("HistoryTable");
  const QStringList headers = {"Date",       "Exported kWh", "Imported kWh", "Earned $",
                               "Forced kWh", "Forced $",     "Unknown min",  "Unpriced kWh"};
  FTable->setColumnCount(static_cast<int>(headers.size()));
  FTable->setHorizontalHeaderLabels(headers);
  FTable->verticalHeader()->hide();
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  layout->addWidget(FTable, 2);

  FTryPanel = new TTrySettingsPanel(FPath, this);
  // The panel asks for the days through this function, so it gets the period chosen at the time it
  // asks.
  FTryPanel->SetDaysSource([this] {
    // The days shown, up to today.
    const TDateTime today = DateOf(LocalNow());
    // Today counts as one of the days: with 14 days and today the 20th, First is the 7th. Read
    // computes its first day the same way.
    return TReplayDays{.First = today - (Days() - 1), .Last = today};
  });
  FTryPanel->SetOnResult([this](const TReplayResult* result) { ShowReplay(result); });
  FTryPanel->hide();
  layout->addWidget(FTryPanel, 2);

  resize(Scaled(WindowWidth), Scaled(WindowHeight));
}

// At 120 dpi, for example, a width of 820 becomes 820 * 120 / 96 = 1025.
int THistoryWindow::Scaled(int pixels) const { return qRound(pixels * logicalDpiY() / 96.0); }

void THistoryWindow::SetSettingsSource(TTrySettingsPanel::TSettingsSource source) {
  FTryPanel->SetSettingsSource(std::move(source));
}

void THistoryWindow::ShowTryPanel(bool shown) {
  // A click arrives with the button already in its new state and goes straight on. A call from
  // code flips the button first, and the nested call does the work, so this one must return
  // without repeating it.
  if (FTry->isChecked() != shown) {
    FTry->setChecked(shown);  // back here through its signal
    return;
  }
  // Settings the panel already has are kept when it is opened again; they are loaded only when it
  // has none.
  if (shown && !FTryPanel->HasSettings()) FTryPanel->LoadSettingsInForce();
  UpdateLowerPart();
}

// Depends on both the button and FFigures, so it has to run after either changes. With the panel
// closed and no figures, the table is hidden too.
void THistoryWindow::UpdateLowerPart() {
  const bool trying = FTry->isChecked();
  FTryPanel->setVisible(trying);
  FTable->setVisible(!trying && !FFigures.empty());
}

int THistoryWindow::Days() const { return FPeriod->currentData().toInt(); }

// A number of days the box does not offer is ignored. A real change goes through the box's signal,
// which also drops the replay and reads again.
void THistoryWindow::SetDays(int days) {
  const int index = FPeriod->findData(days);
  if (index >= 0) FPeriod->setCurrentIndex(index);
}

void THistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Refresh();
}

// Static, with everything it needs passed in, because it runs off the GUI thread and must not
// touch the window. A missing file gives an empty result without an error, which Show words
// differently from a failed read.
THistoryWindow::TRead THistoryWindow::Read(const std::string& path, int days) {
  TRead read;
  if (!FileExists(path)) return read;
  try {
    THistoryReader reader(path);
    const TDateTime today = DateOf(LocalNow());
    // Days is filled before the settings are looked up, so if that second query throws, the result
    // carries both figures and an error.
    read.Days = ReadDailyFigures(reader, today - (days - 1), days, DateTimeToUnixTime(UTCNow()));
    // The range takes in every decision from the epoch on, so the recorded settings may be older
    // than the days shown.
    if (const std::optional<TDecisionRecord> last =
            reader.LastDecisionWithBasis(0, std::numeric_limits<int64_t>::max())) {
      read.RecordedSettings = last->Basis->Settings;
    }
  } catch (const std::exception& e) {
    read.Error = e.what();
  }
  return read;
}

void THistoryWindow::Refresh() {
  FSummary->setText("Reading the history\u2026");
  FExport->setEnabled(false);
  // The path and the days are copied into the task, so a later choice in the box cannot change a
  // read under way. The old figures stay in place until Show replaces them.
  FQuery.Run<TRead>([path = FPath, days = Days()] { return Read(path, days); },
                    [this](TRead read) { Show(std::move(read)); });
}

void THistoryWindow::Show(TRead read) {
  // One day with known minutes is enough. Otherwise the whole list is dropped, so an empty
  // FFigures tells the table, the chart and the export that there is nothing to show.
  const bool recorded =
      std::any_of(read.Days.begin(), read.Days.end(),
                  [](const TPeriodFigures& day) { return day.Figures.KnownMinutes > 0; });
  FFigures = recorded ? std::move(read.Days) : std::vector<TPeriodFigures>();
  FTryPanel->SetRecordedSettings(std::move(read.RecordedSettings));
  FEmptyText.clear();
  if (!read.Error.empty()) {
    FEmptyText = "The history cannot be read: " + QString::fromStdString(read.Error);
  } else if (!recorded) {
    FEmptyText = NoHistoryText;
  }
  ShowChart();
  TEnergyFigures total;
  for (const TPeriodFigures& day : FFigures) total += day.Figures;
  FSummary->setText(
      recorded ? QString::fromStdString(FiguresLine(PeriodText(Days()).toStdString(), total))
               : QString());
  FExport->setEnabled(recorded);
  UpdateLowerPart();
  FillTable();
}

// Builds the whole content again from the stored figures, replay and empty text, so Show and
// ShowReplay can each change their own part without knowing the other's.
void THistoryWindow::ShowChart() {
  TBarChartContent content =
      HistoryChartContent(FFigures, FReplayResult ? &*FReplayResult : nullptr);
  content.EmptyText = FEmptyText;
  FChart->SetContent(std::move(content));
}

void THistoryWindow::ShowReplay(const TReplayResult* result) {
  if (result) {
    // Keeps a copy, because ShowChart needs the result again whenever new figures arrive. Show
    // does not clear it, so it survives another read of the same period.
    FReplayResult = *result;
  } else {
    FReplayResult.reset();
  }
  FReplayTotals->setVisible(result != nullptr);
  FReplayTotals->setText(result ? QString::fromStdString(ReplayTotalsText(*result)) : QString());
  ShowChart();
}

void THistoryWindow::FillTable() {
  FTable->setRowCount(static_cast<int>(FFigures.size()));
  for (size_t i = 0; i < FFigures.size(); ++i) {
    // The newest day first.
    const TPeriodFigures& day = FFigures[FFigures.size() - 1 - i];
    const TEnergyFigures& f = day.Figures;
    const QStringList cells = {
        QString::fromStdString(day.Label), Fixed(f.ExportedKWh, 2),
        Fixed(f.ImportedKWh, 2),           Fixed(f.EarnedCents / 100, 2),
        Fixed(f.ForcedExportKWh, 2),       Fixed(f.ForcedEarnedCents / 100, 2),
        QString::number(f.UnknownMinutes), Fixed(f.UnpricedExportKWh, 2)};
    for (int column = 0; column < cells.size(); ++column) {
      // The table takes ownership of the item and deletes the one it replaces, so refilling needs
      // no clearing first.
      auto* item = new QTableWidgetItem(cells[column]);
      item->setTextAlignment(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                         : Qt::AlignRight | Qt::AlignVCenter);
      FTable->setItem(static_cast<int>(i), column, item);
    }
  }
}

bool THistoryWindow::ExportCsv() {
  if (FFigures.empty()) return false;
  // The newest day names the file, as in "corvanta-history-2024-10-06.csv"; back() relies on the
  // empty check above.
  const QString suggested = QDir::home().filePath(
      "corvanta-history-" + QString::fromStdString(FFigures.back().Label) + ".csv");
  const QString path = FChooseFile(this, suggested);
  if (path.isEmpty()) return false;
  try {
    // Writes the figures held in memory without reading the store again. The outcome then replaces
    // the summary line until the next Show.
    WriteFileAtomically(path.toStdString(), DailyCsv(FFigures));
  } catch (const std::exception& e) {
    FSummary->setText("The CSV file was not written: " + QString::fromUtf8(e.what()));
    return false;
  }
  FSummary->setText("Written to " + path);
  return true;
}

}  // namespace corvanta
