/*
 * Joins the parts of a validation failure into one line of text, the longer wording built on the
 * shorter.
 */
#include "app/ValidationFailureText.h"

namespace corvanta {

std::string ValidationFailureText(const TValidationFailure& failure) {
  return "[" + failure.Section + "] " + failure.Problem.FieldName + ": " + failure.Problem.Message;
}

std::string InvalidConfigurationText(const TValidationFailure& failure) {
  return "Invalid configuration: " + ValidationFailureText(failure);
}

}  // namespace corvanta
