#include "ui/settings/CorvantaSettingsForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/ProgramFolders.h"
#include "runtime/Logging.h"
#include "ui/frames/RegisterEditFrames.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/GenericDialog.h"
#include "ui/widgets/PageControlEx.h"

namespace corvanta {
namespace {

constexpr int Margin = 8;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;

// A page's scroll area needs the whole of the frame it holds where the
// screen has room for it, so the page scrolls only on a small screen.
class TPageScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize minimumSizeHint() const override {
    if (!widget()) return QScrollArea::minimumSizeHint();
    const int frame = 2 * frameWidth();
    const QSize whole = widget()->minimumSizeHint() + QSize(frame, frame);
    // What the tab bar, the type list and the buttons leave of a screen.
    const int room = screen()->availableGeometry().height() * 2 / 3;
    return {whole.width(), std::min(whole.height(), room)};
  }
};

// Why `file` cannot be read as a settings file; nothing when it can.
std::optional<std::string> UnreadableReason(const std::string& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    return error == ENOENT ? file + " does not exist"
                           : "Cannot read file \"" + file + "\": " + std::strerror(error);
  }
  struct stat status {};
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  ::close(descriptor);
  if (!regular) return file + " is not a file";
  return std::nullopt;
}

}  // namespace

bool TCorvantaSettingsForm::EditCorvantaConfig(QWidget* parent) {
  TCorvantaSettingsForm form(parent);
  return form.EditConfig();
}

void TCorvantaSettingsForm::ShowReadOnly(QWidget* parent, const QString& howToChange) {
  // Said before the file is loaded: a file that is not there (or cannot be
  // looked at) would load as the defaults, shown as if they were the settings.
  if (const std::optional<std::string> reason = UnreadableReason(ProgramFile(SettingsFileName))) {
    TGenericDialog::ShowDialog(
        QString::fromStdString("The settings could not be read.\r\n\r\n" + *reason) + "\r\n\r\n" +
            howToChange,
        "Settings Not Read", 400, {"OK"}, parent);
    return;
  }
  TCorvantaSettingsForm form(parent);
  form.FHowToChange = howToChange;
  if (!form.LoadAndFill()) return;
  form.MakeReadOnly(howToChange);
  FitToScreen(form);
  form.exec();
}

TCorvantaSettingsForm::TCorvantaSettingsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FCorvantaConfig(std::make_unique<TCorvantaConfig>()),
      FPageControl(new TPageControlEx(this)),
      FOK(new QPushButton("OK", this)),
      FCancel(new QPushButton("Cancel", this)) {
  RegisterComponentClasses();
  RegisterEditFrames();
  setWindowTitle("Configure Corvanta Settings");
  FPageControl->setObjectName("SettingsPageControl");
  FOK->setObjectName("OK");
  FOK->setDefault(true);
  FCancel->setObjectName("Cancel");
  for (QPushButton* button : {FOK, FCancel}) {
    button->resize(ScalePixels(ButtonWidth), ScalePixels(ButtonHeight));
  }
  connect(FOK, &QPushButton::clicked, this, &TCorvantaSettingsForm::OKClick);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);

  FRoles = {
      AddRole(BatteryManagerFactory(), csBatteryManager, "BatteryManagerTab", "&Battery Manager",
              "Type:", "BatteryManager"),
      AddRole(MainsBatteryControllerFactory(), csMainsBatteryController, "BatteryTab", "Ba&ttery",
              "Battery Brand:", "Battery"),
      AddRole(GridPriceDataSourceFactory(), csPriceDataSource, "RetailerTab", "&Retailer",
              "Retailer:", "Retailer"),
      AddRole(GenerationEstimatorFactory(), csGenerationEstimator, "GenerationTab", "&Generation",
              "Data Source:", "GenerationEstimator"),
      AddRole(UsageEstimatorFactory(), csUsageEstimator, "UsageTab", "&Usage",
              "Data Source:", "UsageEstimator"),
      AddRole(PublisherFactory(), csPublisher, "PublisherTab", "&Publishing",
              "Publish To:", "Publisher"),
  };
  FPageControl->setCurrentIndex(0);

  // The tabs' mnemonics hold on every page; each page's captions take
  // others, and so does every frame shown on it.
  QString tabMnemonics;
  for (int tab = 0; tab < FPageControl->count(); ++tab) {
    tabMnemonics += MnemonicOf(FPageControl->tabText(tab));
  }
  for (const TRolePage& role : FRoles) {
    AssignMnemonics(role.Page, tabMnemonics);
    const QString taken = tabMnemonics + MnemonicOf(role.Label->text());
    QWidget* typeList = role.TypeList;
    role.Handler->SetOnFrameCreated([typeList, taken](QWidget* frame) {
      // Made after the buttons, the frame's controls would come after them.
      PlaceInTabOrderAfter(typeList, frame);
      AssignMnemonics(frame, taken);
    });
  }
  // Tab runs from the tab bar through the page's type list and fields to
  // OK and Cancel.
  QWidget::setTabOrder(FRoles.back().TypeList, FOK);
  QWidget::setTabOrder(FOK, FCancel);

  // The pages fill the window above the buttons, which resizeEvent places.
  // The layout keeps the window large enough for every tab and frame.
  auto* layout = new QVBoxLayout(this);
  const int margin = ScalePixels(Margin);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(0);
  layout->addWidget(FPageControl, 1);
  layout->addSpacing(margin + ScalePixels(ButtonHeight));
  resize(std::max(ScalePixels(433), sizeHint().width()),
         std::max(ScalePixels(421), sizeHint().height()));
}

TCorvantaSettingsForm::~TCorvantaSettingsForm() {
  // The frames borrow the components: they go first.
  FHandlers.Clear();
  FCorvantaConfig.reset();
}

template <class T>
TCorvantaSettingsForm::TRolePage TCorvantaSettingsForm::AddRole(
    const TFactory<T>& factory, const char* section, const char* tabName, const QString& tabCaption,
    const QString& labelCaption, const QString& listName) {
  auto* page = new QWidget;
  page->setObjectName(tabName);
  auto* label = new QLabel(labelCaption, page);
  auto* comboBox = new TMyComboBox(page);
  comboBox->setObjectName(listName);
  comboBox->setMinimumWidth(ScalePixels(200));
  label->setBuddy(comboBox);
  auto* panel = new QWidget;
  panel->setObjectName(listName + "Panel");
  // A screen too short for the tallest frame scrolls it rather than
  // pushing the buttons off the screen.
  auto* scroller = new TPageScrollArea(page);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setFocusPolicy(Qt::NoFocus);
  scroller->setWidgetResizable(true);
  scroller->setWidget(panel);
  panel->setAutoFillBackground(false);
  scroller->viewport()->setAutoFillBackground(false);

  auto* typeLine = new QHBoxLayout;
  typeLine->addWidget(label);
  typeLine->addWidget(comboBox);
  typeLine->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(ScalePixels(12));
  layout->addLayout(typeLine);
  layout->addWidget(scroller, 1);
  FPageControl->addTab(page, tabCaption);

  auto handler = std::make_unique<TFactoryObjectComboBoxHandler<T>>(factory, comboBox, panel,
                                                                    *FCorvantaConfig, section);
  TRolePage role{page, label, comboBox, panel, handler.get()};
  FHandlers.Add(std::move(handler));
  return role;
}

bool TCorvantaSettingsForm::EditConfig() {
  if (!LoadAndFill()) return false;
  FitToScreen(*this);
  return exec() == QDialog::Accepted;
}

bool TCorvantaSettingsForm::LoadAndFill() {
  try {
    FCorvantaConfig->LoadSettings();
  } catch (const EFileError& e) {
    LogError("Settings could not be read: " + e.Message());
    TGenericDialog::ShowDialog(
        QString::fromStdString("The settings could not be read.\r\n\r\n" + e.Message()) +
            (FHowToChange.isEmpty() ? QString() : "\r\n\r\n" + FHowToChange),
        "Settings Not Read", 400, {"OK"}, parentWidget());
    return false;
  }
  FHandlers.EditObjects();
  // The pages ask for their new frames' room (their scroll areas cached the
  // empty panels'); only a screen too small for it leaves a page to scroll.
  for (QScrollArea* page : findChildren<QScrollArea*>()) page->updateGeometry();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  resize(size().expandedTo(minimumSizeHint()));
  return true;
}

void TCorvantaSettingsForm::MakeReadOnly(const QString& howToChange) {
  setWindowTitle("Corvanta Settings (read only)");
  for (const TRolePage& role : FRoles) {
    role.TypeList->setEnabled(false);
    role.Panel->setEnabled(false);
  }
  FOK->hide();
  FOK->setDefault(false);
  FCancel->setText("Close");
  FCancel->setDefault(true);
  auto* advice = new QLabel(howToChange, this);
  advice->setObjectName("HowToChange");
  advice->setWordWrap(true);
  advice->setTextFormat(Qt::PlainText);
  // The command can be copied from it.
  advice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  layout->insertSpacing(1, ScalePixels(Margin));
  layout->insertWidget(2, advice);
  resize(size().expandedTo(minimumSizeHint()));
}

void TCorvantaSettingsForm::OKClick() {
  const std::optional<TValidationProblem> problem = FHandlers.Validate();
  if (problem &&
      TGenericDialog::ShowDialog(QString::fromStdString(problem->Message), "Validation Error", 400,
                                 {"OK", "Save Anyway"}, this) != 1) {
    return;
  }
  if (SaveSettings()) accept();
}

bool TCorvantaSettingsForm::SaveSettings() {
  FHandlers.FramesToFields();
  try {
    FCorvantaConfig->WriteSettings();
    return true;
  } catch (const EFileError& e) {
    LogError("Settings could not be saved: " + e.Message());
    TGenericDialog::ShowDialog(
        QString::fromStdString("The settings could not be saved.\r\n\r\n" + e.Message()),
        "Settings Not Saved", 400, {"OK"}, this);
    return false;
  }
}

void TCorvantaSettingsForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int buttonTop = height() - ScalePixels(Margin) - FOK->height();
  FOK->move(FOK->x(), buttonTop);
  FCancel->move(FCancel->x(), buttonTop);
  if (!FHowToChange.isEmpty()) {
    // Read-only: Close alone, in the middle.
    FCancel->move((width() - FCancel->width()) / 2, buttonTop);
  } else {
    CenterOKCancel(*FOK, *FCancel);
  }
}

}  // namespace corvanta
