#include "ui/settings/CorvantaSettingsForm.h"

namespace corvanta {

// Stands in until the dialog itself lands: nothing is shown or written.
bool TCorvantaSettingsForm::EditCorvantaConfig(QWidget*) { return false; }

}  // namespace corvanta
