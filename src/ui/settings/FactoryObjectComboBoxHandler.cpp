#include "ui/settings/FactoryObjectComboBoxHandler.h"

namespace corvanta {

void TFactoryObjectComboBoxHandlerList::EditObjects() {
  for (const auto& handler : FHandlers) handler->EditObject();
}

void TFactoryObjectComboBoxHandlerList::FramesToFields() {
  for (const auto& handler : FHandlers) handler->FrameToFields();
}

bool TFactoryObjectComboBoxHandlerList::Validate(const TField*& errorField,
                                                 std::string& errorMessage) {
  for (const auto& handler : FHandlers) {
    if (!handler->Validate(errorField, errorMessage)) return false;
  }
  return true;
}

}  // namespace corvanta
