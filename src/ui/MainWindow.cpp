/*
 * Shows the controller's live rows and the last decision's report, and serves as the view the
 * session reports to. The constructor builds the controls first and starts the session last. After
 * that the session drives the display through the view methods, while the menu works in the other
 * direction: the settings action runs the editor and then has the session reload.
 */
#include "ui/MainWindow.h"

#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "runtime/Logging.h"
#include "ui/AboutBox.h"

namespace corvanta {

namespace {

// The window's layout in pixels at 96 dpi, scaled by the screen's logical dpi.
constexpr int ClientWidth = 515;
constexpr int ClientHeight = 443;
constexpr int Margin = 8;
constexpr int ListViewHeight = 223;
constexpr int Gap = 10;  // between the list and the text box
constexpr int LastUpdateHeight = 194;
constexpr int NameColumnWidth = 150;
constexpr int ValueColumnWidth = 300;

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

}  // namespace

TCorvantaMainForm::TCorvantaMainForm(TSettingsEditor editSettings, QWidget* parent)
    : QMainWindow(parent), FEditSettings(std::move(editSettings)), FSession(*this) {
  setObjectName("CorvantaMainForm");
  setWindowTitle("Corvanta");
  // The session already holds a reference to this form, and the view methods use the control
  // pointers unchecked, so the controls must exist before Start and Initialise run.
  CreateControls();
  CreateMenu();
  SetInitialSize();
  // FormCreate: logging, the Data folder, then the components.
  FSession.Start();
  FSession.Initialise();
}

TCorvantaMainForm::~TCorvantaMainForm() = default;

// At 144 dpi, for example, 515 becomes 772.5 and rounds to 773.
int TCorvantaMainForm::Scaled(int pixels) const { return qRound(pixels * logicalDpiY() / 96.0); }

void TCorvantaMainForm::CreateControls() {
  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(Scaled(Margin), Scaled(Margin), Scaled(Margin), Scaled(Margin));
  layout->setSpacing(Scaled(Gap));

  FListView = new QTreeWidget(client);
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
  // The list takes any extra height when the window grows, as the text box below has a fixed one.
  layout->addWidget(FListView, 1);

  FLastUpdate = new QPlainTextEdit(client);
  FLastUpdate->setObjectName("LastUpdate");
  FLastUpdate->setReadOnly(true);
  FLastUpdate->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FLastUpdate->setFixedHeight(Scaled(LastUpdateHeight));
  layout->addWidget(FLastUpdate);
  setCentralWidget(client);

  // The rows must exist before SetInitialSize, which measures row 0 to work out the list's height.
  SetupListView();
}

void TCorvantaMainForm::SetInitialSize() {
  // Every row visible without scrolling, even where the font makes rows
  // taller than the reference size allows for.
  const int rowsHeight = FListView->header()->sizeHint().height() +
                         BatteryDataRowCount * FListView->sizeHintForRow(0) +
                         2 * FListView->frameWidth();
  const int listHeight = std::max(Scaled(ListViewHeight), rowsHeight);
  // Swaps the reference list height for the one needed. At 96 dpi, if the rows need 246 pixels,
  // the client height is 443 + 246 - 223 = 466.
  const int clientHeight = Scaled(ClientHeight) + listHeight - Scaled(ListViewHeight);
  // The size of a main window includes its menu bar, so that height is added on top of the
  // client's.
  resize(Scaled(ClientWidth), clientHeight + menuBar()->sizeHint().height());
}

void TCorvantaMainForm::CreateMenu() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("File1");
  QAction* preferences = file->addAction("&Settings");
  preferences->setObjectName("Preferences1");
  connect(preferences, &QAction::triggered, this, [this] { Preferences1Click(); });
  QAction* exit = file->addAction("E&xit");
  exit->setObjectName("Exit1");
  connect(exit, &QAction::triggered, this, [this] { Exit1Click(); });

  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("Help1");
  QAction* about = help->addAction("&About");
  about->setObjectName("About1");
  connect(about, &QAction::triggered, this, [this] { About1Click(); });
}

// Rebuilding the rows empties the value column but keeps the names.
void TCorvantaMainForm::ClearStatus() {
  SetupListView();
  FLastUpdate->clear();
}

void TCorvantaMainForm::ShowRows(const TMainsBatteryController& controller,
                                 const std::vector<TBatteryData>& rows) {
  for (TBatteryData row : rows) UpdateListViewValue(row, FromUtf8(StatusRowText(controller, row)));
}

void TCorvantaMainForm::ShowDecision(const std::string& details) {
  FLastUpdate->setPlainText(FromUtf8(details));
}

// The failure's details are not used; the text is the same whatever failed to validate.
void TCorvantaMainForm::ShowInvalidConfiguration(const TValidationFailure&) {
  FLastUpdate->setPlainText(InvalidConfigurationText);
}

// A row's position is the numeric value of its TBatteryData, and UpdateListViewValue finds it by
// that number, so the values must run from 0 without gaps. clear() deletes the old items, so no
// item pointer may be kept across this call.
void TCorvantaMainForm::SetupListView() {
  FListView->clear();
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    auto* item = new QTreeWidgetItem(FListView);
    item->setText(0, FromUtf8(StatusRowCaption(static_cast<TBatteryData>(row))));
  }
}

void TCorvantaMainForm::UpdateListViewValue(TBatteryData row, const QString& value) {
  // topLevelItem gives null for a row outside the list, and such a value is dropped.
  QTreeWidgetItem* item = FListView->topLevelItem(row);
  // A burst of readings mostly repeats the text already shown.
  if (item && item->text(1) != value) item->setText(1, value);
}

void TCorvantaMainForm::Preferences1Click() {
  // False means nothing was written, so the running session is left as it is.
  if (!FEditSettings(this)) return;
  try {
    FSession.Reload();
  } catch (const std::exception& e) {
    // The exception is handled here because it must not escape into Qt's event loop. The text box
    // is set before the modal message, so the reason stays visible after that is dismissed.
    LogException(e, "Reloading the settings");
    FLastUpdate->setPlainText(QString("The settings could not be loaded: ") + e.what());
    QMessageBox::critical(this, "Corvanta",
                          QString("The settings could not be loaded:\n%1").arg(e.what()));
  }
}

void TCorvantaMainForm::Exit1Click() { close(); }

void TCorvantaMainForm::About1Click() {
  // Can live on the stack, as exec returns only once the box is closed.
  TAboutBox about(this);
  about.exec();
}

}  // namespace corvanta
