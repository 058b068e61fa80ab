// The settings dialog: edits a copy of the configuration and writes
// Settings.ini when the user confirms. Main thread only.
#pragma once

class QWidget;

namespace corvanta {

class TCorvantaSettingsForm {
 public:
  // Runs the dialog modally over `parent`; true when it wrote Settings.ini.
  static bool EditCorvantaConfig(QWidget* parent);
};

}  // namespace corvanta
