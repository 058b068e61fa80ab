#include "ui/widgets/ControlHelpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace corvanta {

int ScalePixels(int pixels) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return pixels;
  return static_cast<int>(std::lround(pixels * screen->logicalDotsPerInch() / 96.0));
}

void CenterOKCancel(QWidget* ok, QWidget* cancel) {
  const int half = ok->parentWidget()->width() / 2;
  ok->move(half - ScalePixels(85), ok->y());
  cancel->move(half + ScalePixels(3), cancel->y());
}

}  // namespace corvanta
