// What the widget tests share: mouse events sent straight to a widget (no
// event processing in between, so timers cannot run between them), a count
// of a widget's paints, and a generous wait for something the event loop
// brings about.
#pragma once

#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QWidget>
#include <functional>

namespace corvanta::test {

// Long enough for a loaded machine; conditions are polled, never slept for.
constexpr int EventLoopWaitMs = 10000;

// Sends one mouse event of `type` at `position` (widget coordinates).
// `buttons` is the state after the event, as the platform reports it.
void SendMouse(QWidget& widget, QEvent::Type type, QPoint position, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A press, moves and a release with the left button, as a person drags.
void PressAt(QWidget& widget, QPoint position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void DragTo(QWidget& widget, QPoint position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void ReleaseAt(QWidget& widget, QPoint position);
// A move with no button held.
void HoverAt(QWidget& widget, QPoint position);

// The item `itemText` of the menu `menuText` in the window's menu bar, as
// written with their mnemonics ("&File", "&Settings"); null when missing.
QAction* MenuAction(QMainWindow& window, const QString& menuText, const QString& itemText);

// Runs the event loop until `condition` holds or EventLoopWaitMs pass;
// returns whether it held.
bool WaitFor(const std::function<bool()>& condition);

// Counts the paint events that reach a widget while the counter exists.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget& widget);
  int Count() const { return FCount; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int FCount = 0;
};

}  // namespace corvanta::test
