/*
 * Works out per-user base folders from the environment, read afresh at each call; nothing is
 * created.
 */
#include "common/UserFolders.h"

#include <cstdlib>

namespace corvanta {

namespace {

std::string XdgHome(const char* variable, const char* underHome) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME counts as the current directory: ./.config.
  return std::string(home && home[0] ? home : ".") + "/" + underHome;
}

}  // namespace

std::string UserDataHome() { return XdgHome("XDG_DATA_HOME", ".local/share"); }

std::string UserConfigHome() { return XdgHome("XDG_CONFIG_HOME", ".config"); }

}  // namespace corvanta
