// The settings dialog: one tab per component role, where the user chooses
// the role's class and edits its settings. It works on a configuration of
// its own, loaded from Settings.ini when it opens; OK validates every role
// and writes the whole configuration back, Cancel (or Escape) writes
// nothing. The running components are never touched.
//
// Read-only, for a window that watches a program which runs elsewhere, it
// shows the same pages with every control disabled, a line that says how
// the settings are changed instead, and only a Close button.
//
// Main (user interface) thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "app/CorvantaConfig.h"
#include "ui/settings/FactoryObjectComboBoxHandler.h"

class QLabel;
class QPushButton;

namespace corvanta {

class TPageControlEx;

class TCorvantaSettingsForm : public QDialog {
  Q_OBJECT

 public:
  // Opens the dialog modally on the settings file; true when it saved.
  static bool EditCorvantaConfig(QWidget* parent);
  // Shows the settings file modally and read-only, with `howToChange` under
  // the pages; when the file is not there or cannot be read, a message says
  // so, with the same advice, instead.
  static void ShowReadOnly(QWidget* parent, const QString& howToChange);

  explicit TCorvantaSettingsForm(QWidget* parent = nullptr);
  ~TCorvantaSettingsForm() override;

  // Loads and fills the dialog, shows it modally; true when it saved.
  bool EditConfig();
  // Loads the dialog's configuration from the settings file and shows each
  // role's component in its tab. False, with the user told, when the file
  // cannot be read.
  bool LoadAndFill();

  TCorvantaConfig& CorvantaConfig() const { return *FCorvantaConfig; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What AddRole made for one role.
  struct TRolePage {
    QWidget* Page;
    QLabel* Label;
    QWidget* TypeList;
    // Where the chosen class's frame goes.
    QWidget* Panel;
    TFactoryObjectComboBoxHandler<>* Handler;
  };
  template <class T>
  TRolePage AddRole(const TFactory<T>& factory, const char* section, const char* tabName,
                    const QString& tabCaption, const QString& labelCaption,
                    const QString& listName);
  // Every control disabled, Close alone, and `howToChange` under the pages.
  void MakeReadOnly(const QString& howToChange);
  void OKClick();
  // The controls into the components, then the file. False, with the user
  // told and the dialog left open, when the file cannot be written.
  bool SaveSettings();

  std::unique_ptr<TCorvantaConfig> FCorvantaConfig;
  std::vector<TRolePage> FRoles;
  // Read-only: how the settings are changed; empty when they are edited.
  QString FHowToChange;
  // After the configuration: the handlers and their frames go first.
  TFactoryObjectComboBoxHandlerList FHandlers;
  TPageControlEx* FPageControl;
  QPushButton* FOK;
  QPushButton* FCancel;
};

}  // namespace corvanta
