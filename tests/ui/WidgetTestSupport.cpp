/*
 * Builds mouse events by hand and delivers them with sendEvent, which returns once the widget has
 * handled them. Press, drag, release and hover all go through SendMouse and differ only in the
 * event type, the button that changed and the buttons held. The remaining helpers find a menu item
 * by its texts, poll a condition while the event loop runs, and count paints through an event
 * filter.
 */
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace corvanta::test {

void SendMouse(QWidget& widget, QEvent::Type type, QPoint position, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  QMouseEvent event(type, QPointF(position), QPointF(widget.mapToGlobal(position)), button, buttons,
                    modifiers);
  QApplication::sendEvent(&widget, &event);
}

void PressAt(QWidget& widget, QPoint position, Qt::KeyboardModifiers modifiers) {
  SendMouse(widget, QEvent::MouseButtonPress, position, Qt::LeftButton, Qt::LeftButton, modifiers);
}

void DragTo(QWidget& widget, QPoint position, Qt::KeyboardModifiers modifiers) {
  SendMouse(widget, QEvent::MouseMove, position, Qt::NoButton, Qt::LeftButton, modifiers);
}

void ReleaseAt(QWidget& widget, QPoint position) {
  // The left button is the one that changed, but it no longer counts as held.
  SendMouse(widget, QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton);
}

void HoverAt(QWidget& widget, QPoint position) {
  SendMouse(widget, QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton);
}

QAction* MenuAction(QMainWindow& window, const QString& menuText, const QString& itemText) {
  for (QAction* menu : window.menuBar()->actions()) {
    // Entries without a submenu are passed over. A matching menu that lacks the item doesn't end
    // the search.
    if (menu->text() != menuText || !menu->menu()) continue;
    for (QAction* item : menu->menu()->actions()) {
      if (item->text() == itemText) return item;
    }
  }
  return nullptr;
}

bool WaitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, EventLoopWaitMs);
}

TPaintCounter::TPaintCounter(QWidget& widget) { widget.installEventFilter(this); }

bool TPaintCounter::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Paint) ++FCount;
  // False passes the event on; true would keep the widget from painting.
  return false;
}

}  // namespace corvanta::test
