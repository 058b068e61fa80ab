// The programs' --help texts. The settings part is made from the same class
// registries and field lists that load Settings.ini, so every section, type
// and key it names is one the programs take, with the default a fresh
// component has and the unit, range and meaning its field declares (the
// settings dialog shows the same).
//
//   out << ServiceHelp(ServiceCommandLine().Usage());
//
// Main thread, at start.
#pragma once

#include <string>

namespace corvanta {

// Every section, the types it takes (its default first) and each type's keys
// with their unit or kind, default and meaning.
std::string SettingsReference();

// corvantad --help: `usage` (the command table's), what it does, options,
// the config commands with examples, the settings, environment, files and
// exit codes.
std::string ServiceHelp(const std::string& usage);
// corvantad config --help: `usage` (the config command's), the config
// commands with examples and the settings.
std::string ConfigHelp(const std::string& usage);
// corvantad status --help: `usage` (the status command's), what it shows,
// its options and exit codes.
std::string StatusHelp(const std::string& usage);
// corvanta --help: as the service's, for the desktop program.
std::string DesktopHelp(const std::string& usage);

}  // namespace corvanta
