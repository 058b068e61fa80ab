#include "app/ConfigCommand.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "app/CorvantaConfig.h"
#include "app/ExitCodes.h"
#include "app/ProgramHelp.h"
#include "app/ValidationFailureText.h"
#include "common/StrUtils.h"
#include "framework/CredentialProtection.h"
#include "framework/SettingStores.h"

namespace corvanta {

namespace {

std::string ShownValue(const TField& field, const TFactoryObject& component) {
  const std::string value = field.AsString(component);
  return field.IsCredential() && !value.empty() ? MaskedCredential : value;
}

// The file's load warnings, each on its own line after `prefix`.
void ShowLoadWarnings(const TCorvantaConfig& config, const std::string& prefix, std::ostream& err) {
  for (const std::string& warning : config.LoadWarnings()) err << prefix << warning << "\n";
}

int Show(const TCorvantaConfig& config, std::ostream& out, std::ostream& err) {
  ShowLoadWarnings(config, "Warning: ", err);
  // The Type shown below is then the role's default, which is not what the file says.
  for (const TValidationFailure& failure : config.TypeProblems()) {
    err << "Warning: " << failure.Section << "." << failure.Problem.FieldName << ": "
        << failure.Problem.Message << "\n";
  }
  for (const std::string& section : TCorvantaConfig::Sections()) {
    const TFactoryObject& component = *config.ComponentOf(section);
    out << section << "." << component.ClassType()->TypeName() << "=" << component.TypeStr()
        << "\n";
    for (const auto& field : component.FieldsList()) {
      out << section << "." << field->FieldName() << "=" << ShownValue(*field, component) << "\n";
    }
  }
  return ExitOK;
}

// Every problem at once, the file's warnings first: a type that names no
// class explains the settings that then look missing.
int Validate(const TCorvantaConfig& config, std::ostream& out, std::ostream& err) {
  const std::vector<TValidationFailure> failures = config.ValidationFailures();
  if (failures.empty() && config.LoadWarnings().empty()) {
    out << "The configuration is valid.\n";
    return ExitOK;
  }
  ShowLoadWarnings(config, "", err);
  for (const TValidationFailure& failure : failures) {
    err << InvalidConfigurationText(failure) << "\n";
  }
  return ExitInvalidConfiguration;
}

using TAssignment = TSettingAssignment;

std::string UnknownSectionMessage(const std::string& section) {
  std::string known;
  for (const std::string& name : TCorvantaConfig::Sections()) known += " " + name;
  return "Unknown section: " + section + " (sections:" + known + ")";
}

bool IsTypeKey(const TCorvantaConfig& config, const TAssignment& assignment) {
  const TFactoryObject* component = config.ComponentOf(assignment.Section);
  return component && SameText(assignment.Key, component->ClassType()->TypeName());
}

// What config set gave in one command: "section.key" for a setting, "section."
// for a change of class; sections are named ignoring case.
using TAssignedSettings = std::set<std::string>;
std::string AssignedKey(const std::string& section, const std::string& fieldName = "") {
  return LowerCase(section + "." + fieldName);
}

// The settings of `component` that hold something other than their class's
// default: what a change of class drops.
std::vector<std::string> SettingsAwayFromDefault(const TFactoryObject& component) {
  const std::unique_ptr<TBaseClass> fresh = component.ClassType()->Create();
  component.FieldsList().ResetToDefaults(*fresh);
  std::vector<std::string> names;
  for (const auto& field : component.FieldsList()) {
    if (!field->Same(component, *fresh)) names.push_back(field->FieldName());
  }
  return names;
}

// Applies a change of class; an error message, or empty. The settings the
// old class held beyond its defaults are noted in `dropped` as
// "Section.Key" under the section's note.
std::string ApplyType(TCorvantaConfig& config, const TAssignment& assignment,
                      TAssignedSettings& assigned,
                      std::vector<std::pair<std::string, std::vector<std::string>>>& dropped) {
  const TFactoryObject& old = *config.ComponentOf(assignment.Section);
  // Naming the class in force keeps its settings, as the dialog does.
  if (old.TypeStr() == assignment.Value) return "";
  const std::string oldType = old.TypeStr();
  const std::vector<std::string> held = SettingsAwayFromDefault(old);
  if (!config.ReplaceComponent(assignment.Section, assignment.Value)) {
    return "Unknown type for " + assignment.Section + ": " + assignment.Value;
  }
  assigned.insert(AssignedKey(assignment.Section));
  const std::string section = config.SectionName(assignment.Section);
  if (!held.empty()) {
    dropped.push_back(
        {section + ".Type changed from " + oldType + " to " + assignment.Value, held});
  }
  return "";
}

}  // namespace

std::string ParseSettingAssignment(const std::string& text, TSettingAssignment& assignment) {
  const size_t equals = text.find('=');
  const size_t dot = text.find('.');
  if (equals == std::string::npos || dot == std::string::npos || dot > equals) {
    return "Expected SECTION.KEY=VALUE, got: " + text.substr(0, equals);
  }
  assignment = {text.substr(0, dot), text.substr(dot + 1, equals - dot - 1),
                text.substr(equals + 1)};
  return "";
}

std::string AssignSettingText(TFactoryObject& component, const std::string& section,
                              const std::string& key, const std::string& value) {
  const TField* field = component.FieldsList().Field(key);
  if (!field) {
    return "Unknown setting: " + section + "." + key + " (type " + component.TypeStr() + ")";
  }
  const std::string where = section + "." + field->FieldName();
  if (const auto reason = component.ClassType()->IgnoredSettingReason(field->FieldName())) {
    return where + " is not used by " + component.TypeStr() + ": " + *reason;
  }
  // A typing mistake is refused rather than quietly becoming the default.
  // The value itself is not repeated: it may be an API key.
  const std::string invalid = "Invalid value for " + where;
  const bool bounded = field->Minimum() || field->Maximum();
  if (!field->IsValidText(value)) return invalid + (bounded ? ": " + field->RangePrompt() : "");
  if (std::string refused = field->CheckText(value); !refused.empty()) {
    return invalid + ": " + refused;
  }
  field->SetFromString(component, value);
  if (!field->InRange(component)) return invalid + ": " + field->RangePrompt();
  return "";
}

namespace {

// Applies one setting, recording it in `assigned`; an error message, or
// empty on success.
std::string ApplySetting(TCorvantaConfig& config, TAssignment assignment, std::istream& in,
                         TAssignedSettings& assigned) {
  TFactoryObject& component = *config.ComponentOf(assignment.Section);
  const std::string section = config.SectionName(assignment.Section);
  const TField* field = component.FieldsList().Field(assignment.Key);
  if (!field) return AssignSettingText(component, section, assignment.Key, assignment.Value);
  const std::string where = section + "." + field->FieldName();
  std::string& value = assignment.Value;
  if (field->IsCredential() && value == "-") {
    std::getline(in, value);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    // An empty answer is far likelier a pipe that gave nothing than a wish
    // to erase the key; "Section.APIKey=" erases it on purpose.
    if (value.empty()) return "No API key was read from standard input for " + where;
  }
  if (std::string error = AssignSettingText(component, section, assignment.Key, value);
      !error.empty()) {
    return error;
  }
  assigned.insert(AssignedKey(section, field->FieldName()));
  return "";
}

// Loading read an unreadable credential as empty, so writing would replace
// the stored key with an empty one; an error message unless every such key
// is being set anew (or its section changes class).
std::string CheckNoCredentialIsLost(const TCorvantaConfig& config,
                                    const TAssignedSettings& assigned) {
  for (const std::string& where : config.UnreadableCredentials()) {
    const std::string section = where.substr(0, where.find('.'));
    if (assigned.count(AssignedKey(section)) || assigned.count(LowerCase(where))) continue;
    return where +
           " was stored with another user's key and cannot be read here; run this as the user "
           "who stored it, set " +
           CredentialKeyFileVariable +
           " to the key file it was stored with, or set it again with " + where + "=-";
  }
  return "";
}

int Set(TCorvantaConfig& config, const std::vector<std::string>& arguments, std::istream& in,
        std::ostream& out, std::ostream& err) {
  if (arguments.empty()) {
    err << "config set needs at least one SECTION.KEY=VALUE\n";
    return ExitConfigFailed;
  }
  const auto fail = [&](const std::string& error) {
    err << error << "\nNothing was written.\n";
    return ExitConfigFailed;
  };
  std::vector<TAssignment> assignments(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (std::string error = ParseSettingAssignment(arguments[i], assignments[i]); !error.empty()) {
      return fail(error);
    }
    if (!config.ComponentOf(assignments[i].Section)) {
      return fail(UnknownSectionMessage(assignments[i].Section));
    }
  }
  // Classes first, so settings given in the same command land in the class
  // chosen, wherever they stand on the line.
  TAssignedSettings assigned;
  std::vector<std::pair<std::string, std::vector<std::string>>> dropped;
  for (const TAssignment& assignment : assignments) {
    if (!IsTypeKey(config, assignment)) continue;
    if (std::string error = ApplyType(config, assignment, assigned, dropped); !error.empty()) {
      return fail(error);
    }
  }
  for (const TAssignment& assignment : assignments) {
    if (IsTypeKey(config, assignment)) continue;
    if (std::string error = ApplySetting(config, assignment, in, assigned); !error.empty()) {
      return fail(error);
    }
  }
  if (std::string error = CheckNoCredentialIsLost(config, assigned); !error.empty()) {
    return fail(error);
  }
  config.WriteSettings();
  for (const auto& [change, names] : dropped) {
    std::string list;
    for (const std::string& name : names) {
      const std::string section = change.substr(0, change.find('.'));
      if (assigned.count(AssignedKey(section, name))) continue;
      list += (list.empty() ? "" : ", ") + name;
    }
    if (!list.empty()) out << change << "; these settings were dropped: " << list << "\n";
  }
  out << "Settings written.\n" << ApplyChangeHint << "\n";
  if (const auto failure = config.ValidationFailure()) {
    err << "Note: the configuration does not validate yet: " << ValidationFailureText(*failure)
        << "\n";
  }
  return ExitOK;
}

}  // namespace

const std::vector<TConfigVerb>& ConfigVerbs() {
  static const std::vector<TConfigVerb> verbs{
      {"show", "", "every setting as SECTION.KEY=VALUE, in file order, API keys masked",
       [](TCorvantaConfig& config, const std::vector<std::string>&, const TCommandCall& call) {
         return Show(config, call.Out, call.Err);
       }},
      {"validate", "",
       "exit 0 when the settings are complete and within their ranges, else 2 with every "
       "setting that is not, one a line, after what the file holds that cannot take effect (a "
       "value that does not convert, a broken section header); a Type that names no type is "
       "one of the settings that are not",
       [](TCorvantaConfig& config, const std::vector<std::string>&, const TCommandCall& call) {
         return Validate(config, call.Out, call.Err);
       }},
      {"set", "SECTION.KEY=VALUE...",
       "change settings and write Settings.ini; a value outside its range is refused and "
       "nothing is written. SECTION.Type=TYPE chooses a section's type (its keys start at their "
       "defaults; the ones dropped are listed). KEY=- reads the value of an API key from the "
       "next line of standard input, so it stays out of the shell's history and the process "
       "list. A running service takes the change on SIGHUP: systemctl reload corvantad",
       [](TCorvantaConfig& config, const std::vector<std::string>& words,
          const TCommandCall& call) { return Set(config, words, call.In, call.Out, call.Err); }},
  };
  return verbs;
}

int RunConfigCommand(const TCommandCall& call) {
  const std::vector<std::string>& arguments = call.Arguments;
  const std::string word = arguments.empty() ? "" : arguments[0];
  const auto verb = std::find_if(ConfigVerbs().begin(), ConfigVerbs().end(),
                                 [&](const TConfigVerb& v) { return v.Name == word; });
  if (verb == ConfigVerbs().end() || (verb->Arguments.empty() && arguments.size() > 1)) {
    call.Err << call.Usage;
    return ExitUsage;
  }
  RegisterComponentClasses();
  TCorvantaConfig config;
  try {
    const std::unique_ptr<TSettingsStore> store = config.GetSettingsStore();
    config.LoadSettings(*store);
    return verb->Run(config, {arguments.begin() + 1, arguments.end()}, call);
  } catch (const std::exception& e) {
    call.Err << e.what() << "\n";
    return ExitConfigFailed;
  }
}

TCommand ConfigCommand() {
  std::string usage;
  for (const TConfigVerb& verb : ConfigVerbs()) {
    if (!usage.empty()) usage += " | ";
    usage += verb.Name + (verb.Arguments.empty() ? "" : " " + verb.Arguments);
  }
  return {"config", usage, RunConfigCommand, ConfigHelp};
}

}  // namespace corvanta
