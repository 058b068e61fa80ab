// Finding a control by name inside a container, and bringing a control into
// view with the focus. Main (user interface) thread only.
#pragma once

#include <QString>

class QWidget;

namespace corvanta {

// The first control inside `container` whose object name equals `name`
// without regard to case, searching depth-first in the order of each
// container's children: a child that matches wins over anything inside it
// or after it. Null when none matches.
QWidget* GetControlWithName(const QWidget* container, const QString& name);

// For a control that can take the focus: every tab page that holds it, from
// the control upwards, becomes its tab widget's current page; then the
// control becomes the focus widget of its window. Does nothing for a control
// that cannot take the focus (a label).
void MakeControlActive(QWidget* control);

}  // namespace corvanta
