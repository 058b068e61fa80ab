/*
 * Builds a modal dialog from a text and a list of button captions, runs it and returns the number
 * it was closed with. The button list's callback closes the dialog with the pressed button's
 * index. The constructor sizes the window last, because the measuring depends on the label's text
 * and wrapping.
 */
#include "ui/widgets/GenericDialog.h"

#include <QLabel>
#include <algorithm>

#include "runtime/Logging.h"
#include "ui/widgets/ButtonList.h"
#include "ui/widgets/ControlHelpers.h"

namespace corvanta {

int TGenericDialog::ShowDialog(const QString& captionText, const QString& title, int minFormWidth,
                               const QStringList& buttonTexts, QWidget* parent) {
  TGenericDialog dialog(captionText, title, minFormWidth, buttonTexts, parent);
  DebugMsg("Showing Generic Dialog with message: " + captionText.toStdString());
  const int response = dialog.exec();
  // Escape closes with 0, which is also the first button's index, so it is logged as that button.
  if (response >= 0 && response < buttonTexts.size()) {
    DebugMsg("Response = " + buttonTexts[response].toStdString());
  }
  return response;
}

TGenericDialog::TGenericDialog(const QString& captionText, const QString& title, int minFormWidth,
                               const QStringList& buttonTexts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FLabel(new QLabel(this)),
      FButtonList(
          std::make_unique<TButtonList>(this, buttonTexts, [this](int index) { done(index); })) {
  setWindowTitle(title);
  setModal(true);
  // A text with its own line breaks keeps them; any other wraps at words.
  const bool ownLineBreaks = captionText.contains(QStringLiteral("\r\n"));
  FLabel->setText(ownLineBreaks ? QString(captionText).replace(QStringLiteral("\r\n"), "\n")
                                : captionText);
  FLabel->setWordWrap(!ownLineBreaks);
  // Plain text keeps Qt from reading markup into the message.
  FLabel->setTextFormat(Qt::PlainText);
  SizeToContent(minFormWidth);
}

// Defined here, where TButtonList is a complete type, as the unique_ptr needs to delete it.
TGenericDialog::~TGenericDialog() = default;

void TGenericDialog::SizeToContent(int minFormWidth) {
  const int margin = ScalePixels(20);
  int width = std::max(ScalePixels(minFormWidth), FButtonList->RequiredWidth());
  QSize label;
  if (FLabel->wordWrap()) {
    // Wrapped text takes the width as given and grows downwards: a window 300 wide at 96 pixels
    // per inch leaves 260 for the text.
    label = {width - 2 * margin, FLabel->heightForWidth(width - 2 * margin)};
  } else {
    label = FLabel->sizeHint();
    width = std::max(width, label.width() + 2 * margin);
  }
  FLabel->setGeometry(margin, margin, label.width(), label.height());
  // The buttons' own height, scaled like the margins, so that they never
  // reach into the text on a screen of more than 96 dots per inch.
  setFixedSize(width, 3 * margin + label.height() + ScalePixels(30));
  FButtonList->LayoutButtons();
}

}  // namespace corvanta
