/*
 * Widens the tab bar to whole captions and gives an inserted page its own background, whichever
 * call inserted it.
 */
#include "ui/widgets/PageControlEx.h"

namespace corvanta {

TPageControlEx::TPageControlEx(QWidget* parent) : QTabWidget(parent) {
  setUsesScrollButtons(false);
  setElideMode(Qt::ElideNone);
}

void TPageControlEx::tabInserted(int index) {
  QTabWidget::tabInserted(index);
  QWidget* page = widget(index);
  page->setBackgroundRole(QPalette::Window);
  page->setAutoFillBackground(true);
}

}  // namespace corvanta
