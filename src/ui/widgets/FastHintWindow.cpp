/*
 * Draws a few lines of text in a frameless top-level window that takes no focus or input. ShowAt
 * stores the text, looks up the screen for the requested rectangle, shifts the rectangle inside
 * that screen's available area and repaints; paintEvent then draws the stored text. TextExtent
 * measures with the window's own font, so a caller can work out the rectangle first.
 */
#include "ui/widgets/FastHintWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <limits>

namespace corvanta {

namespace {

constexpr int TextInset = 2;

// The screen that holds the centre of `rect`, else the one whose available
// area lies closest to it.
QScreen* NearestScreen(const QRect& rect) {
  // A centre that lies on no screen, as in a gap between monitors, gives null here, and the
  // distances below decide.
  if (QScreen* screen = QGuiApplication::screenAt(rect.center())) return screen;
  QScreen* nearest = QGuiApplication::primaryScreen();
  long long nearestDistance = std::numeric_limits<long long>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    // Zero while the centre is within the area's width, else the pixels to the nearer edge: for an
    // area from 0 to 1919, x = 2000 gives 81.
    const long long dx =
        std::max({area.left() - rect.center().x(), 0, rect.center().x() - area.right()});
    const long long dy =
        std::max({area.top() - rect.center().y(), 0, rect.center().y() - area.bottom()});
    if (dx * dx + dy * dy < nearestDistance) {
      nearestDistance = dx * dx + dy * dy;
      nearest = screen;
    }
  }
  return nearest;
}

}  // namespace

TFastHintWindow::TFastHintWindow(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setFont(QToolTip::font());
  setPalette(QToolTip::palette());
}

QSize TFastHintWindow::TextExtent(const QString& text) const {
  // Without a wrap flag the lines break at newlines alone.
  return fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, 0), Qt::AlignLeft, text).size();
}

QRect TFastHintWindow::MovedInside(QRect rect, const QRect& area) {
  if (rect.right() > area.right()) rect.moveRight(area.right());
  if (rect.bottom() > area.bottom()) rect.moveBottom(area.bottom());
  if (rect.left() < area.left()) rect.moveLeft(area.left());
  if (rect.top() < area.top()) rect.moveTop(area.top());
  return rect;
}

void TFastHintWindow::ShowAt(const QRect& screenRect, const QString& text) {
  FText = text;
  QRect placed = screenRect;
  if (const QScreen* screen = NearestScreen(screenRect)) {
    placed = MovedInside(screenRect, screen->availableGeometry());
  }
  setGeometry(placed);
  show();
  repaint();
}

void TFastHintWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
  painter.setPen(Qt::black);
  // A one-pixel outline reaches one pixel past the rectangle's size, so it is shrunk to keep the
  // right and bottom lines visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::ToolTipText));
  painter.drawText(rect().adjusted(TextInset, TextInset, -TextInset, -TextInset),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FText);
}

}  // namespace corvanta
