// A drop-down list: always list-only (the user picks an item, never types
// free text), ignoring Backspace, with an object attached to each item. The
// wheel changes the item only once the list has the focus, so a notch meant
// for the page never changes a choice unnoticed.
// Main (user interface) thread only.
#pragma once

#include <QComboBox>

namespace corvanta {

class TMyComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TMyComboBox(QWidget* parent = nullptr);

  // List-only by design: there is no editable form.
  void setEditable(bool) = delete;

  // Appends an item carrying `object` (borrowed, never owned).
  void AddItemWithObject(const QString& text, const void* object);
  // The object of item `index`; null for an item without one or no item.
  const void* ItemObject(int index) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

}  // namespace corvanta
