// Help > About: the product's name and version, the Qt version it runs on,
// its makers and where its documentation is, and an OK button that closes
// it. GUI thread only.
#pragma once

#include <QDialog>

namespace corvanta {

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};

// "0.1.0": the program's version, set by the build.
const char* ProgramVersion();

}  // namespace corvanta
