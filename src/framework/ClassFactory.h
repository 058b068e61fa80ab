// A registry of the classes that may fill one role (price source, battery
// controller, ...). It turns the type name stored in the settings file into a
// new object of the right class, falling back to the role's default class.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/StrUtils.h"
#include "framework/BaseClass.h"
#include "framework/SettingStores.h"
#include "runtime/Logging.h"

namespace corvanta {

// One entry of GetDescriptions: the class's description and the class.
struct TClassDescriptionEntry {
  std::string Text;
  TClassRef Class;
};

template <class T>
class TFactory {
 public:
  explicit TFactory(std::string factoryClassName)
      : FFactoryClassName(std::move(factoryClassName)) {}
  virtual ~TFactory() = default;

  const std::string& FactoryClassName() const { return FFactoryClassName; }
  const std::vector<TClassRef>& KnownClasses() const { return FKnownClasses; }

  // Appends the class (no duplicate check) and builds its field list.
  void RegisterClass(TClassRef classType) {
    Assert(classType->InheritsFrom(T::StaticClassType()),
           classType->ClassName() + " cannot be registered with " + FFactoryClassName);
    FKnownClasses.push_back(classType);
    TObjectUtils::RegisterClass(classType);
  }

  // The first class whose TypeStr equals `typeStr` exactly, else the default class.
  TClassRef ClassTypeForTypeStr(const std::string& typeStr) const {
    for (TClassRef classType : FKnownClasses) {
      if (classType->TypeStr() == typeStr) return classType;
    }
    return DefaultClassType();
  }

  TClassRef DefaultClassType() const {
    for (TClassRef classType : FKnownClasses) {
      if (classType->DefaultType()) return classType;
    }
    return nullptr;
  }

  // A new object with its defaults applied, or null (logged) when the role
  // has neither that class nor a default one.
  std::unique_ptr<T> CreateObject(const std::string& typeStr) const {
    auto object = CreateObjectOfClass(ClassTypeForTypeStr(typeStr));
    if (!object) {
      DebugMsg("Failed to create object: \"" + typeStr + "\" in " + FFactoryClassName);
    }
    return object;
  }

  // The class named by the key typePrefix + "Type" in the store's current
  // path, loaded from that path.
  std::unique_ptr<T> CreateObject(TSettingsStore& store, const std::string& typePrefix) const {
    const std::string typeName = typePrefix + T::StaticClassType()->TypeName();
    auto object = CreateObject(store.GetString(typeName, ""));
    if (object) object->LoadSettings(store, saLoadOrSave);
    return object;
  }

  // As CreateObject(store, "") at `subPath`, on a clone: the caller's store
  // is never changed.
  std::unique_ptr<T> CreateObjectFromSubPath(const TSettingsStore& store,
                                             const std::string& subPath) const {
    auto clone = store.Clone();
    clone->ChangePath(subPath);
    return CreateObject(*clone, "");
  }

  // Each class's description with the class, in registration order or sorted
  // by text without regard to case.
  std::vector<TClassDescriptionEntry> GetDescriptions(bool sorted) const {
    std::vector<TClassDescriptionEntry> entries;
    for (TClassRef classType : FKnownClasses) {
      entries.push_back({classType->TypeDescription(), classType});
    }
    if (sorted) {
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return LowerCase(a.Text) < LowerCase(b.Text);
      });
    }
    return entries;
  }

  // A new object of `classType` with its defaults applied; null for null.
  std::unique_ptr<T> CreateObjectOfClass(TClassRef classType) const {
    if (!classType) return nullptr;
    Assert(classType->InheritsFrom(T::StaticClassType()),
           classType->ClassName() + " is not a class of " + FFactoryClassName);
    std::unique_ptr<TBaseClass> created = classType->Create();
    auto* object = dynamic_cast<T*>(created.get());
    Assert(object != nullptr, classType->ClassName() + " made an object of another role");
    created.release();
    std::unique_ptr<T> result(object);
    result->ResetToDefaults();
    return result;
  }

 private:
  std::string FFactoryClassName;
  std::vector<TClassRef> FKnownClasses;
};

}  // namespace corvanta
