#include "app/ConfigCommand.h"

#include <iostream>
#include <set>

#include "app/CorvantaConfiguration.h"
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

int Show(const TCorvantaConfig& config, std::ostream& out) {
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

int Validate(const TCorvantaConfig& config, std::ostream& out, std::ostream& err) {
  TValidationFailure failure;
  if (!config.Validate(&failure)) {
    err << InvalidConfigurationText(failure) << "\n";
    return ExitInvalidConfiguration;
  }
  out << "The configuration is valid.\n";
  return ExitOK;
}

// What `config set` gave in one command: "section.key" for a setting, "section."
// for a change of class; sections are named ignoring case.
using TAssignedSettings = std::set<std::string>;
std::string AssignedKey(const std::string& section, const std::string& fieldName = "") {
  return LowerCase(section + "." + fieldName);
}

// Applies one "Section.Key=Value", recording it in `assigned`; an error
// message, or empty on success.
std::string Apply(TCorvantaConfig& config, const std::string& assignment, std::istream& in,
                  TAssignedSettings& assigned) {
  const size_t equals = assignment.find('=');
  const size_t dot = assignment.find('.');
  if (equals == std::string::npos || dot == std::string::npos || dot > equals) {
    return "Expected SECTION.KEY=VALUE, got: " + assignment.substr(0, equals);
  }
  const std::string section = assignment.substr(0, dot);
  const std::string key = assignment.substr(dot + 1, equals - dot - 1);
  std::string value = assignment.substr(equals + 1);

  TFactoryObject* component = config.ComponentOf(section);
  if (!component) {
    std::string known;
    for (const std::string& name : TCorvantaConfig::Sections()) known += " " + name;
    return "Unknown section: " + section + " (sections:" + known + ")";
  }
  if (SameText(key, component->ClassType()->TypeName())) {
    // Naming the class in force keeps its settings, as the dialog does.
    if (component->TypeStr() == value) return "";
    if (!config.ReplaceComponent(section, value)) {
      return "Unknown type for " + section + ": " + value;
    }
    assigned.insert(AssignedKey(section));
    return "";
  }
  const TField* field = component->FieldsList().Field(key);
  if (!field)
    return "Unknown setting: " + section + "." + key + " (type " + component->TypeStr() + ")";
  if (field->IsCredential() && value == "-") std::getline(in, value);
  // A typing mistake is refused rather than quietly becoming the default.
  if (!field->IsValidText(value)) {
    // The value itself is not repeated: it may be an API key.
    return "Invalid value for " + section + "." + field->FieldName();
  }
  field->SetFromString(*component, value);
  assigned.insert(AssignedKey(section, field->FieldName()));
  return "";
}

// Whether the file holds a credential `name` in `section` that this user's
// key cannot open (stored by another user, say under sudo, or with a lost key).
bool HasUnreadableCredential(TSettingsStore& store, const std::string& section,
                             const std::string& name) {
  store.SetPath(section);
  return !UnprotectCredential(store.GetString(name, ""));
}

// Loading read an unreadable credential as empty, so writing would replace
// the stored key with an empty one; an error message unless every such key
// is being set anew (or its section changes class).
std::string CheckNoCredentialIsLost(const TCorvantaConfig& config, TSettingsStore& store,
                                    const TAssignedSettings& assigned) {
  for (const std::string& section : TCorvantaConfig::Sections()) {
    if (assigned.count(AssignedKey(section))) continue;
    for (const auto& field : config.ComponentOf(section)->FieldsList()) {
      if (!field->IsCredential() || assigned.count(AssignedKey(section, field->FieldName()))) {
        continue;
      }
      if (HasUnreadableCredential(store, section, field->FieldName())) {
        return section + "." + field->FieldName() +
               " was stored with another user's key and cannot be read here; run this as "
               "the user who stored it, or set it again with " +
               section + "." + field->FieldName() + "=-";
      }
    }
  }
  return "";
}

int Set(TCorvantaConfig& config, TSettingsStore& loadedFrom,
        const std::vector<std::string>& assignments, std::istream& in, std::ostream& out,
        std::ostream& err) {
  if (assignments.empty()) {
    err << "config set needs at least one SECTION.KEY=VALUE\n";
    return ExitConfigFailed;
  }
  TAssignedSettings assigned;
  for (const std::string& assignment : assignments) {
    if (std::string error = Apply(config, assignment, in, assigned); !error.empty()) {
      err << error << "\nNothing was written.\n";
      return ExitConfigFailed;
    }
  }
  if (std::string error = CheckNoCredentialIsLost(config, loadedFrom, assigned); !error.empty()) {
    err << error << "\nNothing was written.\n";
    return ExitConfigFailed;
  }
  config.WriteSettings();
  out << "Settings written.\n" << ApplyChangeHint << "\n";
  TValidationFailure failure;
  if (!config.Validate(&failure)) {
    err << "Note: the configuration does not validate yet: " << ValidationFailureText(failure)
        << "\n";
  }
  return ExitOK;
}

}  // namespace

int RunConfigCommand(const TCommandCall& call) {
  const std::vector<std::string>& arguments = call.Arguments;
  RegisterComponentClasses();
  TCorvantaConfig config;
  const std::string verb = arguments.empty() ? "" : arguments[0];
  try {
    const std::unique_ptr<TSettingsStore> store = config.GetSettingsStore();
    config.LoadSettings(*store);
    if (verb == "show" && arguments.size() == 1) return Show(config, call.Out);
    if (verb == "validate" && arguments.size() == 1) return Validate(config, call.Out, call.Err);
    if (verb == "set") {
      return Set(config, *store, {arguments.begin() + 1, arguments.end()}, call.In, call.Out,
                 call.Err);
    }
  } catch (const std::exception& e) {
    call.Err << e.what() << "\n";
    return ExitConfigFailed;
  }
  call.Err << call.Usage;
  return ExitUsage;
}

TCommand ConfigCommand() {
  return {"config", "show | validate | set SECTION.KEY=VALUE...", RunConfigCommand, ConfigHelp};
}

}  // namespace corvanta
