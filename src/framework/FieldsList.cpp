/*
 * Applies one operation to the settings of an object by walking its class's descriptors in list
 * order and handing the object to each one. The list holds no object state, so one list serves
 * each object of the class. Loading and writing skip descriptors excluded for the given action,
 * while resetting and copying take them all. Lookups by name go through FieldIndex.
 */
#include "framework/FieldsList.h"

#include "common/StrUtils.h"
#include "framework/BaseClass.h"
#include "runtime/Logging.h"

namespace corvanta {

const TField* TFieldsList::Field(const std::string& name) const {
  // The sign is tested before the cast, since -1 as size_t would index far past the end.
  const int index = FieldIndex(name);
  return index < 0 ? nullptr : FFields[static_cast<size_t>(index)].get();
}

int TFieldsList::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < FFields.size(); ++i) {
    if (SameText(FFields[i]->FieldName(), name)) return static_cast<int>(i);
  }
  return -1;
}

void TFieldsList::LoadSettingsFromSettingsStore(TBaseClass& object, const TSettingsStore& store,
                                                TSettingsAction action) const {
  for (const auto& field : FFields) {
    if (!field->Excluded(action)) field->LoadFromSettingsStore(object, store);
  }
}

void TFieldsList::WriteSettingsToSettingsStore(const TBaseClass& object, TSettingsStore& store,
                                               TSettingsAction action) const {
  for (const auto& field : FFields) {
    if (!field->Excluded(action)) field->SaveToSettingsStore(object, store);
  }
}

// Takes no action, so fields that loading or writing would exclude are reset too.
void TFieldsList::ResetToDefaults(TBaseClass& object) const {
  for (const auto& field : FFields) field->ResetToDefault(object);
}

std::vector<TValidationProblem> TFieldsList::ValidationProblems(const TBaseClass& object) const {
  std::vector<TValidationProblem> problems;
  for (const auto& field : FFields) {
    if (object.ClassType()->IgnoredSettingReason(field->FieldName())) continue;
    std::string problem = field->ValidationProblem(object);
    // An empty text means that the setting validates.
    if (!problem.empty()) problems.push_back({field->FieldName(), std::move(problem)});
  }
  return problems;
}

void TFieldsList::Copy(TBaseClass& destination, const TBaseClass& source) const {
  Assert(destination.ClassType() == source.ClassType(),
         "TFieldsList.Copy needs two objects of the same class");
  for (const auto& field : FFields) field->Copy(destination, source);
}

// A found field may also yield an empty string; only the debug line tells the two cases apart.
std::string TFieldsList::FieldValue(const TBaseClass& object, const std::string& name) const {
  if (const TField* field = Field(name)) return field->AsString(object);
  DebugMsg("Field not found: " + name);
  return "";
}

}  // namespace corvanta
