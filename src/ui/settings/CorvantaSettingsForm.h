// The settings dialog: one tab per component role, where the user chooses
// the role's class and edits its settings. It works on a configuration of
// its own, loaded from Settings.ini when it opens; OK validates every role
// and writes the whole configuration back, Cancel (or Escape) writes
// nothing. The running components are never touched.
//
// Main (user interface) thread only.
#pragma once

#include <QDialog>
#include <memory>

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
    TFactoryObjectComboBoxHandler<>* Handler;
  };
  template <class T>
  TRolePage AddRole(const TFactory<T>& factory, const char* section, const char* tabName,
                    const QString& tabCaption, const QString& labelCaption,
                    const QString& listName);
  void OKClick();
  // The controls into the components, then the file. False, with the user
  // told and the dialog left open, when the file cannot be written.
  bool SaveSettings();

  std::unique_ptr<TCorvantaConfig> FCorvantaConfig;
  // After the configuration: the handlers and their frames go first.
  TFactoryObjectComboBoxHandlerList FHandlers;
  TPageControlEx* FPageControl;
  QPushButton* FOK;
  QPushButton* FCancel;
};

}  // namespace corvanta
