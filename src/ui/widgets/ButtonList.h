// A row of buttons made from a list of captions, centred at the bottom of
// their window, all reporting to one click handler with their index; the
// generic dialog's buttons. Main (user interface) thread only.
#pragma once

#include <QPushButton>
#include <QStringList>
#include <functional>
#include <vector>

namespace corvanta {

// A button ScalePixels(30) high and as wide as its caption plus
// ScalePixels(20) on each side.
class TAutoSizeButton : public QPushButton {
  Q_OBJECT

 public:
  TAutoSizeButton(const QString& caption, QWidget* parent);
};

class TButtonList {
 public:
  using TClickHandler = std::function<void(int index)>;

  // One button per caption, in order, children of `parent`.
  TButtonList(QWidget* parent, const QStringList& captions, TClickHandler onClick);

  const std::vector<TAutoSizeButton*>& Buttons() const { return FButtons; }
  // The buttons' widths, ScalePixels(10) between neighbours and
  // ScalePixels(30) on each side.
  int RequiredWidth() const;
  // Side by side, ScalePixels(10) apart, the group centred horizontally in
  // the parent, each bottom edge ScalePixels(20) above the parent's bottom.
  void LayoutButtons();

 private:
  QWidget* FParent;
  std::vector<TAutoSizeButton*> FButtons;
};

}  // namespace corvanta
