/*
 * Stateless helpers that place and adjust existing widgets: pixel scaling, a button pair, tab
 * order, Alt-key mnemonics and window placement. The one-argument scaling looks up the primary
 * screen and hands over to the two-argument one; the button pair is placed through it. The others
 * work from what Qt already holds, such as the focus chain, a label's buddy or the window's frame.
 */
#include "ui/widgets/ControlHelpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace corvanta {

int ScalePixels(int pixels, double pixelsPerInch) {
  // Halves round away from zero; 85 pixels at 120 per inch are 106.25, so 106.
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

void PlaceInTabOrderAfter(QWidget* anchor, QWidget* container) {
  std::vector<QWidget*> controls;
  QWidget* window = anchor->window();
  // The chain is a ring, so reaching the window again ends the walk. The controls are collected
  // first because setTabOrder rewrites the chain being walked.
  for (QWidget* next = window->nextInFocusChain(); next != window;
       next = next->nextInFocusChain()) {
    if (container->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus)) {
      controls.push_back(next);
    }
  }
  QWidget* previous = anchor;
  for (QWidget* control : controls) {
    QWidget::setTabOrder(previous, control);
    previous = control;
  }
}

void AssignMnemonics(QWidget* container, QString taken) {
  taken = taken.toLower();
  for (QLabel* label : container->findChildren<QLabel*>()) {
    if (!label->buddy() || label->text().contains('&')) continue;
    const QString text = label->text();
    int chosen = -1;
    // First letters of words, then any letter.
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
      for (int k = 0; k < text.size() && chosen < 0; ++k) {
        const bool wordStart = k == 0 || text[k - 1] == ' ';
        if ((pass == 0 && !wordStart) || !text[k].isLetter()) continue;
        // With "f" taken, "File name" gets its "n" in the first pass and becomes "File &name".
        if (!taken.contains(text[k].toLower())) chosen = k;
      }
    }
    if (chosen < 0) continue;
    taken += text[chosen].toLower();
    label->setText(QString(text).insert(chosen, '&'));
  }
}

QString MnemonicOf(const QString& caption) {
  // The bound leaves out a "&" at the very end, which has no letter after it.
  for (int k = 0; k + 1 < caption.size(); ++k) {
    if (caption[k] != '&') continue;
    if (caption[k + 1] != '&') return caption[k + 1].toLower();
    ++k;  // "&&" is a plain ampersand
  }
  return {};
}

void FitToScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The native window tells its frame where the platform knows it before
  // the window is shown (a window manager's may come only once it is).
  window.winId();
  const QRect frame = window.frameGeometry();
  const QSize frameExtra = frame.size() - window.geometry().size();
  window.resize(window.size().boundedTo(area.size() - frameExtra).expandedTo(window.minimumSize()));
  const QSize outer = window.size() + frameExtra;
  QPoint topLeft = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
  // QRect's right() is left + width - 1, hence the + 1. The maximum is applied last so that the
  // left edge wins when the window is wider than the area.
  topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - outer.width())));
  topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - outer.height())));
  window.move(topLeft);
}

}  // namespace corvanta
