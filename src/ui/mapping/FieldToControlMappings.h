// The mapping kinds, one per control class: how a field's value shows in
// that control, how it comes back, and which change event is hooked.
//
//   kind                               control        value     change event
//   TFieldToEditMapping                QLineEdit      text      focus lost
//   TFieldToCheckBoxMapping            QCheckBox      Boolean   click
//   TFieldToMemoMapping                QPlainTextEdit text      focus lost
//   TFieldToColourPanelMapping         QFrame         integer   none
//   TFieldToMyComboBoxMapping          TMyComboBox    integer   selection change
//   TFieldToMyDateTimePickerMapping    QDateTimeEdit  double    value change
//   TFieldToMyDatePickerMapping        QDateEdit      integer   value change
//   TFieldToMyTimePickerMapping        QTimeEdit      integer   value change
//   TFieldToTrackBarMapping            QSlider        integer   value change
//   TFieldToSpinEditMapping            TSpinEdit      integer   value change
//
// Each kind names its control class as TControl; ControlClassToMappingFactory
// chooses the kind by the control's exact class. Main (user interface)
// thread only.
#pragma once

#include <QStringList>

#include "ui/mapping/FieldToControlMapping.h"

class QCheckBox;
class QDateEdit;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QTimeEdit;

namespace corvanta {

class TMyComboBox;
class TSpinEdit;

// The field's text form; the edit's text without blanks at either end.
class TFieldToEditMapping : public TStringFieldToControlMapping {
 public:
  using TControl = QLineEdit;
  TFieldToEditMapping(QWidget* control, const TField& field);
  std::string GetControlValue() const override;
  void SetControlValue(const std::string& value) override;

 private:
  QLineEdit* FEdit;
};

// A Boolean field, or one member of a set field; either negated when the
// box is named for the opposite (NotX or DontX for X, or X for NotX).
class TFieldToCheckBoxMapping : public TIntegerFieldToControlMapping {
 public:
  using TControl = QCheckBox;
  // `memberIndex` is the set member's ordinal, or -1 for a Boolean field.
  TFieldToCheckBoxMapping(QWidget* control, const TField& field, int memberIndex = -1,
                          bool inverted = false);
  int MemberIndex() const { return FMemberIndex; }
  bool Inverted() const { return FInverted; }

  int64_t GetFieldValue() const override;
  int64_t GetControlValue() const override;
  void SetControlValue(const int64_t& value) override;
  void ControlToField() override;

 private:
  QCheckBox* FCheckBox;
  int FMemberIndex;
  bool FInverted;
};

// The text form split into lines; back, every line followed by CR LF, the
// whole without blanks at either end.
class TFieldToMemoMapping : public TStringFieldToControlMapping {
 public:
  using TControl = QPlainTextEdit;
  TFieldToMemoMapping(QWidget* control, const TField& field);
  std::string GetControlValue() const override;
  void SetControlValue(const std::string& value) override;

 private:
  QPlainTextEdit* FMemo;
};

// A colour panel. Qt Widgets has no colour swatch; a plain QFrame that
// fills its background is Qt's panel, and its palette's window colour is
// the colour shown. The value is that colour as 0xRRGGBB.
class TFieldToColourPanelMapping : public TIntegerFieldToControlMapping {
 public:
  using TControl = QFrame;
  TFieldToColourPanelMapping(QWidget* control, const TField& field);
  int64_t GetControlValue() const override;
  void SetControlValue(const int64_t& value) override;

 private:
  QFrame* FPanel;
};

// The selected item's index. For an enumeration field an empty list is
// filled with the values' display texts; a list that holds only display
// texts is matched by text; any other list must hold one item per value.
// Selecting from code raises no change event, so setting a value from the
// field calls the control's own handler.
class TFieldToMyComboBoxMapping : public TIntegerFieldToControlMapping {
 public:
  using TControl = TMyComboBox;
  TFieldToMyComboBoxMapping(QWidget* control, const TField& field);
  bool MatchesByText() const { return !FDisplayTexts.isEmpty(); }

  int64_t GetControlValue() const override;
  void SetControlValue(const int64_t& value) override;

 private:
  TMyComboBox* FComboBox;
  // The enumeration's display texts when items are matched by text.
  QStringList FDisplayTexts;
};

// Qt's date and time pickers are the QDateTimeEdit family (optionally with
// a calendar pop-up): QDateTimeEdit for a date and time, QDateEdit for a
// date, QTimeEdit for a time of day.
//
// A date and time (TDateTime days).
class TFieldToMyDateTimePickerMapping : public TFloatFieldToControlMapping {
 public:
  using TControl = QDateTimeEdit;
  TFieldToMyDateTimePickerMapping(QWidget* control, const TField& field);
  double GetControlValue() const override;
  void SetControlValue(const double& value) override;

 private:
  QDateTimeEdit* FPicker;
};

// A whole day number (days since 30 December 1899); 0 or less shows today.
class TFieldToMyDatePickerMapping : public TIntegerFieldToControlMapping {
 public:
  using TControl = QDateEdit;
  TFieldToMyDatePickerMapping(QWidget* control, const TField& field);
  int64_t GetControlValue() const override;
  void SetControlValue(const int64_t& value) override;

 private:
  QDateEdit* FPicker;
};

// Seconds since midnight (the field's value taken modulo a day).
class TFieldToMyTimePickerMapping : public TIntegerFieldToControlMapping {
 public:
  using TControl = QTimeEdit;
  TFieldToMyTimePickerMapping(QWidget* control, const TField& field);
  int64_t GetFieldValue() const override;
  int64_t GetControlValue() const override;
  void SetControlValue(const int64_t& value) override;

 private:
  QTimeEdit* FPicker;
};

// The slider's position.
class TFieldToTrackBarMapping : public TIntegerFieldToControlMapping {
 public:
  using TControl = QSlider;
  TFieldToTrackBarMapping(QWidget* control, const TField& field);
  int64_t GetControlValue() const override;
  void SetControlValue(const int64_t& value) override;

 private:
  QSlider* FSlider;
};

// The spin box's value, clamped to its bounds both ways.
class TFieldToSpinEditMapping : public TIntegerFieldToControlMapping {
 public:
  using TControl = TSpinEdit;
  TFieldToSpinEditMapping(QWidget* control, const TField& field);
  int64_t GetControlValue() const override;
  void SetControlValue(const int64_t& value) override;

 private:
  TSpinEdit* FSpinEdit;
};

}  // namespace corvanta
