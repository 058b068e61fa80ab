/*
 * Builds a two-column grid of settings, captions in column 0 and controls in column 1. The Add
 * methods make a control, name it, set its width if it is a narrow one, and hand it to AddRow,
 * which takes the next row number from FRowCount. AddFieldRow picks among them from a field's
 * description. The widgets and the grid belong to the container, so a TFieldRows may be a
 * short-lived local while its rows live on.
 */
#include "ui/frames/FieldRows.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <climits>

#include "framework/Fields.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {
namespace {

// Wide enough for "-12345.67", and for a spin box's six digits and arrows.
constexpr int NumberWidth = 90;

}  // namespace

TFieldRows::TFieldRows(QWidget* container)
    : FContainer(container), FGrid(new QGridLayout(container)) {
  // Rows straight on a frame line up with the dialog's own captions; rows
  // in a group box keep the box's margins.
  if (!qobject_cast<QGroupBox*>(container)) FGrid->setContentsMargins(0, 0, 0, 0);
  // Spare width goes to the controls, so the captions take no more than they need.
  FGrid->setColumnStretch(1, 1);
  FGrid->setHorizontalSpacing(ScalePixels(10));
  FGrid->setVerticalSpacing(ScalePixels(6));
}

QLineEdit* TFieldRows::AddTextEdit(const QString& caption, const QString& name) {
  auto* edit = new QLineEdit(FContainer);
  edit->setObjectName(name);
  AddRow(caption, edit, {});
  return edit;
}

QLineEdit* TFieldRows::AddNumberEdit(const QString& caption, const QString& name,
                                     const QString& unit) {
  auto* edit = new QLineEdit(FContainer);
  edit->setObjectName(name);
  edit->setFixedWidth(ScalePixels(NumberWidth));
  edit->setAlignment(Qt::AlignRight);
  AddRow(caption, edit, unit);
  return edit;
}

QCheckBox* TFieldRows::AddCheckBox(const QString& caption, const QString& name) {
  auto* box = new QCheckBox(FContainer);
  box->setObjectName(name);
  AddRow(caption, box, {});
  return box;
}

QLineEdit* TFieldRows::AddPasswordEdit(const QString& caption, const QString& name) {
  QLineEdit* edit = AddTextEdit(caption, name);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

TSpinEdit* TFieldRows::AddSpinEdit(const QString& caption, const QString& name, int minValue,
                                   int maxValue, const QString& unit) {
  auto* spinEdit = new TSpinEdit(FContainer);
  spinEdit->setObjectName(name);
  spinEdit->SetBounds(minValue, maxValue);
  // A style whose spin box needs more than the usual narrow width gets it, so that nothing is cut
  // off.
  spinEdit->setFixedWidth(std::max(ScalePixels(NumberWidth), spinEdit->minimumSizeHint().width()));
  spinEdit->setAlignment(Qt::AlignRight);
  AddRow(caption, spinEdit, unit);
  return spinEdit;
}

// The order of the tests matters: a credential is masked whatever its type, and a boolean gets its
// check box before the ordinal test is reached.
QWidget* TFieldRows::AddFieldRow(const TField& field) {
  const QString caption = QString::fromStdString(field.Caption());
  const QString name = QString::fromStdString(field.FieldName());
  const QString unit = QString::fromStdString(field.Unit());
  if (field.IsCredential()) return AddPasswordEdit(caption, name);
  if (dynamic_cast<const TBooleanField*>(&field)) return AddCheckBox(caption, name);
  if (field.GetIsFloat()) return AddNumberEdit(caption, name, unit);
  if (field.GetIsOrdinal()) {
    // A spin box's bounds are whole numbers; no bound at all is no limit.
    const bool bounded = field.Minimum() || field.Maximum();
    // A single missing bound becomes the end of the int range: a minimum of 5 alone gives 5 to
    // INT_MAX. With neither bound, 0 and 0 are passed, which AddSpinEdit takes as no limit.
    const int minimum = bounded ? static_cast<int>(field.Minimum().value_or(INT_MIN)) : 0;
    const int maximum = bounded ? static_cast<int>(field.Maximum().value_or(INT_MAX)) : 0;
    return AddSpinEdit(caption, name, minimum, maximum, unit);
  }
  return AddTextEdit(caption, name);
}

void TFieldRows::AddRow(const QString& caption, QWidget* control, const QString& unit) {
  const int row = FRowCount++;
  auto* label = new QLabel(caption, FContainer);
  label->setBuddy(control);
  FGrid->addWidget(label, row, 0);
  // QWIDGETSIZE_MAX is the maximum width of a widget that was never limited, so this tells
  // full-width controls from fixed ones. A caller must therefore set a fixed width before it calls
  // AddRow.
  if (unit.isEmpty() && control->maximumWidth() == QWIDGETSIZE_MAX) {
    FGrid->addWidget(control, row, 1);
    return;
  }
  // A fixed-width box keeps its unit right beside it.
  auto* line = new QHBoxLayout;
  line->setSpacing(ScalePixels(6));
  line->addWidget(control);
  if (!unit.isEmpty()) line->addWidget(new QLabel(unit, FContainer));
  // The stretch takes the rest of the column, which keeps the control and its unit at the left.
  line->addStretch(1);
  FGrid->addLayout(line, row, 1);
}

// The stretch uses up a row number of its own, so call this last: rows added later would land
// below the gap.
void TFieldRows::AddStretch() { FGrid->setRowStretch(FRowCount++, 1); }

void TFieldRows::SetCaptionWidth(int width) { FGrid->setColumnMinimumWidth(0, width); }

// Adds to the margin already there, so repeated calls accumulate: 10 and then 5 move the rows by
// 15.
void TFieldRows::Indent(int pixels) {
  QMargins margins = FGrid->contentsMargins();
  margins.setLeft(margins.left() + pixels);
  FGrid->setContentsMargins(margins);
}

int TFieldRows::CaptionWidth() const {
  int width = 0;
  for (int row = 0; row < FRowCount; ++row) {
    // The stretch row holds no item, and itemAtPosition returns null for it.
    if (QLayoutItem* item = FGrid->itemAtPosition(row, 0)) {
      width = std::max(width, item->sizeHint().width());
    }
  }
  return width;
}

}  // namespace corvanta
