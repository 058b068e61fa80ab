// Driving widgets as a person does: typing, choosing from a drop-down list,
// moving the focus, and answering modal dialogs from inside their own event
// loop with a bounded wait, so that a dialog that never appears (or never
// closes) fails the test instead of hanging the run.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/mapping/EditFrame.h"

namespace corvanta::test {

// Runs `answer` on the first modal dialog of class D to come up within
// `timeoutMs` (from inside that dialog's event loop). If none comes up in
// time, the test fails and the modal widget on top, if any, is rejected.
template <class D>
void WhenModal(std::function<void(D& dialog)> answer, int timeoutMs = 20000);

// Makes the window active and waits (bounded) until it is, so that focus
// moves raise real focus events.
void ActivateWindow(QWidget* window);
// The window's focus widget takes the focus out: `control` gets it.
void MoveFocusTo(QWidget* control);
// Focuses the control, selects all its text and types `text` in its place.
void ReplaceText(QWidget* control, const QString& text);
// Opens the list's popup and clicks the item with `text`.
void ChooseItem(QWidget* comboBox, const QString& text);
// The child of `parent` with that object name, asserted to exist.
QWidget* Child(const QWidget* parent, const QString& name);
template <class W>
W* Child(const QWidget* parent, const QString& name) {
  return qobject_cast<W*>(Child(parent, name));
}
// The edit frames inside `parent`. Frames have no meta-object of their own
// (they are templates), so findChild would take any QFrame for one.
std::vector<TEditFrame<>*> FramesIn(const QWidget* parent);
// The one edit frame inside `parent`, asserted to be the only one.
TEditFrame<>* FrameIn(const QWidget* parent);
// Clicks a check box's indicator with the mouse (a click beside a box
// without text would miss it).
void ClickCheckBox(QWidget* checkBox);
// Clicks a button (found by object name) with the mouse.
void ClickButton(const QWidget* parent, const QString& name);

namespace detail {
void PollForModal(std::function<bool(QWidget*)> tryAnswer, int timeoutMs);
}

template <class D>
void WhenModal(std::function<void(D& dialog)> answer, int timeoutMs) {
  detail::PollForModal(
      [answer](QWidget* modal) {
        auto* dialog = dynamic_cast<D*>(modal);
        if (!dialog || !dialog->isVisible()) return false;
        answer(*dialog);
        return true;
      },
      timeoutMs);
}

}  // namespace corvanta::test
