#include "app/ValidationFailureText.h"

namespace corvanta {

std::string ValidationFailureText(const TValidationFailure& failure) {
  return "[" + failure.Section + "] " + failure.FieldName + ": " + failure.Message;
}

std::string InvalidConfigurationText(const TValidationFailure& failure) {
  return "Invalid configuration: " + ValidationFailureText(failure);
}

}  // namespace corvanta
