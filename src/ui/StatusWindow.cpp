#include "ui/StatusWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/ProgramFolders.h"
#include "history/HistorySchema.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "ui/AboutBox.h"
#include "ui/DecisionCharts.h"
#include "ui/HistoryWindow.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/TimeChart.h"

namespace corvanta {

namespace {

// The window's layout in pixels at 96 dpi, scaled by the screen's logical dpi.
constexpr int ClientWidth = 515;
constexpr int ClientHeight = 443;
constexpr int Margin = 8;
constexpr int ListViewHeight = 223;
constexpr int Gap = 10;  // between the list and the text box
constexpr int LastUpdateHeight = 194;
// The least the report box gives up on a screen too small for the window:
// still a few lines of the report.
constexpr int LastUpdateMinHeight = 80;
constexpr int NameColumnWidth = 150;
constexpr int ValueColumnWidth = 300;
// The "Why" line wraps; room for two lines keeps the rows above from moving
// with every decision.
constexpr int ReasonLines = 2;
// The charts beside the rows: their width in a new window, the least width
// they are shown at, and how the height is shared between the plan and the
// history strip.
constexpr int ChartsWidth = 620;
constexpr int MinChartsWidth = 300;
constexpr int PlanStretch = 5;
constexpr int HistoryStretch = 2;

// The rows, the report and the "Why" line: as wide as the reference window
// when there is room, and narrower only when the window is.
class TStatusPanel : public QWidget {
 public:
  TStatusPanel(int preferredWidth, QWidget* parent)
      : QWidget(parent), FPreferredWidth(preferredWidth) {}
  QSize sizeHint() const override { return {FPreferredWidth, QWidget::sizeHint().height()}; }

 private:
  int FPreferredWidth;
};

}  // namespace

TStatusWindow::TStatusWindow(const QString& title, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(title);
  CreateControls();
  CreateMenu();
  SetInitialSize();
}

int TStatusWindow::Scaled(int pixels) const { return qRound(pixels * logicalDpiY() / 96.0); }

QLabel* TStatusWindow::CreateLine(QWidget* parent, const char* name) {
  auto* line = new QLabel(parent);
  line->setObjectName(name);
  line->setWordWrap(true);
  line->setTextFormat(Qt::PlainText);
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->hide();
  return line;
}

void TStatusWindow::CreateControls() {
  auto* client = new QWidget(this);
  auto* columns = new QHBoxLayout(client);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  auto* status = new TStatusPanel(Scaled(ClientWidth), client);
  columns->addWidget(status, 0);
  auto* layout = new QVBoxLayout(status);
  layout->setContentsMargins(Scaled(Margin), Scaled(Margin), Scaled(Margin), Scaled(Margin));
  layout->setSpacing(Scaled(Gap));

  FListView = new QTreeWidget(status);
  FListView->setObjectName("ListView");
  FListView->setColumnCount(2);
  FListView->setHeaderLabels({"Name", "Value"});
  FListView->setRootIsDecorated(false);
  FListView->setUniformRowHeights(true);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setSelectionMode(QAbstractItemView::SingleSelection);
  // Not the first to take the focus, so no row shows a focus frame until clicked.
  FListView->setFocusPolicy(Qt::ClickFocus);
  FListView->setColumnWidth(0, Scaled(NameColumnWidth));
  FListView->setColumnWidth(1, Scaled(ValueColumnWidth));
  FListView->header()->setStretchLastSection(true);
  layout->addWidget(FListView, 1);

  FConnection = CreateLine(status, "ConnectionLine");
  layout->addWidget(FConnection);
  FNotice = CreateLine(status, "SessionNotice");
  layout->addWidget(FNotice);

  CreateWarningsBar(status);
  layout->addWidget(FWarningsBar);

  FLastUpdate = new QPlainTextEdit(status);
  FLastUpdate->setObjectName("LastUpdate");
  FLastUpdate->setReadOnly(true);
  FLastUpdate->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLastUpdate->setFixedHeight(Scaled(LastUpdateHeight));
  layout->addWidget(FLastUpdate);

  FLastDecisionReason = new QLabel(status);
  FLastDecisionReason->setObjectName("LastDecisionReason");
  FLastDecisionReason->setWordWrap(true);
  FLastDecisionReason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FLastDecisionReason->setTextFormat(Qt::PlainText);
  FLastDecisionReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FLastDecisionReason->setMinimumHeight(ReasonLines *
                                        FLastDecisionReason->fontMetrics().lineSpacing());
  layout->addWidget(FLastDecisionReason);
  FToday = CreateLine(status, "TodayLine");
  layout->addWidget(FToday);

  FCharts = new QWidget(client);
  FCharts->setObjectName("Charts");
  auto* charts = new QVBoxLayout(FCharts);
  charts->setContentsMargins(0, Scaled(Margin), Scaled(Margin), Scaled(Margin));
  charts->setSpacing(Scaled(Gap));
  FPlanChart = new TTimeChart(FCharts);
  FPlanChart->setObjectName("PlanChart");
  ShowNoPlan(*FPlanChart, NoPricesText);
  charts->addWidget(FPlanChart, PlanStretch);
  FHistoryChart = new TTimeChart(FCharts);
  FHistoryChart->setObjectName("HistoryChart");
  charts->addWidget(FHistoryChart, HistoryStretch);
  columns->addWidget(FCharts, 1);
  setCentralWidget(client);

  ClearRows();
}

void TStatusWindow::SetInitialSize() {
  // Every row visible without scrolling, even where the font makes rows
  // taller than the reference size allows for.
  const int rowsHeight = FListView->header()->sizeHint().height() +
                         BatteryDataRowCount * FListView->sizeHintForRow(0) +
                         2 * FListView->frameWidth();
  const int listHeight = std::max(Scaled(ListViewHeight), rowsHeight);
  // Room for the Why line and the Today line under the report.
  const int clientHeight = Scaled(ClientHeight) + listHeight - Scaled(ListViewHeight) +
                           Scaled(Gap) + FLastDecisionReason->minimumHeight() + Scaled(Gap) +
                           FToday->fontMetrics().lineSpacing();
  const int height = clientHeight + menuBar()->sizeHint().height();
  // A screen too small for the whole window takes the difference from the
  // report box, which scrolls, rather than hiding the rows or the buttons.
  if (const QScreen* screen = this->screen()) {
    const int excess = height - screen->availableGeometry().height();
    if (excess > 0) {
      FLastUpdate->setFixedHeight(
          std::max(Scaled(LastUpdateMinHeight), Scaled(LastUpdateHeight) - excess));
    }
  }
  resize(Scaled(ClientWidth + ChartsWidth), height);
  FitToScreen(*this);
  UpdateChartsVisibility(width());
  RefreshHistoryChart();
}

void TStatusWindow::resizeEvent(QResizeEvent* event) {
  UpdateChartsVisibility(event->size().width());
  QMainWindow::resizeEvent(event);
}

void TStatusWindow::UpdateChartsVisibility(int windowWidth) {
  FCharts->setVisible(windowWidth >= Scaled(ClientWidth + MinChartsWidth));
}

void TStatusWindow::RefreshHistoryChart() {
  FillHistoryChart(*FHistoryChart, FHistory, LocalNow());
}

void TStatusWindow::CreateMenu() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  QAction* preferences = file->addAction("&Settings");
  preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  preferences->setObjectName("Preferences1");
  connect(preferences, &QAction::triggered, this, [this] { EditSettings(); });
  QAction* exit = file->addAction("E&xit");
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  exit->setObjectName("Exit1");
  connect(exit, &QAction::triggered, this, [this] { close(); });

  QMenu* view = menuBar()->addMenu("&View");
  view->setObjectName("View1");
  QAction* history = view->addAction("&History");
  history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  history->setObjectName("History1");
  connect(history, &QAction::triggered, this, [this] { ShowHistoryWindow(); });

  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("Help1");
  QAction* about = help->addAction("&About");
  about->setShortcut(QKeySequence(Qt::Key_F1));
  about->setObjectName("About1");
  connect(about, &QAction::triggered, this, [this] {
    TAboutBox box(this);
    box.exec();
  });
}

void TStatusWindow::ClearRows() {
  FListView->clear();
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    auto* item = new QTreeWidgetItem(FListView);
    item->setText(0, QString::fromStdString(StatusRowCaption(static_cast<TBatteryData>(row))));
  }
}

QString TStatusWindow::RowValue(TBatteryData row) const {
  const QTreeWidgetItem* item = FListView->topLevelItem(row);
  return item ? item->text(1) : QString();
}

void TStatusWindow::SetRowValue(TBatteryData row, const QString& value) {
  QTreeWidgetItem* item = FListView->topLevelItem(row);
  // A burst of readings mostly repeats the text already shown.
  if (item && item->text(1) != value) item->setText(1, value);
}

void TStatusWindow::SetRowGreyed(TBatteryData row, bool greyed) {
  if (QTreeWidgetItem* item = FListView->topLevelItem(row)) {
    item->setForeground(1, greyed ? palette().brush(QPalette::Disabled, QPalette::Text) : QBrush());
  }
}

void TStatusWindow::SetConnectionLine(const QString& text) {
  FConnection->setText(text);
  FConnection->setVisible(!text.isEmpty());
}

void TStatusWindow::SetNotice(const QString& text) {
  FNotice->setText(text);
  FNotice->setVisible(!text.isEmpty());
}

void TStatusWindow::CreateWarningsBar(QWidget* parent) {
  FWarningsBar = new QFrame(parent);
  FWarningsBar->setObjectName("WarningsBar");
  FWarningsBar->setFrameShape(QFrame::StyledPanel);
  // The tool tip's colours: a pale bar that stands out from the report.
  FWarningsBar->setBackgroundRole(QPalette::ToolTipBase);
  FWarningsBar->setForegroundRole(QPalette::ToolTipText);
  FWarningsBar->setAutoFillBackground(true);
  auto* line = new QHBoxLayout(FWarningsBar);
  line->setContentsMargins(Scaled(6), Scaled(4), Scaled(4), Scaled(4));
  FWarnings = new QLabel(FWarningsBar);
  FWarnings->setObjectName("Warnings");
  FWarnings->setWordWrap(true);
  FWarnings->setTextFormat(Qt::PlainText);
  FWarnings->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FWarnings->setForegroundRole(QPalette::ToolTipText);
  line->addWidget(FWarnings, 1);
  auto* dismiss = new QToolButton(FWarningsBar);
  dismiss->setObjectName("DismissWarnings");
  dismiss->setText("Dismiss");
  dismiss->setAutoRaise(true);
  connect(dismiss, &QToolButton::clicked, this, [this] { DismissWarnings(); });
  line->addWidget(dismiss, 0, Qt::AlignTop);
  FWarningsBar->hide();
}

void TStatusWindow::AddWarning(const QString& text) {
  const QString warning = "Warning: " + text;
  // A reload into the same file repeats its warnings: each is shown once.
  QStringList warnings =
      FWarnings->text().isEmpty() ? QStringList() : FWarnings->text().split('\n');
  if (warnings.contains(warning)) return;
  warnings << warning;
  FWarnings->setText(warnings.join('\n'));
  FWarningsBar->show();
}

void TStatusWindow::DismissWarnings() {
  FWarnings->clear();
  FWarningsBar->hide();
}

void TStatusWindow::SetControllerProblem(const QString& problem) {
  FControllerProblem = problem;
  SetReport(FReport);
}

void TStatusWindow::SetReport(const QString& report) {
  FReport = report;
  FLastUpdate->setPlainText(FControllerProblem.isEmpty() ? report
                                                         : FControllerProblem + "\n" + report);
}

void TStatusWindow::SetWhy(const QString& why) {
  // A figure stays whole where the line wraps: no break before its unit
  // (a no-break space) nor inside "c/kWh" (a word joiner).
  const QChar noBreak(0x00A0);
  FLastDecisionReason->setText(
      QString(why)
          .replace(" c/kWh", noBreak + QString("c/") + QChar(0x2060) + "kWh")
          .replace(" kW", noBreak + QString("kW")));
}

void TStatusWindow::SetToday(const QString& today) {
  FToday->setText(today);
  FToday->setVisible(!today.isEmpty());
}

std::string TStatusWindow::HistoryFile() const { return ProgramFile(HistoryFileName); }

THistoryWindow* TStatusWindow::ShowHistoryWindow() {
  if (!FHistoryWindow) {
    FHistoryWindow = new THistoryWindow(HistoryFile(), this);
    // The window is this one's child: it goes first.
    FHistoryWindow->SetSettingsSource([this] { return ManagerSettings(); });
  }
  FHistoryWindow->show();
  FHistoryWindow->raise();
  FHistoryWindow->activateWindow();
  return FHistoryWindow;
}

void TStatusWindow::LoadStoredHistory(const std::string& path) {
  const TDateTime now = LocalNow();
  FStoredHistory.Run<std::optional<TOperatingHistory>>(
      [path, now]() -> std::optional<TOperatingHistory> {
        try {
          return TOperatingHistory::ReadStored(path, now);
        } catch (const std::exception& e) {
          // A first start has no store yet; the strip fills as the window runs.
          LogMessage(std::string("History: the last 48 hours were not read: ") + e.what(),
                     log_Debug);
          return std::nullopt;
        }
      },
      [this](std::optional<TOperatingHistory> stored) {
        if (!stored) return;
        FHistory.TakeEarlier(*stored);
        RefreshHistoryChart();
      });
}

void TStatusWindow::SetPlan(const TDecisionPlan& plan, TDateTime now) {
  FillPlanChart(*FPlanChart, plan, now);
}

void TStatusWindow::SetNoPlan(const QString& reason) { ShowNoPlan(*FPlanChart, reason); }

void TStatusWindow::AddStateOfCharge(TDateTime time, float stateOfCharge, bool always) {
  if (FHistory.AddStateOfCharge(time, stateOfCharge, always)) RefreshHistoryChart();
}

void TStatusWindow::AddCommand(TDateTime time, const TBatteryCommand& command) {
  FHistory.AddCommand(time, command);
  RefreshHistoryChart();
}

}  // namespace corvanta
