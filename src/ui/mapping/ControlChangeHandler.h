// The one change handler of a control.
//
// A field-to-control mapping saves the handler that a control's change event
// had, runs its own in its place and puts the saved one back when it goes.
// Qt's signals have any number of receivers and no "current handler" to save,
// so controls that take part carry exactly one handler per change event, held
// by a hidden child object that the event fires: the control's signal, or its
// focus-out event for "focus lost". Whoever wants to react to such a control
// (a frame, the settings dialog's type lists) assigns this handler instead of
// connecting to the signal, and a mapping then calls it on as it should.
//
// Main (user interface) thread only.
#pragma once

#include <functional>

class QWidget;

namespace corvanta {

using TControlChangeHandler = std::function<void()>;

enum class TControlChangeEvent {
  FocusLost,        // leaving the control
  Click,            // a button or check box clicked by the user
  SelectionChange,  // a drop-down list's item chosen by the user
  ValueChange,      // a slider's, spin box's or picker's value changed
};

// The handler in place; empty when none was ever assigned.
TControlChangeHandler GetControlChangeHandler(QWidget* control, TControlChangeEvent event);
// Replaces the handler; an empty one makes the event do nothing. Asserts
// that the control has the event (a check box has no selection change).
void SetControlChangeHandler(QWidget* control, TControlChangeEvent event,
                             TControlChangeHandler handler);

}  // namespace corvanta
