#include "ui/CloseEveryWindow.h"

#include <QApplication>
#include <QDialog>

namespace corvanta {

namespace {
// More dialogs over each other than any window opens; the loop stops there
// even if one refuses to go.
constexpr int MaxNestedDialogs = 16;
}  // namespace

void CloseEveryWindow() {
  for (int k = 0; k < MaxNestedDialogs; ++k) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) break;
    // A message box with no Escape button ignores a close; done() ends any dialog.
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->done(QDialog::Rejected);
    } else {
      modal->close();
    }
    if (QApplication::activeModalWidget() == modal) break;
  }
  QApplication::closeAllWindows();
}

}  // namespace corvanta
