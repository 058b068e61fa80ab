// The rows of a frame: a caption on the left, the control (named like its
// field) and, where there is one, its unit right after it. Numbers get a
// narrow box, texts the whole width. Main (user interface) thread only.
#pragma once

#include <QString>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QWidget;

namespace corvanta {

class TField;
class TSpinEdit;

class TFieldRows {
 public:
  // Lays the rows out in a grid on `container`, which must have no layout.
  explicit TFieldRows(QWidget* container);

  // A single-line edit for a text.
  QLineEdit* AddTextEdit(const QString& caption, const QString& name);
  // A single-line edit for a number, with its unit.
  QLineEdit* AddNumberEdit(const QString& caption, const QString& name, const QString& unit);
  // A check box for a setting that is on or off.
  QCheckBox* AddCheckBox(const QString& caption, const QString& name);
  // An API key: every character shown as a mask, never in clear.
  QLineEdit* AddPasswordEdit(const QString& caption, const QString& name);
  // Equal bounds mean no limit.
  TSpinEdit* AddSpinEdit(const QString& caption, const QString& name, int minValue, int maxValue,
                         const QString& unit = {});

  // The row of a setting, as its field describes it: the caption, and the
  // unit after the control; an API key in a password edit, on or off in a
  // check box, a floating-point
  // number in a number edit, an integer in a spin box with the field's
  // bounds, any other text in a text edit. The control is named like the
  // field.
  QWidget* AddFieldRow(const TField& field);

  // Keeps the rows at the top of a container taller than they are.
  void AddStretch();

  QGridLayout* Grid() const { return FGrid; }
  // Makes the caption column at least `width` wide, to line several grids up.
  void SetCaptionWidth(int width);
  // Moves the rows right by `pixels`: a grid outside a group box lines up
  // with the grids inside by the group box's own inset.
  void Indent(int pixels);
  // The width that the captions of this grid need.
  int CaptionWidth() const;

 private:
  void AddRow(const QString& caption, QWidget* control, const QString& unit);

  QWidget* FContainer;
  QGridLayout* FGrid;
  int FRowCount = 0;
};

}  // namespace corvanta
