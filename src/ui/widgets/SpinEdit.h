// An integer spin box with a lower and an upper bound, where equal bounds
// mean no limit. Any value given to it is clamped to the bounds; a value
// typed beyond them stays as typed until the box loses the focus, when the
// clamped value replaces it. The wheel steps the value only once the box has
// the focus. Main (user interface) thread only.
//
// The underlying QSpinBox always spans the whole int range, so that Qt's own
// validation neither refuses a typed number beyond the bounds nor forbids
// "no limit"; the bounds are this class's.
#pragma once

#include <QSpinBox>
#include <cstdint>

namespace corvanta {

class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  // Equal bounds (0 and 0, say) mean no limit. The value is clamped anew.
  void SetBounds(int minValue, int maxValue);
  int MinValue() const { return FMinValue; }
  int MaxValue() const { return FMaxValue; }

  // `value` clamped to the bounds (and to the int range).
  int CheckValue(int64_t value) const;
  // The text read as an integer, or the lower bound when it is not one;
  // clamped, so a number typed beyond the bounds never leaves the box.
  int Value() const;
  // Sets the clamped value. Use this rather than QSpinBox::setValue.
  void SetValue(int64_t value);

  void stepBy(int steps) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  StepEnabled stepEnabled() const override;

 private:
  bool Limited() const { return FMinValue != FMaxValue; }
  // The width that the widest value within the bounds needs.
  QSize HintForBounds(QSize qtHint) const;

  int FMinValue = 0;
  int FMaxValue = 0;
};

}  // namespace corvanta
