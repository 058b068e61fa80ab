// A tabbed page control that shows every tab caption in full (no scroll
// buttons, no elided captions: its minimum width holds them all) and whose
// pages paint their own background in the window colour, so that a page
// looks the same whatever the style draws behind it. Main (user interface)
// thread only.
#pragma once

#include <QTabWidget>

namespace corvanta {

class TPageControlEx : public QTabWidget {
  Q_OBJECT

 public:
  explicit TPageControlEx(QWidget* parent = nullptr);

 protected:
  void tabInserted(int index) override;
};

}  // namespace corvanta
