/*
 * Turns declared members and their marks into the settings that a component loads, writes, copies,
 * resets and validates. A class object answers class operations by walking from itself towards the
 * root until some class gives an override. The marks only take effect when a class is registered:
 * its members become descriptors in a list, cached per class under one lock. Components then reach
 * that list through their ClassType, so a class must be registered, itself or through a
 * descendant, before its settings are used.
 */
#include "framework/BaseClass.h"

#include <map>
#include <mutex>

#include "common/EnumUtils.h"
#include "common/StrUtils.h"

namespace corvanta {

// --- TMemberMarks -------------------------------------------------------------

TMemberMarks& TMemberMarks::DecimalPlaces(int places) {
  FDetails.DecimalPlaces = places;
  return *this;
}

TMemberMarks& TMemberMarks::Required(std::string prompt) {
  FDetails.Required = true;
  FDetails.RequiredPrompt = std::move(prompt);
  return *this;
}

TMemberMarks& TMemberMarks::StoreOff() {
  FFlags.Include(afStoreOff);
  return *this;
}

TMemberMarks& TMemberMarks::NoStore() {
  FFlags.Include(afNoStore);
  return *this;
}

TMemberMarks& TMemberMarks::ExportOff() {
  FFlags.Include(afExportOff);
  return *this;
}

TMemberMarks& TMemberMarks::NoExport() {
  FFlags.Include(afNoExport);
  return *this;
}

TMemberMarks& TMemberMarks::SaveOff() {
  FFlags.Include(afSaveOff);
  return *this;
}

TMemberMarks& TMemberMarks::NoSave() {
  FFlags.Include(afNoSave);
  return *this;
}

TMemberMarks& TMemberMarks::Credential() {
  FDetails.Credential = true;
  return *this;
}

// Resets the exclusive flag as well, so the last lower bound in a chain wins: Above(0).AtLeast(0)
// ends with 0 included.
TMemberMarks& TMemberMarks::AtLeast(double minimum) {
  FDetails.Minimum = minimum;
  FDetails.MinimumExcluded = false;
  return *this;
}

TMemberMarks& TMemberMarks::Above(double minimum) {
  FDetails.Minimum = minimum;
  FDetails.MinimumExcluded = true;
  return *this;
}

TMemberMarks& TMemberMarks::AtMost(double maximum) {
  FDetails.Maximum = maximum;
  return *this;
}

TMemberMarks& TMemberMarks::Range(double minimum, double maximum) {
  return AtLeast(minimum).AtMost(maximum);
}

TMemberMarks& TMemberMarks::Unit(std::string unit) {
  FDetails.Unit = std::move(unit);
  return *this;
}

TMemberMarks& TMemberMarks::Caption(std::string caption) {
  FDetails.Caption = std::move(caption);
  return *this;
}

TMemberMarks& TMemberMarks::Help(std::string help) {
  FDetails.Help = std::move(help);
  return *this;
}

TMemberMarks& TMemberMarks::Check(std::function<std::string(const std::string& text)> check) {
  FDetails.Check = std::move(check);
  return *this;
}

// --- TClass -------------------------------------------------------------------

TClass::TClass(std::string_view className, TClassRef parent, TConstructor constructor)
    : FClassName(className), FParent(parent), FConstructor(constructor) {}

// A class counts as its own descendant, which lets a factory register its role class itself. A
// null ancestor gives false.
bool TClass::InheritsFrom(TClassRef ancestor) const {
  for (TClassRef c = this; c; c = c->FParent) {
    if (c == ancestor) return true;
  }
  return false;
}

std::string TClass::TypeStr() const {
  for (TClassRef c = this; c; c = c->FParent) {
    if (c->FTypeStr) return *c->FTypeStr;
  }
  // Without an override in the chain, the name comes from this class, not from an ancestor, minus
  // its first character: "TFactoryObject" gives "FactoryObject".
  return FClassName.substr(1);
}

std::string TClass::TypeDescription() const {
  for (TClassRef c = this; c; c = c->FParent) {
    if (c->FTypeDescription) return *c->FTypeDescription;
  }
  return InsertSpacesBeforeCapitals(TypeStr());
}

std::string TClass::TypeDescriptionPlural() const { return TypeDescription() + "s"; }

bool TClass::DefaultType() const {
  for (TClassRef c = this; c; c = c->FParent) {
    // The optional keeps an explicit false apart from no override: a descendant of a default class
    // is a default too unless it declares DefaultType(false).
    if (c->FDefaultType) return *c->FDefaultType;
  }
  return false;
}

std::string TClass::TypeName() const {
  for (TClassRef c = this; c; c = c->FParent) {
    if (c->FTypeName) return *c->FTypeName;
  }
  return "Type";
}

const TFieldsList& TClass::FieldsList() const { return TObjectUtils::FieldListForClassType(this); }

// The search starts at this class, so its own reason wins over one an ancestor gives for the same
// setting.
std::optional<std::string> TClass::IgnoredSettingReason(const std::string& fieldName) const {
  for (TClassRef c = this; c; c = c->FParent) {
    for (const auto& [name, reason] : c->FIgnoredSettings) {
      if (SameText(name, fieldName)) return reason;
    }
  }
  return std::nullopt;
}

std::unique_ptr<TBaseClass> TClass::Create() const {
  Assert(FConstructor != nullptr, "Cannot create an object of the abstract class " + FClassName);
  auto object = FConstructor();
  // ClassType picks both the field list and the type name that gets written, so a mismatch would
  // handle the object under another class's settings.
  Assert(object->ClassType() == this,
         "The constructor of " + FClassName + " made an object of another class");
  return object;
}

// --- TObjectUtils -------------------------------------------------------------

namespace {

// Entries are added once and never replaced or erased, which keeps references to the lists valid
// after the lock is released.
struct TFieldsListCache {
  std::mutex Lock;
  std::map<TClassRef, std::shared_ptr<const TFieldsList>> Lists;
};

// Built on first use, so registration during static initialisation in another source file finds it
// ready.
TFieldsListCache& Cache() {
  static TFieldsListCache cache;
  return cache;
}

}  // namespace

// Parent's settings first, then the class's own declarations in order.
// Called with the cache locked.
std::shared_ptr<const TFieldsList> TObjectUtils::BuildFieldsList(TClassRef classType) {
  auto& lists = Cache().Lists;
  if (auto cached = lists.find(classType); cached != lists.end()) return cached->second;

  auto list = std::make_shared<TFieldsList>();
  // A class marked NoStore still gets an empty list in the cache and so counts as registered. Its
  // descendants start from that empty list and add their own members.
  if (!classType->FNoStore) {
    // Recurses directly instead of through RegisterClass, because the mutex is already held and is
    // not recursive. This also caches every ancestor that was not yet built.
    if (classType->FParent) *list = *BuildFieldsList(classType->FParent);
    TAttributeFlags classFlags;
    for (const TMemberMarks& member : classType->FMembers) {
      // These three marks carry on to later members, the others hold for one member only. With A,
      // B and C declared in order, ExportOff on B excludes B and C from export, while NoExport on
      // B excludes just B. The accumulated flags start empty for each class, so they never reach a
      // descendant's members.
      for (TAttributeFlag sticky : {afStoreOff, afExportOff, afSaveOff}) {
        if (member.FFlags.Contains(sticky)) classFlags.Include(sticky);
      }
      const TAttributeFlags flags =
          TAttributeFlags::FromBits(classFlags.Bits() | member.FFlags.Bits());
      // Tested before the descriptor maker, so a member of an unhandled type may be declared as
      // long as it is not a setting. A read-only member has already passed on its sticky marks by
      // now.
      if (flags.Contains(afStoreOff) || flags.Contains(afNoStore) || member.FReadOnly) continue;
      if (!member.FMakeField) {
        throw Exception("Unhandled Field Type for " + member.FDetails.Name);
      }
      TFieldDetails details = member.FDetails;
      details.ExcludeFromExport = flags.Contains(afExportOff) || flags.Contains(afNoExport);
      details.ExcludeFromSave = flags.Contains(afSaveOff) || flags.Contains(afNoSave);
      std::shared_ptr<TField> field = member.FMakeField();
      field->SetDetails(details);
      list->Add(std::move(field));
    }
  }
  // Stored last, so an exception above leaves this class unregistered, though ancestors already
  // built stay cached.
  lists[classType] = list;
  return list;
}

void TObjectUtils::RegisterClass(TClassRef classType) {
  std::lock_guard lock(Cache().Lock);
  BuildFieldsList(classType);
}

bool TObjectUtils::IsRegistered(TClassRef classType) {
  std::lock_guard lock(Cache().Lock);
  return Cache().Lists.count(classType) != 0;
}

const TFieldsList& TObjectUtils::FieldListForClassType(TClassRef classType) {
  std::lock_guard lock(Cache().Lock);
  auto found = Cache().Lists.find(classType);
  Assert(found != Cache().Lists.end(),
         "Didn't get FieldsList for ClassType: " + classType->ClassName());
  return *found->second;
}

// --- TBaseClass ---------------------------------------------------------------

TClassRef TBaseClass::StaticClassType() {
  // The null parent ends every walk up the chain, and the null constructor makes this class
  // abstract.
  static const TClass classObject("TBaseClass", nullptr, nullptr);
  return &classObject;
}

void TBaseClass::Assign(const TBaseClass& from) {
  // One field list is applied to both objects, so its descriptors must fit both.
  Assert(from.ClassType() == ClassType(),
         "Assign needs an object of the same class: " + from.ClassType()->ClassName() + " to " +
             ClassType()->ClassName());
  FieldsList().Copy(*this, from);
}

bool TBaseClass::MatchesFilter(const std::string& searchText) const {
  // The match is case-sensitive. With the default empty Desc, only an empty search text matches.
  return searchText.empty() || Desc().find(searchText) != std::string::npos;
}

std::vector<TValidationProblem> TBaseClass::ValidationProblems() const {
  return FieldsList().ValidationProblems(*this);
}

std::optional<TValidationProblem> TBaseClass::ValidationProblem() const {
  // Goes through the virtual method, so problems added by an override are seen here too.
  std::vector<TValidationProblem> problems = ValidationProblems();
  if (problems.empty()) return std::nullopt;
  return std::move(problems.front());
}

// --- TFactoryObject -----------------------------------------------------------

CORVANTA_DEFINE_CLASS(TFactoryObject)

void TFactoryObject::LoadSettings(TSettingsStore& store, TSettingsAction action) {
  // The destructor clears the flag even when loading throws. It stays set through
  // InternalLoadSettings, which runs second so that it can use the loaded values.
  struct TLoadingFlag {
    bool& Flag;
    explicit TLoadingFlag(bool& flag) : Flag(flag) { Flag = true; }
    ~TLoadingFlag() { Flag = false; }
  } loading(FLoadingSettings);
  FieldsList().LoadSettingsFromSettingsStore(*this, store, action);
  InternalLoadSettings(store);
}

void TFactoryObject::WriteSettingsWithoutType(TSettingsStore& store, TSettingsAction action) {
  FieldsList().WriteSettingsToSettingsStore(*this, store, action);
  InternalWriteSettings(store);
}

void TFactoryObject::WriteSettings(TSettingsStore& store, const std::string& typePrefix,
                                   TSettingsAction action) {
  // With the prefix "Battery" and the default TypeName the key is "BatteryType", the form in which
  // a factory's CreateObject looks it up.
  store.SetString(typePrefix + ClassType()->TypeName(), TypeStr());
  WriteSettingsWithoutType(store, action);
}

void TFactoryObject::WriteSettingsToSubPath(TSettingsStore& store, const std::string& subPath,
                                            TSettingsAction action) {
  // Takes the path before it changes and puts it back on every exit, including an exception.
  struct TPathRestorer {
    TSettingsStore& Store;
    std::string Path;
    ~TPathRestorer() { Store.SetPath(Path); }
  } restorer{store, store.Path()};
  // Deleting comes before ChangePath because both take the sub-path from the caller's position. It
  // also clears keys left by a component of another class.
  store.DeletePath(subPath);
  store.ChangePath(subPath);
  WriteSettings(store, "", action);
}

void TFactoryObject::ResetToDefaults() { FieldsList().ResetToDefaults(*this); }

void TFactoryObject::InternalWriteSettings(TSettingsStore& store) {
  store.SetString(ClassType()->TypeName(), TypeStr());
}

}  // namespace corvanta
