#include "ui/widgets/ControlHelpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace corvanta {

int ScalePixels(int pixels, double pixelsPerInch) {
  return static_cast<int>(std::lround(pixels * pixelsPerInch / DesignPixelsPerInch));
}

int ScalePixels(int pixels) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return ScalePixels(pixels, screen ? screen->logicalDotsPerInch() : DesignPixelsPerInch);
}

void CenterOKCancel(QWidget& ok, QWidget& cancel) {
  const QWidget* parent = ok.parentWidget();
  if (!parent) return;
  const int middle = parent->width() / 2;
  ok.move(middle - ScalePixels(85), ok.y());
  cancel.move(middle + ScalePixels(3), cancel.y());
}

void FitToScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The window manager's frame, known only once the window has been shown.
  const QRect frame = window.frameGeometry();
  const QSize frameExtra = frame.size() - window.geometry().size();
  window.resize(window.size().boundedTo(area.size() - frameExtra).expandedTo(window.minimumSize()));
  const QSize outer = window.size() + frameExtra;
  QPoint topLeft = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
  topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - outer.width())));
  topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - outer.height())));
  window.move(topLeft);
}

}  // namespace corvanta
