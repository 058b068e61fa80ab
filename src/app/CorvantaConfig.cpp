/*
 * Turns the sections of a settings store into six live components and back again. Loading creates
 * one component per section through its role's factory, then compares the stored text with what
 * the component took and keeps the differences as warnings, type problems and unreadable
 * credentials, which validation draws on later. The classes have to be registered before a load,
 * and a load leaves the components unconnected until ConnectComponents hands out the borrowed
 * pointers. Teardown and replacement follow one rule: threads stop and borrowers let go before a
 * borrowed object is destroyed.
 */
#include "app/CorvantaConfig.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "battery/SigenergyBatteryController.h"
#include "battery/SungrowBatteryController.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "estimation/ManualUsageEstimator.h"
#include "estimation/NullPowerEstimator.h"
#include "estimation/SolcastPowerEstimator.h"
#include "framework/CredentialProtection.h"
#include "framework/IniFileSettingsStore.h"
#include "management/StandardBatteryManager.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/LocalVoltsPriceDataSource.h"
#include "publisher/MQTTPublisher.h"
#include "publisher/NullPublisher.h"

namespace corvanta {

// Later calls do nothing, and a call made while the first is still running waits for it. Should a
// registration throw, the flag stays unset and the next call starts again from the top.
void RegisterComponentClasses() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterGridPriceDataSourceClass(TAmberPriceDataSource::StaticClassType());
    RegisterBatteryManagerClass(TStandardBatteryManager::StaticClassType());
    // The per-array estimator is never made by a factory, but the Solcast
    // component forwards its settings through that class's field list.
    TObjectUtils::RegisterClass(TSolcastBasePowerEstimator::StaticClassType());
    RegisterGenerationEstimatorClass(TSolcastPowerEstimator::StaticClassType());
    RegisterUsageEstimatorClass(TManualUsageEstimator::StaticClassType());
    RegisterMainsBatteryControllerClass(TSigenergyBatteryController::StaticClassType());
    RegisterGridPriceDataSourceClass(TLocalVoltsPriceDataSource::StaticClassType());
    RegisterMainsBatteryControllerClass(TSungrowBatteryController::StaticClassType());
    // The null estimator stands in for either estimator, so the same class is registered with both
    // roles, here and on the next line.
    RegisterGenerationEstimatorClass(TNullPowerEstimator::StaticClassType());
    RegisterUsageEstimatorClass(TNullPowerEstimator::StaticClassType());
    RegisterPublisherClass(TNullPublisher::StaticClassType());
    RegisterPublisherClass(TMQTTPublisher::StaticClassType());
  });
}

// The store is a temporary that lives until the end of this statement, which covers the whole
// load.
void TCorvantaConfig::LoadSettings() { LoadSettings(*GetSettingsStore()); }

// The old components go first, so there is no moment with two sets alive, and an exception from a
// factory leaves the later slots null. DestroyComponents also clears FConnected, so a caller that
// wants the components wired has to call ConnectComponents after each load.
void TCorvantaConfig::LoadSettings(const TSettingsStore& store) {
  DestroyComponents();
  FLoadWarnings.clear();
  FTypeProblems.clear();
  FUnreadableCredentials.clear();
  // Parse warnings exist only for an ini file; another kind of store simply adds none.
  if (const auto* file = dynamic_cast<const TIniFileSettingsStore*>(&store)) {
    const std::string fileName = file->FileName().empty() ? SettingsFileName : file->FileName();
    for (const std::string& warning : file->ParseWarnings()) {
      FLoadWarnings.push_back(fileName + " " + warning);
    }
  }
  // Generic because each slot and factory has its own component type. The slot is dereferenced
  // straight after creation, so a factory has to deliver an object even when the section is
  // missing or names an unknown class.
  const auto load = [&](auto& slot, const auto& factory, const char* section) {
    slot = factory.CreateObjectFromSubPath(store, section);
    CheckLoaded(store, section, factory.KnownClasses(), *slot);
  };
  load(FBatteryManager, BatteryManagerFactory(), csBatteryManager);
  load(FGridPriceDataSource, GridPriceDataSourceFactory(), csPriceDataSource);
  load(FGenerationEstimator, GenerationEstimatorFactory(), csGenerationEstimator);
  load(FUsageEstimator, UsageEstimatorFactory(), csUsageEstimator);
  load(FMainsBatteryController, MainsBatteryControllerFactory(), csMainsBatteryController);
  load(FPublisher, PublisherFactory(), csPublisher);
}

// Works by comparing the stored text with the finished component, since loading itself has already
// replaced whatever it could not use. The clone is moved into the section, so the caller's store
// keeps its own path for the next one.
void TCorvantaConfig::CheckLoaded(const TSettingsStore& store, const std::string& section,
                                  const std::vector<TClassRef>& knownClasses,
                                  const TFactoryObject& component) {
  const std::unique_ptr<TSettingsStore> sectionStore = store.Clone();
  sectionStore->ChangePath(section);
  const std::string typeKey = component.ClassType()->TypeName();
  // A section without the key is no problem: it just gets the role's default class. A key that is
  // present has to match a type string exactly, letter case included.
  if (sectionStore->ValueExists(typeKey)) {
    const std::string typeStr = sectionStore->GetString(typeKey, "");
    const bool known = std::any_of(knownClasses.begin(), knownClasses.end(),
                                   [&](TClassRef c) { return c->TypeStr() == typeStr; });
    if (!known) {
      std::string names;
      std::string sameButCase;
      for (TClassRef c : knownClasses) {
        names += (names.empty() ? "" : ", ") + c->TypeStr();
        if (SameText(c->TypeStr(), typeStr)) sameButCase = c->TypeStr();
      }
      FTypeProblems.push_back(
          {section,
           {typeKey, typeKey + "=" + typeStr + " is not a known " + RoleName(section) +
                         (sameButCase.empty() ? "" : "; did you mean " + sameButCase + "?") +
                         " (known: " + names + ")"}});
    }
  }
  // These are the fields of the class actually created. After an unknown Type that is the default
  // class, so keys known only to the intended class are passed over without a warning.
  for (const auto& field : component.FieldsList()) {
    const std::string& name = field->FieldName();
    if (!sectionStore->ValueExists(name)) continue;
    const std::string stored = sectionStore->GetString(name, "");
    const std::string where = section + "." + name;
    if (field->IsCredential()) {
      // Its stored form is not what the user typed; only whether it opens counts.
      if (!stored.empty() && !UnprotectCredential(stored)) FUnreadableCredentials.push_back(where);
      // Skipping the text checks also keeps the stored form of a credential out of the warnings
      // below, which quote the value.
      continue;
    }
    // Two different cases. Text that does not convert is reported with the value used instead.
    // Text that converts but is refused is reported only if the component now holds something
    // else: a refused 250 held as 100 gives a warning here, while a refused 250 still held as 250
    // is left to ValidationFailures. The comparison is between texts, not numbers.
    if (!field->IsValidText(stored)) {
      FLoadWarnings.push_back(where + ": '" + stored + "' is not a valid value; " +
                              field->AsString(component) + " is used");
    } else if (std::string refused = field->CheckText(stored);
               !refused.empty() && field->AsString(component) != stored) {
      // A value held as written is reported by validation; this is for one
      // that became something else on the way in.
      FLoadWarnings.push_back(where + ": '" + stored + "' is refused: " + refused);
    }
  }
}

void TCorvantaConfig::WriteSettings() {
  auto store = GetSettingsStore();
  WriteSettings(*store);
  // Written here rather than when the store is released, so a failure
  // reaches the caller.
  static_cast<TIniFileSettingsStore&>(*store).UpdateFile();
}

// Needs a completed load, as the slots are used without a null test.
void TCorvantaConfig::WriteSettings(TSettingsStore& store) {
  FBatteryManager->WriteSettingsToSubPath(store, csBatteryManager);
  FGridPriceDataSource->WriteSettingsToSubPath(store, csPriceDataSource);
  FGenerationEstimator->WriteSettingsToSubPath(store, csGenerationEstimator);
  FUsageEstimator->WriteSettingsToSubPath(store, csUsageEstimator);
  FMainsBatteryController->WriteSettingsToSubPath(store, csMainsBatteryController);
  // Either condition is enough: a publisher of a non-default class is written even without an id,
  // and the default one is written once it has an id. When neither holds, the section is not
  // touched at all, so whatever the store already has there stays.
  const bool publisherSetUp =
      !FPublisher->ClassType()->DefaultType() || !FPublisher->InstallationID().empty();
  if (publisherSetUp) FPublisher->WriteSettingsToSubPath(store, csPublisher);
}

// The order matters: the id is marked as kept only after UpdateFile has returned. If writing
// throws, it still counts as new and a later call tries again. Unsaved changes in the other
// components are not written along with it.
void TCorvantaConfig::KeepNewInstallationID() {
  if (!FPublisher || !FPublisher->InstallationIDIsNew()) return;
  auto store = GetSettingsStore();
  store->ChangePath(csPublisher);
  store->SetString("InstallationID", FPublisher->InstallationID());
  static_cast<TIniFileSettingsStore&>(*store).UpdateFile();
  FPublisher->InstallationIDKept();
}

std::optional<TValidationFailure> TCorvantaConfig::ValidationFailure() const {
  std::vector<TValidationFailure> failures = ValidationFailures();
  if (failures.empty()) return std::nullopt;
  return std::move(failures.front());
}

// The order here is the order of reporting, with the controller ahead of the estimators, and so
// differs from Sections(). All six components have to be loaded.
std::vector<TValidationFailure> TCorvantaConfig::ValidationFailures() const {
  const std::pair<const char*, const TFactoryObject*> inOrder[] = {
      {csBatteryManager, FBatteryManager.get()},
      {csPriceDataSource, FGridPriceDataSource.get()},
      {csMainsBatteryController, FMainsBatteryController.get()},
      {csGenerationEstimator, FGenerationEstimator.get()},
      {csUsageEstimator, FUsageEstimator.get()},
      {csPublisher, FPublisher.get()},
  };
  std::vector<TValidationFailure> failures;
  for (const auto& [section, component] : inOrder) {
    for (const TValidationFailure& problem : FTypeProblems) {
      if (problem.Section == section) failures.push_back(problem);
    }
    for (TValidationProblem& problem : component->ValidationProblems()) {
      // Has to be built just as CheckLoaded builds its entries, section, dot, field name, or the
      // search below finds nothing.
      const std::string where = std::string(section) + "." + problem.FieldName;
      const bool unreadable =
          std::find(FUnreadableCredentials.begin(), FUnreadableCredentials.end(), where) !=
          FUnreadableCredentials.end();
      // Only rewords a problem the component has already reported. An unreadable credential in a
      // field the component does not complain about adds nothing to the list.
      if (unreadable) {
        problem.Message =
            "The stored " +
            component->FieldsList().Field(problem.FieldName)->GetHumanReadableFieldName() + " " +
            UnreadableCredentialAdvice("corvantad config set " + where + "=-");
      }
      failures.push_back({section, std::move(problem)});
    }
  }
  return failures;
}

// Hands out plain borrowed pointers; ownership stays in the slots. Whoever changes a slot
// afterwards has to call DisconnectComponents first, as ReplaceComponent does.
void TCorvantaConfig::ConnectComponents() {
  FBatteryManager->SetGridPriceDataSource(FGridPriceDataSource.get());
  FBatteryManager->SetGenerationEstimator(FGenerationEstimator.get());
  FBatteryManager->SetUsageEstimator(FUsageEstimator.get());
  FBatteryManager->SetMainsBatteryController(FMainsBatteryController.get());
  FPublisher->SetBatteryManager(FBatteryManager.get());
  FConnected = true;
}

// Cuts every link, the publisher's to the manager included, so that a single sequence serves
// whichever slot is being replaced. Both the manager and the publisher have to exist.
void TCorvantaConfig::DisconnectComponents() {
  FBatteryManager->SetGridPriceDataSource(nullptr);
  FBatteryManager->SetGenerationEstimator(nullptr);
  FBatteryManager->SetUsageEstimator(nullptr);
  FBatteryManager->SetMainsBatteryController(nullptr);
  FPublisher->SetBatteryManager(nullptr);
  FConnected = false;
}

void TCorvantaConfig::StopComponents() {
  for (const std::string& section : Sections()) {
    // Slots may be null here: the destructor and the first load both come this way before anything
    // has been created.
    if (TFactoryObject* component = ComponentOf(section)) component->StopThreads();
  }
  // Last, so it finds the threads stopped rather than waiting for them a
  // second time.
  if (FBatteryManager) FBatteryManager->SetEnabled(false);
}

// The links are not cut one by one, because the order makes that needless: each borrower goes
// before what it borrows, the publisher before the manager and the manager before the other four.
void TCorvantaConfig::DestroyComponents() {
  StopComponents();
  FConnected = false;
  // reset() clears the slot before the object goes, so no slot ever
  // refers to a destroyed component. The publisher borrows the manager.
  FPublisher.reset();
  FBatteryManager.reset();
  FGridPriceDataSource.reset();
  FGenerationEstimator.reset();
  FUsageEstimator.reset();
  FMainsBatteryController.reset();
}

std::string TCorvantaConfig::RoleName(const std::string& section) {
  if (SameText(section, csBatteryManager)) return "battery manager";
  if (SameText(section, csPriceDataSource)) return "price source";
  if (SameText(section, csGenerationEstimator)) return "generation estimator";
  if (SameText(section, csUsageEstimator)) return "usage estimator";
  if (SameText(section, csMainsBatteryController)) return "battery controller";
  if (SameText(section, csPublisher)) return "publisher";
  return section;
}

// Drives StopComponents, so a component whose section is left out here would keep its threads
// running into its destruction. A new section also needs its branch in RoleName, SectionClasses,
// ComponentOf and ReplaceComponent, and its place in loading, writing, validation and teardown.
const std::vector<std::string>& TCorvantaConfig::Sections() {
  static const std::vector<std::string> sections{csBatteryManager,         csPriceDataSource,
                                                 csGenerationEstimator,    csUsageEstimator,
                                                 csMainsBatteryController, csPublisher};
  return sections;
}

// For example, "batterycontroller" comes back as "BatteryController", while "Foo" comes back as
// "Foo", so the result alone does not prove that the section exists.
std::string TCorvantaConfig::SectionName(const std::string& section) {
  for (const std::string& name : Sections()) {
    if (SameText(name, section)) return name;
  }
  return section;
}

const std::vector<TClassRef>& TCorvantaConfig::SectionClasses(const std::string& section) {
  // Static because the function returns a reference, which has to outlive the call.
  static const std::vector<TClassRef> none;
  if (SameText(section, csBatteryManager)) return BatteryManagerFactory().KnownClasses();
  if (SameText(section, csPriceDataSource)) return GridPriceDataSourceFactory().KnownClasses();
  if (SameText(section, csGenerationEstimator)) return GenerationEstimatorFactory().KnownClasses();
  if (SameText(section, csUsageEstimator)) return UsageEstimatorFactory().KnownClasses();
  if (SameText(section, csMainsBatteryController)) {
    return MainsBatteryControllerFactory().KnownClasses();
  }
  if (SameText(section, csPublisher)) return PublisherFactory().KnownClasses();
  return none;
}

TFactoryObject* TCorvantaConfig::ComponentOf(const std::string& section) const {
  if (SameText(section, csBatteryManager)) return FBatteryManager.get();
  if (SameText(section, csPriceDataSource)) return FGridPriceDataSource.get();
  if (SameText(section, csGenerationEstimator)) return FGenerationEstimator.get();
  if (SameText(section, csUsageEstimator)) return FUsageEstimator.get();
  if (SameText(section, csMainsBatteryController)) return FMainsBatteryController.get();
  if (SameText(section, csPublisher)) return FPublisher.get();
  return nullptr;
}

namespace {

// A new object, with its defaults, of the role's class named exactly
// `typeStr`; null when the role has none.
template <class T>
std::unique_ptr<T> CreateOfExactType(const TFactory<T>& factory, const std::string& typeStr) {
  for (TClassRef classType : factory.KnownClasses()) {
    if (classType->TypeStr() == typeStr) return factory.CreateObjectOfClass(classType);
  }
  return nullptr;
}

}  // namespace

bool TCorvantaConfig::ReplaceComponent(const std::string& section, const std::string& typeStr) {
  // Swaps `slot` for `replacement` with the manager out of the way (see the header).
  const auto replace = [this](auto& slot, auto replacement) {
    // The replacement was made before this call, so an unknown type ends here with no thread
    // stopped and no link cut.
    if (!replacement) return false;
    if (slot) slot->StopThreads();
    if (FBatteryManager) FBatteryManager->SetEnabled(false);
    // Remembered now because DisconnectComponents clears FConnected.
    const bool connected = FConnected;
    if (connected) DisconnectComponents();
    // The links were cut through the old objects above and are made again through the new one
    // below, so the swap has to sit between the two. The exchange fills the slot first and
    // destroys the old component afterwards, so the slot never refers to a dying object.
    std::exchange(slot, std::move(replacement)).reset();
    if (connected) ConnectComponents();
    return true;
  };
  if (SameText(section, csBatteryManager)) {
    return replace(FBatteryManager, CreateOfExactType(BatteryManagerFactory(), typeStr));
  }
  if (SameText(section, csPriceDataSource)) {
    return replace(FGridPriceDataSource, CreateOfExactType(GridPriceDataSourceFactory(), typeStr));
  }
  if (SameText(section, csGenerationEstimator)) {
    return replace(FGenerationEstimator, CreateOfExactType(GenerationEstimatorFactory(), typeStr));
  }
  if (SameText(section, csUsageEstimator)) {
    return replace(FUsageEstimator, CreateOfExactType(UsageEstimatorFactory(), typeStr));
  }
  if (SameText(section, csMainsBatteryController)) {
    return replace(FMainsBatteryController,
                   CreateOfExactType(MainsBatteryControllerFactory(), typeStr));
  }
  if (SameText(section, csPublisher)) {
    // Made apart from the swap, because the id has to be copied while the old publisher still
    // exists.
    std::unique_ptr<TPublisher> next = CreateOfExactType(PublisherFactory(), typeStr);
    // Another class names the same installation: the hub keeps its entities.
    if (next && FPublisher && !FPublisher->InstallationID().empty()) {
      next->SetInstallationID(FPublisher->InstallationID());
      next->InstallationIDKept();
    }
    return replace(FPublisher, std::move(next));
  }
  return false;
}

// Each call gives a separate store, so changes made in one reach the file only through its own
// UpdateFile. WriteSettings and KeepNewInstallationID cast the result to TIniFileSettingsStore
// without a check, so this has to go on returning that type.
std::unique_ptr<TSettingsStore> TCorvantaConfig::GetSettingsStore() const {
  return std::make_unique<TIniFileSettingsStore>(ProgramFile(SettingsFileName));
}

}  // namespace corvanta
