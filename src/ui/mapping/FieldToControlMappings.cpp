/*
 * Moves values between component fields and Qt widgets, one small class per kind of widget. Each
 * constructor tells its base class which change event to hook and checks the widget's class,
 * keeping a typed pointer that it does not own. From then on GetControlValue turns what the widget
 * shows into the field's representation, and SetControlValue does the reverse. The check box and
 * time picker also replace the step that reads the field, and the check box the one that writes
 * it, because their values need more than a plain integer copy.
 */
#include "ui/mapping/FieldToControlMappings.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimeEdit>
#include <cmath>

#include "common/DateUtils.h"
#include "common/StrUtils.h"
#include "runtime/TimeSources.h"
#include "ui/widgets/MyComboBox.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {
namespace {

// Called from the constructors' initialisers, so a control of the wrong class is reported when the
// mapping is made, not at its first use. The cast also accepts subclasses: a QDateEdit would pass
// as a QDateTimeEdit.
template <class C>
C* ControlAs(QWidget* control, const TField& field) {
  auto* typed = qobject_cast<C*>(control);
  Assert(typed != nullptr, "The control of " + field.FieldName() + " is a " +
                               control->metaObject()->className() + ", not a " +
                               C::staticMetaObject.className());
  return typed;
}

std::string ToStd(const QString& text) { return text.toStdString(); }

// TDateTime counts days from here.
const QDate DayZero(1899, 12, 30);

QDateTime ToQDateTime(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  return {QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.MilliSecond)};
}

// Keeps the milliseconds, as ToQDateTime does, so a time is not cut to whole seconds on its way
// through a picker.
TDateTime FromQDateTime(const QDate& date, const QTime& time) {
  return EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                        time.second(), time.msec());
}

}  // namespace

// --- single-line edit

TFieldToEditMapping::TFieldToEditMapping(QWidget* control, const TField& field)
    : TStringFieldToControlMapping(control, field, TControlChangeEvent::FocusLost),
      FEdit(ControlAs<QLineEdit>(control, field)) {}

std::string TFieldToEditMapping::GetControlValue() const {
  return std::string(Trim(ToStd(FEdit->text())));
}

void TFieldToEditMapping::SetControlValue(const std::string& value) {
  FEdit->setText(QString::fromStdString(value));
  // A text too long for the box shows its beginning.
  FEdit->setCursorPosition(0);
}

// --- check box

TFieldToCheckBoxMapping::TFieldToCheckBoxMapping(QWidget* control, const TField& field,
                                                 int memberIndex, bool inverted)
    : TIntegerFieldToControlMapping(control, field, TControlChangeEvent::Click),
      FCheckBox(ControlAs<QCheckBox>(control, field)),
      FMemberIndex(memberIndex),
      FInverted(inverted) {}

int64_t TFieldToCheckBoxMapping::GetFieldValue() const {
  // A negative member index marks a Boolean field; otherwise the index selects one member of the
  // set.
  return FMemberIndex < 0 ? Field().AsBoolean(Object())
                          : Field().GetSetValue(Object(), FMemberIndex);
}

int64_t TFieldToCheckBoxMapping::GetControlValue() const {
  // Comparing with FInverted negates only when the box is inverted: a ticked NotX box gives true
  // != true, so X reads as 0. SetControlValue applies the same test, which undoes itself.
  return FCheckBox->isChecked() != FInverted;
}

void TFieldToCheckBoxMapping::SetControlValue(const int64_t& value) {
  FCheckBox->setChecked((value != 0) != FInverted);
}

void TFieldToCheckBoxMapping::ControlToField() {
  // GetControlValue has already removed the inversion, so the result is written as it stands.
  const bool value = GetControlValue() != 0;
  if (FMemberIndex < 0) {
    Field().SetFromBoolean(Object(), value);
  } else {
    Field().SetSetValue(Object(), FMemberIndex, value);
  }
}

// --- multi-line edit

TFieldToMemoMapping::TFieldToMemoMapping(QWidget* control, const TField& field)
    : TStringFieldToControlMapping(control, field, TControlChangeEvent::FocusLost),
      FMemo(ControlAs<QPlainTextEdit>(control, field)) {}

std::string TFieldToMemoMapping::GetControlValue() const {
  std::string text;
  // Qt separates lines with a bare LF here. "a" and "b" become "a\r\nb\r\n" before trimming, and
  // an empty memo still yields one empty line.
  for (const QString& line : FMemo->toPlainText().split('\n')) text += ToStd(line) + "\r\n";
  return std::string(Trim(text));
}

void TFieldToMemoMapping::SetControlValue(const std::string& value) {
  QStringList lines;
  for (const std::string& line : SplitLines(value)) lines << QString::fromStdString(line);
  FMemo->setPlainText(lines.join('\n'));
}

// --- colour panel

TFieldToColourPanelMapping::TFieldToColourPanelMapping(QWidget* control, const TField& field)
    : TIntegerFieldToControlMapping(control, field, std::nullopt),
      FPanel(ControlAs<QFrame>(control, field)) {}

int64_t TFieldToColourPanelMapping::GetControlValue() const {
  // rgb() carries an opaque alpha in its top byte, which the mask drops: 0xFFFF8000 becomes
  // 0xFF8000.
  return FPanel->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
}

void TFieldToColourPanelMapping::SetControlValue(const int64_t& value) {
  QPalette palette = FPanel->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(static_cast<QRgb>(value & 0xFFFFFF)));
  FPanel->setPalette(palette);
  // Without this a child widget may leave its own background unpainted, and the new palette colour
  // would not show.
  FPanel->setAutoFillBackground(true);
}

// --- drop-down list

TFieldToMyComboBoxMapping::TFieldToMyComboBoxMapping(QWidget* control, const TField& field)
    : TIntegerFieldToControlMapping(control, field, TControlChangeEvent::SelectionChange),
      FComboBox(ControlAs<TMyComboBox>(control, field)) {
  // For other fields the value is simply the item's index, and FDisplayTexts stays empty.
  if (!field.GetIsEnum()) return;
  QStringList texts;
  for (int64_t value = field.GetMinValue(); value <= field.GetMaxValue(); ++value) {
    texts << QString::fromStdString(field.GetEnumStringsWithSpaces(value));
  }
  // Filled in value order, the list can be read by index, so FDisplayTexts is left empty here too.
  if (FComboBox->count() == 0) {
    FComboBox->addItems(texts);
    return;
  }
  bool allDisplayTexts = true;
  // A single item that is not a display text rules out matching by text.
  for (int index = 0; index < FComboBox->count(); ++index) {
    allDisplayTexts = allDisplayTexts && texts.contains(FComboBox->itemText(index));
  }
  if (allDisplayTexts) {
    // Such a list may be in another order or leave some values out, since positions no longer
    // matter.
    FDisplayTexts = texts;
  } else if (FComboBox->count() != texts.size()) {
    throw EFieldMappingError("Combo Box has incorrect number of items: " +
                             ToStd(FComboBox->objectName()));
  }
}

int64_t TFieldToMyComboBoxMapping::GetControlValue() const {
  if (MatchesByText()) {
    // With display texts A, B, C and a list showing C, A, choosing C gives 2, its place among the
    // texts, not its index 0. No selection gives -1.
    return FComboBox->currentIndex() < 0 ? -1 : FDisplayTexts.indexOf(FComboBox->currentText());
  }
  return FComboBox->currentIndex();
}

void TFieldToMyComboBoxMapping::SetControlValue(const int64_t& value) {
  int index = value >= 0 && value < FComboBox->count() ? static_cast<int>(value) : -1;
  if (MatchesByText()) {
    // findText returns -1 for a value whose text the list leaves out, which clears the selection
    // just as an out-of-range value does.
    index = value >= 0 && value < FDisplayTexts.size()
                ? FComboBox->findText(FDisplayTexts[static_cast<int>(value)], Qt::MatchExactly)
                : -1;
  }
  FComboBox->setCurrentIndex(index);
  // Comes after the index is set, so the handler sees the new selection.
  CallOriginalOnChange();
}

// --- date and time pickers

TFieldToMyDateTimePickerMapping::TFieldToMyDateTimePickerMapping(QWidget* control,
                                                                 const TField& field)
    : TFloatFieldToControlMapping(control, field, TControlChangeEvent::ValueChange),
      FPicker(ControlAs<QDateTimeEdit>(control, field)) {}

double TFieldToMyDateTimePickerMapping::GetControlValue() const {
  return FromQDateTime(FPicker->date(), FPicker->time());
}

void TFieldToMyDateTimePickerMapping::SetControlValue(const double& value) {
  FPicker->setDateTime(ToQDateTime(value));
}

TFieldToMyDatePickerMapping::TFieldToMyDatePickerMapping(QWidget* control, const TField& field)
    : TIntegerFieldToControlMapping(control, field, TControlChangeEvent::ValueChange),
      FPicker(ControlAs<QDateEdit>(control, field)) {}

int64_t TFieldToMyDatePickerMapping::GetControlValue() const {
  // 1 January 1900 gives 2.
  return DayZero.daysTo(FPicker->date());
}

void TFieldToMyDatePickerMapping::SetControlValue(const int64_t& value) {
  // A field of 0 therefore reads back from the picker as a real day number, not as 0.
  FPicker->setDate(DayZero.addDays(value > 0 ? value : LocalDate()));
}

TFieldToMyTimePickerMapping::TFieldToMyTimePickerMapping(QWidget* control, const TField& field)
    : TIntegerFieldToControlMapping(control, field, TControlChangeEvent::ValueChange),
      FPicker(ControlAs<QTimeEdit>(control, field)) {}

int64_t TFieldToMyTimePickerMapping::GetFieldValue() const {
  const int64_t secondsPerDay = static_cast<int64_t>(SecsPerDay);
  // The remainder in C++ keeps the sign, so a day is added and the remainder taken again, giving 0
  // to 86399. For example -3600 becomes 82800, which is 23:00, and 90000 becomes 3600.
  return (Field().AsInteger(Object()) % secondsPerDay + secondsPerDay) % secondsPerDay;
}

int64_t TFieldToMyTimePickerMapping::GetControlValue() const {
  // Rounds to the nearest second, so 12:00:00.500 gives 43201.
  return std::llround(FPicker->time().msecsSinceStartOfDay() / 1000.0);
}

void TFieldToMyTimePickerMapping::SetControlValue(const int64_t& value) {
  FPicker->setTime(QTime(0, 0).addSecs(static_cast<int>(value)));
}

// --- slider and spin box

TFieldToTrackBarMapping::TFieldToTrackBarMapping(QWidget* control, const TField& field)
    : TIntegerFieldToControlMapping(control, field, TControlChangeEvent::ValueChange),
      FSlider(ControlAs<QSlider>(control, field)) {}

int64_t TFieldToTrackBarMapping::GetControlValue() const { return FSlider->value(); }

void TFieldToTrackBarMapping::SetControlValue(const int64_t& value) {
  // Clamped as 64 bits before the cast: 5000000000 goes to the slider's maximum, where casting
  // first would have cut it to an unrelated number.
  FSlider->setValue(
      static_cast<int>(std::clamp<int64_t>(value, FSlider->minimum(), FSlider->maximum())));
}

TFieldToSpinEditMapping::TFieldToSpinEditMapping(QWidget* control, const TField& field)
    : TIntegerFieldToControlMapping(control, field, TControlChangeEvent::ValueChange),
      FSpinEdit(ControlAs<TSpinEdit>(control, field)) {}

int64_t TFieldToSpinEditMapping::GetControlValue() const { return FSpinEdit->Value(); }

// Unlike the slider's, the value is passed on as it comes; keeping to the bounds is left to the
// widget.
void TFieldToSpinEditMapping::SetControlValue(const int64_t& value) { FSpinEdit->SetValue(value); }

}  // namespace corvanta
