/*
 * Builds a small dialog as one column of labels with an OK button underneath. The constructor does
 * the whole job, and the labels and the button box are children of the dialog, so Qt deletes them
 * with it.
 */
#include "ui/AboutBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

#include "ui/widgets/ControlHelpers.h"

namespace corvanta {

const char* ProgramVersion() { return CORVANTA_VERSION; }

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowTitle("About Corvanta");
  auto* layout = new QVBoxLayout(this);

  auto* product = new QLabel("Corvanta", this);
  product->setObjectName("ProductName");
  QFont productFont = product->font();
  // Scaled from the label's own font, so the name keeps its proportion to the user's desktop font:
  // 10 points become 15.
  productFont.setPointSizeF(productFont.pointSizeF() * 1.5);
  productFont.setBold(true);
  product->setFont(productFont);
  layout->addWidget(product);

  auto* version = new QLabel(QString("Version %1").arg(ProgramVersion()), this);
  version->setObjectName("Version");
  layout->addWidget(version);

  auto* description =
      new QLabel("Runs a home battery behind a solar inverter by the export price.", this);
  description->setObjectName("Description");
  description->setWordWrap(true);
  layout->addWidget(description);

  // The version actually loaded, which may be newer than the one built with.
  auto* toolkit = new QLabel(
      QString("Built with Qt %1, running on Qt %2").arg(QT_VERSION_STR, qVersion()), this);
  toolkit->setObjectName("QtVersion");
  layout->addWidget(toolkit);

  // The project has no web site to link to; its documentation comes with
  // the program.
  auto* makers = new QLabel(
      "\u00A9 The Corvanta developers \u00B7 Documentation: man corvanta, corvanta --help", this);
  makers->setObjectName("Makers");
  // Plain text keeps QLabel from guessing whether the string is rich text.
  makers->setTextFormat(Qt::PlainText);
  layout->addWidget(makers);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->setObjectName("Buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  // The layout now holds the dialog at its size hint, so the user cannot resize it. It comes after
  // the last widget is added, so adjustSize() and FitToScreen() work with the complete content.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  FitToScreen(*this);
}

}  // namespace corvanta
