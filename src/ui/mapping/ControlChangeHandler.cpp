/*
 * Keeps at most one replaceable handler per control and event, in a hidden child object of the
 * control. Setting a handler finds that child or creates it, and creation hooks the matching Qt
 * signal or the focus-out event once; later calls only swap the stored function. Getting a handler
 * never creates the child. The control owns the child, so both go together.
 */
#include "ui/mapping/ControlChangeHandler.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QSpinBox>
#include <QWidget>

#include "common/Exceptions.h"

namespace corvanta {
namespace {

// Holds a control's handler for one event, as a child of the control.
class TControlChangeSlot : public QObject {
 public:
  // Hook throws for an event that the control lacks; the QObject base is then destroyed and leaves
  // the control's child list, so no unhooked slot stays behind.
  TControlChangeSlot(QWidget* control, TControlChangeEvent event)
      : QObject(control), FEvent(event) {
    Hook(control);
  }

  TControlChangeEvent Event() const { return FEvent; }
  const TControlChangeHandler& Handler() const { return FHandler; }
  void SetHandler(TControlChangeHandler handler) { FHandler = std::move(handler); }

  // Sees each event before the control does. Returning false lets the control go on to handle it,
  // focus-out included.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) Fire();
    return false;
  }

 private:
  void Hook(QWidget* control) {
    switch (FEvent) {
      case TControlChangeEvent::FocusLost:
        control->installEventFilter(this);
        return;
      case TControlChangeEvent::Click:
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
          connect(button, &QAbstractButton::clicked, this, &TControlChangeSlot::Fire);
          return;
        }
        break;
      case TControlChangeEvent::SelectionChange:
        if (auto* comboBox = qobject_cast<QComboBox*>(control)) {
          // activated comes only from a choice by the user, whereas currentIndexChanged would also
          // fire when code selects an item.
          connect(comboBox, &QComboBox::activated, this, &TControlChangeSlot::Fire);
          return;
        }
        break;
      case TControlChangeEvent::ValueChange:
        if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
          // Unlike the click and selection signals, the value signals here and below also fire
          // when code sets a new value, so a transfer into the control can reach the handler.
          connect(slider, &QAbstractSlider::valueChanged, this, &TControlChangeSlot::Fire);
          return;
        }
        if (auto* spinBox = qobject_cast<QSpinBox*>(control)) {
          connect(spinBox, &QSpinBox::valueChanged, this, &TControlChangeSlot::Fire);
          return;
        }
        if (auto* picker = qobject_cast<QDateTimeEdit*>(control)) {
          connect(picker, &QDateTimeEdit::dateTimeChanged, this, &TControlChangeSlot::Fire);
          return;
        }
        break;
    }
    // Reached by the breaks above, when the control's class does not fit the event, such as Click
    // on a line edit.
    throw EAssertionFailed(std::string(control->metaObject()->className()) +
                           " has no such change event");
  }

  void Fire() {
    // A copy: the handler may replace itself while it runs.
    if (TControlChangeHandler handler = FHandler) handler();
  }

  TControlChangeEvent FEvent;
  TControlChangeHandler FHandler;
};

// The slot class has no Q_OBJECT macro, so only dynamic_cast can tell it from the control's other
// children. A control may carry several slots, one for each event.
TControlChangeSlot* FindSlot(QWidget* control, TControlChangeEvent event) {
  for (QObject* child : control->children()) {
    auto* slot = dynamic_cast<TControlChangeSlot*>(child);
    if (slot && slot->Event() == event) return slot;
  }
  return nullptr;
}

}  // namespace

TControlChangeHandler GetControlChangeHandler(QWidget* control, TControlChangeEvent event) {
  const TControlChangeSlot* slot = FindSlot(control, event);
  return slot ? slot->Handler() : TControlChangeHandler();
}

void SetControlChangeHandler(QWidget* control, TControlChangeEvent event,
                             TControlChangeHandler handler) {
  TControlChangeSlot* slot = FindSlot(control, event);
  if (!slot) slot = new TControlChangeSlot(control, event);
  slot->SetHandler(std::move(handler));
}

}  // namespace corvanta
