// Component classes and their class objects.
//
// Every configurable component descends from TFactoryObject. Each component
// class has one class object (TClass): its name, its parent's class object,
// the class operations (TypeStr, TypeDescription, DefaultType, TypeName, ...),
// a virtual constructor and the declarations of its own settings. A class
// reference (TClassRef) is a pointer to that object.
//
// Declaring a class takes two steps. In the header, inside the public part:
//
//   class TAmberPriceDataSource : public THTTPGridPriceDataSource {
//    public:
//     CORVANTA_CLASS(TAmberPriceDataSource, THTTPGridPriceDataSource)
//     static void DescribeClass(TClassDescription<TAmberPriceDataSource>& c);
//     ...
//   };
//
// and in the .cpp file:
//
//   CORVANTA_DEFINE_CLASS(TAmberPriceDataSource)
//
//   void TAmberPriceDataSource::DescribeClass(TClassDescription<TAmberPriceDataSource>& c) {
//     c.TypeStr("Amber").DefaultType(true);
//     c.Property("APIKey", &T::APIKey, &T::SetAPIKey).Required().Credential();
//     c.Property("SiteID", &T::SiteID, &T::SetSiteID).Required();
//   }
//
// DescribeClass is optional: a class without class overrides or settings of
// its own leaves it out. Settings are declared in order; the parent's come
// first. Marks: Default, DecimalPlaces, Required (with an optional prompt),
// Range (and AtLeast, Above, AtMost), Unit, Caption, Help,
// StoreOff (this and every later member of the class are not settings),
// NoStore (this member is not a setting; on the class: no settings at all),
// Credential (an API key). A read-only property is never a setting, but its
// marks still apply.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/FormatSettings.h"
#include "framework/FieldsList.h"
#include "framework/SettingStores.h"

namespace corvanta {

class TBaseClass;

// A component's event: raised with the component as sender; empty when unassigned.
using TNotifyEvent = std::function<void(TBaseClass& sender)>;

// The marks and the descriptor maker of one declared member.
class TMemberMarks {
 public:
  template <class V>
  TMemberMarks& Default(const V& value);
  TMemberMarks& DecimalPlaces(int places);
  TMemberMarks& Required(std::string prompt = "");
  TMemberMarks& StoreOff();
  TMemberMarks& NoStore();
  TMemberMarks& ExportOff();
  TMemberMarks& NoExport();
  TMemberMarks& SaveOff();
  TMemberMarks& NoSave();
  TMemberMarks& Credential();
  // Bounds of a number setting, checked when it is validated: at least,
  // greater than, at most, and both ends inclusive.
  TMemberMarks& AtLeast(double minimum);
  TMemberMarks& Above(double minimum);
  TMemberMarks& AtMost(double maximum);
  TMemberMarks& Range(double minimum, double maximum);
  // What the value is counted in: in the frame, the prompts and --help.
  TMemberMarks& Unit(std::string unit);
  // The label of the setting's control, when not its human-readable name.
  TMemberMarks& Caption(std::string caption);
  // What the setting means, for --help.
  TMemberMarks& Help(std::string help);
  // A check of the value's text form: returns the prompt when it refuses
  // the text, empty when it passes.
  TMemberMarks& Check(std::function<std::string(const std::string& text)> check);

 private:
  friend class TClass;
  friend struct TObjectUtils;
  template <class T>
  friend class TClassDescription;

  TFieldDetails FDetails;
  TAttributeFlags FFlags;
  bool FReadOnly = false;
  std::string FTypeName;
  // Makes the descriptor; null for a type without a descriptor kind.
  std::function<std::unique_ptr<TField>()> FMakeField;
};

class TClass {
 public:
  using TConstructor = std::unique_ptr<TBaseClass> (*)();

  TClass(std::string_view className, TClassRef parent, TConstructor constructor);
  TClass(const TClass&) = delete;
  TClass& operator=(const TClass&) = delete;

  const std::string& ClassName() const { return FClassName; }
  TClassRef ClassParent() const { return FParent; }
  bool InheritsFrom(TClassRef ancestor) const;
  bool IsAbstract() const { return FConstructor == nullptr; }

  // The class operations; an override given by a class holds for its
  // descendants too, unless they override it again.
  std::string TypeStr() const;
  std::string TypeDescription() const;
  std::string TypeDescriptionPlural() const;
  bool DefaultType() const;
  std::string TypeName() const;
  const TFieldsList& FieldsList() const;
  // Why this class does not use the setting `fieldName` that an ancestor
  // declares (for example a value it reads from the device instead); nullopt
  // when it uses it. An ignored setting is not validated.
  std::optional<std::string> IgnoredSettingReason(const std::string& fieldName) const;

  // The virtual constructor: a new object with no settings applied.
  std::unique_ptr<TBaseClass> Create() const;

  // Used by TClassDescription while the class object is set up.
  void OverrideTypeStr(std::string value) { FTypeStr = std::move(value); }
  void OverrideTypeDescription(std::string value) { FTypeDescription = std::move(value); }
  void OverrideDefaultType(bool value) { FDefaultType = value; }
  void OverrideTypeName(std::string value) { FTypeName = std::move(value); }
  void SetNoStore() { FNoStore = true; }
  void IgnoreSetting(std::string fieldName, std::string reason) {
    FIgnoredSettings.emplace_back(std::move(fieldName), std::move(reason));
  }
  TMemberMarks& AddMember() { return FMembers.emplace_back(); }

 private:
  friend struct TObjectUtils;

  std::string FClassName;
  TClassRef FParent;
  TConstructor FConstructor;
  std::optional<std::string> FTypeStr;
  std::optional<std::string> FTypeDescription;
  std::optional<bool> FDefaultType;
  std::optional<std::string> FTypeName;
  bool FNoStore = false;
  // Inherited settings this class does not use, with the reason.
  std::vector<std::pair<std::string, std::string>> FIgnoredSettings;
  // deque: marks are chained on a member after it was added.
  std::deque<TMemberMarks> FMembers;
};

// Inside the public part of a component class: its class object and ClassType.
#define CORVANTA_CLASS(Self, Parent)              \
  using T = Self;                                 \
  using TInherited = Parent;                      \
  static ::corvanta::TClassRef StaticClassType(); \
  ::corvanta::TClassRef ClassType() const override { return StaticClassType(); }

// In the class's .cpp file (inside namespace corvanta).
#define CORVANTA_DEFINE_CLASS(Self)                                                      \
  ::corvanta::TClassRef Self::StaticClassType() {                                        \
    static const ::corvanta::TClass& classObject =                                       \
        ::corvanta::detail::MakeClass<Self>(#Self, Self::TInherited::StaticClassType()); \
    return &classObject;                                                                 \
  }

// The root of every component class.
class TBaseClass {
 public:
  virtual ~TBaseClass() = default;

  static TClassRef StaticClassType();
  virtual TClassRef ClassType() const { return StaticClassType(); }

  const TFieldsList& FieldsList() const { return ClassType()->FieldsList(); }
  std::string TypeStr() const { return ClassType()->TypeStr(); }
  std::string TypeDescription() const { return ClassType()->TypeDescription(); }

  virtual std::string Desc() const { return ""; }
  // Copies every setting from `from`, which must be of exactly this class.
  virtual void Assign(const TBaseClass& from);
  virtual bool MatchesFilter(const std::string& searchText) const;
  // Every setting that does not validate, with its prompt, in field order.
  virtual std::vector<TValidationProblem> ValidationProblems() const;
  // The first of ValidationProblems; nothing when every setting validates.
  std::optional<TValidationProblem> ValidationProblem() const;

  // Runs after the whole constructor chain (the virtual constructor calls it).
  virtual void AfterConstruction() {}
};

// The life cycle every component shares: created by type name, reset to its
// defaults, loaded from a section of the settings, validated, written back.
class TFactoryObject : public TBaseClass {
 public:
  CORVANTA_CLASS(TFactoryObject, TBaseClass)

  bool ConstructionComplete() const { return FConstructionComplete; }
  bool LoadingSettings() const { return FLoadingSettings; }

  // Loads every setting from the store's current path, then InternalLoadSettings.
  void LoadSettings(TSettingsStore& store, TSettingsAction action = saLoadOrSave);
  void WriteSettingsWithoutType(TSettingsStore& store, TSettingsAction action = saLoadOrSave);
  // The type key (with `typePrefix`) first, then the settings.
  void WriteSettings(TSettingsStore& store, const std::string& typePrefix,
                     TSettingsAction action = saLoadOrSave);
  // Erases the section of `subPath` and writes the type and settings afresh there.
  void WriteSettingsToSubPath(TSettingsStore& store, const std::string& subPath,
                              TSettingsAction action = saLoadOrSave);
  virtual void ResetToDefaults();
  void AfterConstruction() override { FConstructionComplete = true; }

  // Stops every thread the component runs and waits until each has left it,
  // however long its current work takes. The owner calls it before
  // destroying the component, so that no thread runs into a half-destroyed
  // object; a component whose destructor still finds its thread running
  // reports a critical error. Nothing here. Main thread; a second call does
  // nothing more.
  virtual void StopThreads() {}

 protected:
  // Applies loaded settings to inner objects.
  virtual void InternalLoadSettings(TSettingsStore&) {}
  // Writes the type key into the store's current path.
  virtual void InternalWriteSettings(TSettingsStore& store);

 private:
  bool FConstructionComplete = false;
  bool FLoadingSettings = false;
};

// ---------------------------------------------------------------------------
// Declaring classes.

// What a class's DescribeClass uses to override class operations and declare
// its settings. `T` is the class being described.
template <class T>
class TClassDescription {
 public:
  explicit TClassDescription(TClass& classObject) : FClass(classObject) {}

  TClassDescription& TypeStr(std::string value) {
    FClass.OverrideTypeStr(std::move(value));
    return *this;
  }
  TClassDescription& TypeDescription(std::string value) {
    FClass.OverrideTypeDescription(std::move(value));
    return *this;
  }
  TClassDescription& DefaultType(bool value) {
    FClass.OverrideDefaultType(value);
    return *this;
  }
  TClassDescription& TypeName(std::string value) {
    FClass.OverrideTypeName(std::move(value));
    return *this;
  }
  // Neither this class nor its ancestors contribute settings.
  TClassDescription& NoStore() {
    FClass.SetNoStore();
    return *this;
  }
  // An ancestor's setting that this class does not use, and why; it is not
  // validated, and the config command refuses to set it.
  TClassDescription& Ignores(std::string fieldName, std::string reason) {
    FClass.IgnoreSetting(std::move(fieldName), std::move(reason));
    return *this;
  }

  // A read-write property: reads call `getter`, writes call `setter`.
  template <class Getter, class Setter>
  TMemberMarks& Property(std::string name, Getter getter, Setter setter) {
    using V = std::decay_t<std::invoke_result_t<Getter, const T&>>;
    std::function<V(const T&)> get = [getter](const T& object) {
      return std::invoke(getter, object);
    };
    std::function<void(T&, V)> set = [setter](T& object, V value) {
      std::invoke(setter, object, std::move(value));
    };
    return Declare<V>(std::move(name), std::move(get), std::move(set));
  }

  // A read-only property: never a setting, but its marks apply (StoreOff).
  template <class Getter>
  TMemberMarks& Property(std::string name, Getter getter) {
    using V = std::decay_t<std::invoke_result_t<Getter, const T&>>;
    std::function<V(const T&)> get = [getter](const T& object) {
      return std::invoke(getter, object);
    };
    TMemberMarks& marks = Declare<V>(std::move(name), std::move(get), nullptr);
    marks.FReadOnly = true;
    return marks;
  }

  // A public data member, read and written directly.
  template <class M>
  TMemberMarks& Member(std::string name, M T::*member) {
    TMemberMarks& marks = FClass.AddMember();
    marks.FDetails.Name = std::move(name);
    marks.FDetails.IsDescription = marks.FDetails.Name == "Description";
    marks.FTypeName = typeid(M).name();
    marks.FMakeField = FieldMaker<M>(
        [member]<class V>() { return std::make_unique<TDirectFieldStorage<T, V, M>>(member); });
    return marks;
  }

 private:
  template <class V>
  TMemberMarks& Declare(std::string name, std::function<V(const T&)> get,
                        std::function<void(T&, V)> set) {
    TMemberMarks& marks = FClass.AddMember();
    marks.FDetails.Name = std::move(name);
    marks.FTypeName = typeid(V).name();
    marks.FMakeField = FieldMaker<V>([get, set]<class S>() {
      std::function<S(const T&)> getAs = [get](const T& object) {
        return static_cast<S>(get(object));
      };
      std::function<void(T&, S)> setAs = [set](T& object, S value) {
        set(object, static_cast<V>(value));
      };
      return std::make_unique<TPropertyFieldStorage<T, S>>(std::move(getAs), std::move(setAs));
    });
    return marks;
  }

  // The descriptor kind for a member of type M; `makeStorage<S>()` builds the
  // storage for the descriptor's value type S. Null for an unhandled type.
  template <class M, class MakeStorage>
  static std::function<std::unique_ptr<TField>()> FieldMaker(MakeStorage makeStorage) {
    auto make = [makeStorage]<class Field, class S>(auto... extra) {
      return [makeStorage, extra...]() -> std::unique_ptr<TField> {
        return std::make_unique<Field>(makeStorage.template operator()<S>(), extra...);
      };
    };
    if constexpr (std::is_same_v<M, bool>) {
      return make.template operator()<TBooleanField, bool>();
    } else if constexpr (std::is_enum_v<M> && sizeof(M) == 1) {
      return make.template operator()<TByteField, uint8_t>(&EnumNamesOf(M{}));
    } else if constexpr (std::is_same_v<M, uint8_t>) {
      return make.template operator()<TByteField, uint8_t>(static_cast<const TEnumNames*>(nullptr));
    } else if constexpr (std::is_same_v<M, int32_t>) {
      return make.template operator()<TIntegerField, int32_t>();
    } else if constexpr (std::is_same_v<M, uint16_t>) {
      return make.template operator()<TWordField, uint16_t>();
    } else if constexpr (std::is_same_v<M, uint32_t>) {
      return make.template operator()<TCardinalField, uint32_t>();
    } else if constexpr (std::is_same_v<M, int64_t>) {
      return make.template operator()<TInt64Field, int64_t>();
    } else if constexpr (std::is_same_v<M, float>) {
      return make.template operator()<TSingleField, float>();
    } else if constexpr (std::is_same_v<M, double>) {
      return make.template operator()<TDoubleField, double>();
    } else if constexpr (std::is_same_v<M, long double>) {
      return make.template operator()<TExtendedField, long double>();
    } else if constexpr (std::is_same_v<M, std::string>) {
      return make.template operator()<TStringField, std::string>();
    } else if constexpr (IsEnumSet<M>::value) {
      return make.template operator()<TSetField<typename IsEnumSet<M>::Enum>, M>();
    } else {
      return nullptr;
    }
  }

  template <class M>
  struct IsEnumSet : std::false_type {};
  template <class E>
  struct IsEnumSet<TEnumSet<E>> : std::true_type {
    using Enum = E;
  };

  TClass& FClass;
};

namespace detail {

template <class T, class = void>
struct HasOwnDescription : std::false_type {};
// Only a DescribeClass that takes this very class's description counts; one
// inherited from the parent takes the parent's.
template <class T>
struct HasOwnDescription<
    T, std::void_t<decltype(T::DescribeClass(std::declval<TClassDescription<T>&>()))>>
    : std::true_type {};

template <class T>
std::unique_ptr<TBaseClass> Construct() {
  auto object = std::make_unique<T>();
  object->AfterConstruction();
  return object;
}

// Null for a class that cannot be made (abstract): Construct<T> must not
// even be instantiated for it.
template <class T>
constexpr TClass::TConstructor ConstructorOf() {
  if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>) {
    return &Construct<T>;
  } else {
    return nullptr;
  }
}

template <class T>
const TClass& MakeClass(std::string_view className, TClassRef parent) {
  static TClass classObject(className, parent, ConstructorOf<T>());
  if constexpr (HasOwnDescription<T>::value) {
    static const bool described = [] {
      TClassDescription<T> description(classObject);
      T::DescribeClass(description);
      return true;
    }();
    (void)described;
  }
  return classObject;
}

}  // namespace detail

// ---------------------------------------------------------------------------

template <class V>
TMemberMarks& TMemberMarks::Default(const V& value) {
  if constexpr (std::is_same_v<V, bool>) {
    FDetails.DefaultText = value ? "TRUE" : "FALSE";
  } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
    FDetails.DefaultText = std::to_string(static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    FDetails.DefaultText = FloatToStr(static_cast<double>(value), TFormatSettings::Invariant());
  } else {
    FDetails.DefaultText = std::string(value);
  }
  return *this;
}

}  // namespace corvanta
