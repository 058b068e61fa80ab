#include "ui/widgets/ControlHelpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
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

}  // namespace corvanta
