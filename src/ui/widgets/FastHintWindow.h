// A small tooltip-like window that a control keeps beside one of its parts
// and moves often: a borderless top-level window, kept above its owner's
// window but not above other applications, that never takes the focus or the
// mouse and is placed in screen coordinates.
//
// User interface thread only.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

namespace corvanta {

class TFastHintWindow : public QWidget {
 public:
  // `owner` keeps the window above its own window and destroys it.
  explicit TFastHintWindow(QWidget* owner);

  // The extent of `text` as the window draws it (its lines, one under the
  // other), without the window's margins.
  QSize TextExtent(const QString& text) const;

  // Shows `text` in `screenRect`, first moved inside the available area of
  // the nearest screen; the window is not activated and is repainted at once.
  void ShowAt(const QRect& screenRect, const QString& text);

  const QString& Text() const { return FText; }

  // `rect` moved inside `area`: left if it sticks out on the right, up if
  // below the bottom, then right if left of the left edge, down if above the
  // top, so that a rectangle larger than the area keeps its top-left corner
  // inside it.
  static QRect MovedInside(QRect rect, const QRect& area);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FText;
};

}  // namespace corvanta
