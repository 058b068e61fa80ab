#include "ui/widgets/SpinEdit.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

#include "common/FormatSettings.h"

namespace corvanta {

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  setValue(0);
  // A wheel notch neither focuses the box nor, unfocused, changes it.
  setFocusPolicy(Qt::StrongFocus);
}

void TSpinEdit::wheelEvent(QWheelEvent* event) {
  // Ignored, the notch goes on to the parent, which may scroll.
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QSpinBox::wheelEvent(event);
}

void TSpinEdit::SetBounds(int minValue, int maxValue) {
  FMinValue = minValue;
  FMaxValue = maxValue;
  SetValue(Value());
}

int TSpinEdit::CheckValue(int64_t value) const {
  if (Limited()) value = std::clamp<int64_t>(value, FMinValue, FMaxValue);
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int TSpinEdit::Value() const {
  const auto typed = TryStrToInt64(cleanText().toStdString());
  return CheckValue(typed ? *typed : FMinValue);
}

void TSpinEdit::SetValue(int64_t value) {
  const int checked = CheckValue(value);
  QSpinBox::setValue(checked);
  // setValue leaves a text that Qt reads as the same number (say "007")
  // alone; the box shows the value's own form.
  if (cleanText() != QString::number(checked)) lineEdit()->setText(textFromValue(checked));
}

void TSpinEdit::stepBy(int steps) {
  SetValue(int64_t{Value()} + int64_t{steps} * singleStep());
  selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  if (!Limited()) return StepUpEnabled | StepDownEnabled;
  StepEnabled enabled = StepNone;
  if (Value() < FMaxValue) enabled |= StepUpEnabled;
  if (Value() > FMinValue) enabled |= StepDownEnabled;
  return enabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QSpinBox::focusOutEvent(event);
  SetValue(Value());
}

QSize TSpinEdit::HintForBounds(QSize qtHint) const {
  // Qt sizes the box for the whole int range; within bounds the widest of
  // the two bounds is enough, without limit a six-digit number.
  const QString widest =
      Limited() ? std::max(QString::number(FMinValue), QString::number(FMaxValue),
                           [](const QString& a, const QString& b) { return a.size() < b.size(); })
                : QStringLiteral("999999");
  const QString qtWidest = QString::number(std::numeric_limits<int>::min());
  const QFontMetrics metrics = fontMetrics();
  const int saved = metrics.horizontalAdvance(qtWidest) - metrics.horizontalAdvance(widest);
  return {qtHint.width() - std::max(saved, 0), qtHint.height()};
}

QSize TSpinEdit::sizeHint() const { return HintForBounds(QSpinBox::sizeHint()); }

QSize TSpinEdit::minimumSizeHint() const { return HintForBounds(QSpinBox::minimumSizeHint()); }

}  // namespace corvanta
