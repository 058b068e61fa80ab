#include "ui/widgets/MyComboBox.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace corvanta {

TMyComboBox::TMyComboBox(QWidget* parent) : QComboBox(parent) {
  QComboBox::setEditable(false);
  // A wheel notch neither focuses the list nor, unfocused, changes it.
  setFocusPolicy(Qt::StrongFocus);
}

void TMyComboBox::AddItemWithObject(const QString& text, const void* object) {
  addItem(text, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
}

const void* TMyComboBox::ItemObject(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return reinterpret_cast<const void*>(itemData(index).value<quintptr>());
}

void TMyComboBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace) {
    event->ignore();
    return;
  }
  QComboBox::keyPressEvent(event);
}

void TMyComboBox::wheelEvent(QWheelEvent* event) {
  // Ignored, the notch goes on to the parent, which may scroll.
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}

}  // namespace corvanta
