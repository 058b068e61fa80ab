#include "ui/CorvantaMainForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/ValidationFailureText.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "ui/AboutBox.h"
#include "ui/DecisionCharts.h"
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

TCorvantaMainForm::TCorvantaMainForm(TSettingsEditor editSettings, TSessionOptions options,
                                     QWidget* parent)
    : QMainWindow(parent), FEditSettings(std::move(editSettings)), FSession(*this, options) {
  setObjectName("CorvantaMainForm");
  setWindowTitle(FSession.DryRun() ? DryRunWindowTitle : MainWindowTitle);
  CreateControls();
  CreateMenu();
  SetInitialSize();
  // FormCreate: logging, the Data folder, then the components.
  FSession.Start();
  FSession.Initialise();
}

TCorvantaMainForm::~TCorvantaMainForm() = default;

int TCorvantaMainForm::Scaled(int pixels) const { return qRound(pixels * logicalDpiY() / 96.0); }

void TCorvantaMainForm::CreateControls() {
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

  FNotice = new QLabel(status);
  FNotice->setObjectName("SessionNotice");
  FNotice->setWordWrap(true);
  FNotice->setTextFormat(Qt::PlainText);
  FNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FNotice->hide();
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

  SetupListView();
}

void TCorvantaMainForm::SetInitialSize() {
  // Every row visible without scrolling, even where the font makes rows
  // taller than the reference size allows for.
  const int rowsHeight = FListView->header()->sizeHint().height() +
                         BatteryDataRowCount * FListView->sizeHintForRow(0) +
                         2 * FListView->frameWidth();
  const int listHeight = std::max(Scaled(ListViewHeight), rowsHeight);
  const int clientHeight = Scaled(ClientHeight) + listHeight - Scaled(ListViewHeight) +
                           Scaled(Gap) + FLastDecisionReason->minimumHeight();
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

void TCorvantaMainForm::resizeEvent(QResizeEvent* event) {
  UpdateChartsVisibility(event->size().width());
  QMainWindow::resizeEvent(event);
}

void TCorvantaMainForm::UpdateChartsVisibility(int windowWidth) {
  FCharts->setVisible(windowWidth >= Scaled(ClientWidth + MinChartsWidth));
}

void TCorvantaMainForm::RefreshHistoryChart() {
  FillHistoryChart(*FHistoryChart, FHistory, LocalNow());
}

void TCorvantaMainForm::CreateMenu() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  QAction* preferences = file->addAction("&Settings");
  preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  preferences->setObjectName("Preferences1");
  connect(preferences, &QAction::triggered, this, [this] { Preferences1Click(); });
  QAction* exit = file->addAction("E&xit");
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  exit->setObjectName("Exit1");
  connect(exit, &QAction::triggered, this, [this] { Exit1Click(); });

  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("Help1");
  QAction* about = help->addAction("&About");
  about->setShortcut(QKeySequence(Qt::Key_F1));
  about->setObjectName("About1");
  connect(about, &QAction::triggered, this, [this] { About1Click(); });
}

void TCorvantaMainForm::ClearStatus() {
  SetupListView();
  FNotice->clear();
  FNotice->hide();
  FControllerProblem.clear();
  ShowReport({});
  FLastDecisionReason->clear();
  // The components it showed are gone; the history stays the window's.
  ShowNoPlan(*FPlanChart, NoPricesText);
}

void TCorvantaMainForm::ShowRows(const TMainsBatteryController& controller,
                                 const std::vector<TBatteryData>& rows) {
  for (TBatteryData row : rows)
    UpdateListViewValue(row, QString::fromStdString(StatusRowText(controller, row)));
  MarkStaleValues(controller);
  if (std::find(rows.begin(), rows.end(), bdStateOfCharge) == rows.end()) return;
  if (FHistory.AddStateOfCharge(LocalNow(), controller.StateOfCharge())) RefreshHistoryChart();
}

void TCorvantaMainForm::MarkStaleValues(const TMainsBatteryController& controller) {
  // Every event may end or begin a stale stretch: the status's as well as
  // a reading's.
  const bool stale = LiveValuesStale(controller);
  const QString asOf =
      stale ? " (" + QString::fromStdString(LiveValuesAsOfText(controller)) + ")" : QString();
  const QBrush grey = palette().brush(QPalette::Disabled, QPalette::Text);
  for (TBatteryData row : ReadDataRows()) {
    QTreeWidgetItem* item = FListView->topLevelItem(row);
    // Rows never filled stay empty until the first reading.
    if (!item || item->text(1).isEmpty()) continue;
    UpdateListViewValue(row, QString::fromStdString(StatusRowText(controller, row)) + asOf);
    item->setForeground(1, stale ? grey : QBrush());
  }
}

void TCorvantaMainForm::ShowDecision(const TBatteryManager& manager) {
  ShowReport(QString::fromStdString(manager.LastDecisionDetails()));
  // A figure stays whole where the line wraps: no break before its unit
  // (a no-break space) nor inside "c/kWh" (a word joiner).
  const QChar noBreak(0x00A0);
  FLastDecisionReason->setText(
      QString::fromStdString(manager.LastDecisionReason())
          .replace(" c/kWh", noBreak + QString("c/") + QChar(0x2060) + "kWh")
          .replace(" kW", noBreak + QString("kW")));
  const TDateTime now = LocalNow();
  if (const std::optional<TDecisionSummary>& decision = manager.LastDecision()) {
    FHistory.AddCommand(now, decision->Command);
  }
  // A state of charge only from a controller that has read one.
  const TMainsBatteryController* controller = manager.MainsBatteryController();
  if (controller && controller->Status() == bcsOK) {
    FHistory.AddStateOfCharge(now, controller->StateOfCharge(), true);
  }
  FillPlanChart(*FPlanChart, manager, now);
  RefreshHistoryChart();
}

QString InvalidConfigurationReport(const TValidationFailure& failure) {
  return "Invalid Configuration.  Please click on File->Settings to update\n" +
         QString::fromStdString(ValidationFailureText(failure));
}

void TCorvantaMainForm::CreateWarningsBar(QWidget* parent) {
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

void TCorvantaMainForm::ShowWarning(const std::string& text) {
  const QString warning = "Warning: " + QString::fromStdString(text);
  // A reload into the same file repeats its warnings: each is shown once.
  QStringList warnings =
      FWarnings->text().isEmpty() ? QStringList() : FWarnings->text().split('\n');
  if (warnings.contains(warning)) return;
  warnings << warning;
  FWarnings->setText(warnings.join('\n'));
  FWarningsBar->show();
}

void TCorvantaMainForm::DismissWarnings() {
  FWarnings->clear();
  FWarningsBar->hide();
}

void TCorvantaMainForm::ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) {
  // The first is what to mend first; the dialog then shows the next.
  ShowReport(InvalidConfigurationReport(failures.front()));
  ShowNoPlan(*FPlanChart, InvalidSettingsPlanText);
}

void TCorvantaMainForm::ShowNotice(const std::string& text) {
  FNotice->setText(QString::fromStdString(text));
  FNotice->show();
}

void TCorvantaMainForm::ShowControllerProblem(const std::string& problem) {
  FControllerProblem = QString::fromStdString(problem);
  ShowReport(FReport);
}

void TCorvantaMainForm::ShowReport(const QString& report) {
  FReport = report;
  FLastUpdate->setPlainText(FControllerProblem.isEmpty() ? report
                                                         : FControllerProblem + "\n" + report);
}

void TCorvantaMainForm::SetupListView() {
  FListView->clear();
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    auto* item = new QTreeWidgetItem(FListView);
    item->setText(0, QString::fromStdString(StatusRowCaption(static_cast<TBatteryData>(row))));
  }
}

void TCorvantaMainForm::UpdateListViewValue(TBatteryData row, const QString& value) {
  QTreeWidgetItem* item = FListView->topLevelItem(row);
  // A burst of readings mostly repeats the text already shown.
  if (item && item->text(1) != value) item->setText(1, value);
}

void TCorvantaMainForm::Preferences1Click() {
  if (!FEditSettings(this)) return;
  try {
    FSession.Reload();
  } catch (const std::exception& e) {
    LogException(e, "Reloading the settings");
    ShowReport(QString("The settings could not be loaded: ") + e.what());
    QMessageBox::critical(this, "Corvanta",
                          QString("The settings could not be loaded:\n%1").arg(e.what()));
  }
}

void TCorvantaMainForm::Exit1Click() { close(); }

void TCorvantaMainForm::About1Click() {
  TAboutBox about(this);
  about.exec();
}

}  // namespace corvanta
