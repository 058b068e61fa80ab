// The desktop program's status window: the ten rows of live values the
// controller reads, the report of the last decision, and the menu that opens
// the settings dialog, exits and shows the About box. Its creation starts the
// session (logging, the Data folder, the components) and its destruction
// takes the session down in order.
//
//   TQtMainThreadBridge bridge;      // first: the controller's rows arrive through it
//   TCorvantaMainForm window(&TCorvantaSettingsForm::EditCorvantaConfig);
//   window.show();
//
// Main (GUI) thread only.
#pragma once

#include <QMainWindow>
#include <functional>

#include "app/CorvantaSession.h"

class QPlainTextEdit;
class QTreeWidget;

namespace corvanta {

// Runs the settings dialog over `parent`; true when it wrote Settings.ini.
using TSettingsEditor = std::function<bool(QWidget* parent)>;

// The text box's text while the settings do not validate.
constexpr const char* InvalidConfigurationText =
    "Invalid Configuration.  Please click on File->Settings to update";

class TCorvantaMainForm : public QMainWindow, public ICorvantaView {
 public:
  // Starts the session and builds the components from Settings.ini in the
  // program folder; what Start throws reaches the caller.
  explicit TCorvantaMainForm(TSettingsEditor editSettings, QWidget* parent = nullptr);
  // Destroys the components in order and ends the log.
  ~TCorvantaMainForm() override;
  TCorvantaMainForm(const TCorvantaMainForm&) = delete;
  TCorvantaMainForm& operator=(const TCorvantaMainForm&) = delete;

  const TCorvantaSession& Session() const { return FSession; }

  // How the session shows what happens.
  void ClearStatus() override;
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const std::string& details) override;
  void ShowInvalidConfiguration(const TValidationFailure& failure) override;

 private:
  // Pixels at 96 dpi on this screen.
  int Scaled(int pixels) const;
  void CreateControls();
  void CreateMenu();
  // The reference client size, scaled to the screen, and with the menu bar.
  void SetInitialSize();
  void SetupListView();
  void UpdateListViewValue(TBatteryData row, const QString& value);
  void Preferences1Click();
  void Exit1Click();
  void About1Click();

  TSettingsEditor FEditSettings;
  // Owned by the window as Qt children.
  QTreeWidget* FListView = nullptr;
  QPlainTextEdit* FLastUpdate = nullptr;
  // Last, so it goes first: the components stop while the controls they
  // report to still exist.
  TCorvantaSession FSession;
};

}  // namespace corvanta
