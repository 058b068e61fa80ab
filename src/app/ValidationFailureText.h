// How the programs word a configuration that does not validate, so the
// service, "config validate" and the desktop program say it alike.
#pragma once

#include <string>

#include "app/CorvantaConfig.h"

namespace corvanta {

// "[Section] Field: prompt": the setting that stops the configuration from
// validating, and what it asks for.
std::string ValidationFailureText(const TValidationFailure& failure);
// "Invalid configuration: [Section] Field: prompt", when a program will not
// run with the configuration.
std::string InvalidConfigurationText(const TValidationFailure& failure);

}  // namespace corvanta
