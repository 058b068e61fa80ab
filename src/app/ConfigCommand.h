// "corvantad config show|validate|set": the settings without a window,
// through the same field system as the settings dialog.
//
//   show                  one "Section.Key=value" line per setting in file
//                         order, values in their text form, API keys masked
//   validate              exit 0 when the configuration validates, else 2
//                         with the failing section, field and prompt
//   set S.K=V [S.K=V ...] changes settings (S.Type=... chooses the class) and
//                         writes Settings.ini as the dialog's OK does; an API
//                         key given as "-" is read from standard input, so it
//                         stays out of the shell's history
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace corvanta {

class TCorvantaConfig;
class TFactoryObject;

// One word after "config". The usage line, the dispatch and the list in
// --help all come from the table of them, so they cannot disagree.
struct TConfigVerb {
  std::string Name;
  // What follows the word in the usage line; empty for a verb that takes no
  // words after it.
  std::string Arguments;
  // What --help says it does.
  std::string Help;
  // Runs with the loaded settings and the words after the verb; the exit code.
  std::function<int(TCorvantaConfig&, const std::vector<std::string>&, const TCommandCall&)> Run;
};

// The verbs in the order usage and --help list them.
const std::vector<TConfigVerb>& ConfigVerbs();

// One "Section.Key=Value" of a command line.
struct TSettingAssignment {
  std::string Section;
  std::string Key;
  std::string Value;
};
// An error message ("Expected SECTION.KEY=VALUE, got: ..."), or empty with
// `assignment` filled. The value is never repeated: it may be an API key.
std::string ParseSettingAssignment(const std::string& text, TSettingAssignment& assignment);

// Sets the setting `key` of `component`, whose settings file section is
// `section`, from its text form as "config set" does: an unknown or unused
// key, a text that does not convert and a value out of range are refused
// (the value itself is never repeated: it may be an API key). An error
// message, or empty when set.
std::string AssignSettingText(TFactoryObject& component, const std::string& section,
                              const std::string& key, const std::string& value);

// The call's arguments follow the word "config"; returns the exit code.
int RunConfigCommand(const TCommandCall& call);

// The "config" command of a program's command table, with its help.
TCommand ConfigCommand();

// What "config set" says after writing: a running service reads the file
// again only when told.
constexpr const char* ApplyChangeHint =
    "A running service takes the change on reload: systemctl reload corvantad "
    "(or send it SIGHUP).";

// How an API key is shown: never in clear.
constexpr const char* MaskedCredential = "********";

}  // namespace corvanta
