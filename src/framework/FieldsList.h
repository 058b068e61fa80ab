// A class's field list: its descriptors in declaration order (an ancestor's
// first), with what is done to all the settings of an object at once
// (loading, writing, resetting, copying, validating), and the process-wide
// cache of the lists, built once per class when it is registered.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/Fields.h"

namespace corvanta {

// A setting that does not validate and the prompt that says why; a check
// that belongs to no one setting has no field name.
struct TValidationProblem {
  std::string FieldName;
  std::string Message;
};

class TFieldsList {
 public:
  size_t Count() const { return FFields.size(); }
  const TField& operator[](size_t index) const { return *FFields[index]; }
  auto begin() const { return FFields.begin(); }
  auto end() const { return FFields.end(); }
  void Add(std::shared_ptr<const TField> field) { FFields.push_back(std::move(field)); }

  // The first descriptor whose name equals `name` ignoring case, or null.
  const TField* Field(const std::string& name) const;
  int FieldIndex(const std::string& name) const;
  void LoadSettingsFromSettingsStore(TBaseClass& object, const TSettingsStore& store,
                                     TSettingsAction action) const;
  void WriteSettingsToSettingsStore(const TBaseClass& object, TSettingsStore& store,
                                    TSettingsAction action) const;
  void ResetToDefaults(TBaseClass& object) const;
  // Every setting that does not validate (TField::ValidationProblem), in
  // order; settings that the object's class ignores are left out.
  std::vector<TValidationProblem> ValidationProblems(const TBaseClass& object) const;
  // Both objects must be of the same class.
  void Copy(TBaseClass& destination, const TBaseClass& source) const;
  // AsString of the named field; empty, with a debug line, if there is none.
  std::string FieldValue(const TBaseClass& object, const std::string& name) const;

 private:
  // Descriptors are shared with the lists of subclasses, which start with them.
  std::vector<std::shared_ptr<const TField>> FFields;
};

struct TObjectUtils {
  // Builds and caches the class's field list (and its ancestors') if needed.
  // A declaration of a type without a descriptor kind raises
  // "Unhandled Field Type for <name>".
  static void RegisterClass(TClassRef classType);
  static bool IsRegistered(TClassRef classType);
  // The cached list; EAssertionFailed "Didn't get FieldsList for ClassType: "
  // + name for a class that was never registered.
  static const TFieldsList& FieldListForClassType(TClassRef classType);

 private:
  static std::shared_ptr<const TFieldsList> BuildFieldsList(TClassRef classType);
};

}  // namespace corvanta
