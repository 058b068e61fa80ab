// The per-user base folders of the XDG rules, which both programs use for
// what they keep outside a program folder: the desktop program's data and
// the key that protects stored API keys. A variable that holds a relative
// path is ignored, as the rules ask, so the folder never depends on the
// directory the program was started in.
#pragma once

#include <string>

namespace corvanta {

// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string UserDataHome();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string UserConfigHome();

}  // namespace corvanta
