/*
 * Sizes buttons from their captions and places them by hand, without a Qt layout. Positions come
 * from the parent's current size, so LayoutButtons has to run again after a resize.
 */
#include "ui/widgets/ButtonList.h"

#include "ui/widgets/ControlHelpers.h"

namespace corvanta {

TAutoSizeButton::TAutoSizeButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {
  setFixedSize(fontMetrics().horizontalAdvance(caption) + 2 * ScalePixels(20), ScalePixels(30));
}

TButtonList::TButtonList(QWidget* parent, const QStringList& captions, TClickHandler onClick)
    : FParent(parent) {
  for (int index = 0; index < captions.size(); ++index) {
    auto* button = new TAutoSizeButton(captions[index], parent);
    // The lambda holds copies of the handler and the index, because both are gone from the
    // constructor by the time of a click.
    QObject::connect(button, &QPushButton::clicked, parent, [onClick, index] { onClick(index); });
    FButtons.push_back(button);
  }
}

int TButtonList::RequiredWidth() const {
  int width = 2 * ScalePixels(30);
  for (const TAutoSizeButton* button : FButtons) width += button->width();
  if (!FButtons.empty()) width += ScalePixels(10) * static_cast<int>(FButtons.size() - 1);
  return width;
}

void TButtonList::LayoutButtons() {
  // Were ScalePixels to return its argument, buttons of 100 and 80 would need 250, and in a parent
  // 400 wide the first would start at 30 + 75 = 105.
  int left = ScalePixels(30) + (FParent->width() - RequiredWidth()) / 2;
  for (TAutoSizeButton* button : FButtons) {
    button->move(left, FParent->height() - ScalePixels(20) - button->height());
    left += button->width() + ScalePixels(10);
  }
}

}  // namespace corvanta
