/*
 * Walks Qt's parent and child links: downwards to find a control by name, upwards to open the tab
 * pages around it.
 */
#include "ui/mapping/ControlSearch.h"

#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

namespace corvanta {

QWidget* GetControlWithName(const QWidget* container, const QString& name) {
  for (QObject* child : container->children()) {
    // Children also include layouts and event helpers; this test is what makes the static_cast
    // below valid.
    if (!child->isWidgetType()) continue;
    auto* control = static_cast<QWidget*>(child);
    if (control->objectName().compare(name, Qt::CaseInsensitive) == 0) return control;
    if (QWidget* found = GetControlWithName(control, name)) return found;
  }
  return nullptr;
}

void MakeControlActive(QWidget* control) {
  if (control->focusPolicy() == Qt::NoFocus || !control->isEnabled()) return;
  // A tab widget keeps its pages in a stacked widget of its own.
  for (QWidget* page = control; page && !page->isWindow(); page = page->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    // The page must be one of this tab widget's own; the walk continues outwards, so nested tabs
    // are opened too.
    if (tabs && tabs->indexOf(page) >= 0) tabs->setCurrentWidget(page);
  }
  control->setFocus(Qt::OtherFocusReason);
}

}  // namespace corvanta
