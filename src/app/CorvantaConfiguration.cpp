/*
 * Creates, saves, validates and connects the five components of a configuration: the battery
 * manager, the price source, the two estimators and the mains battery controller.
 * RegisterComponentClasses fills one factory per role, and LoadSettings has each factory make its
 * component from that role's section of the settings store. ConnectComponents then lends the
 * manager plain pointers to the other four, so it has to run again after a component is loaded or
 * replaced.
 */
#include "app/CorvantaConfiguration.h"

#include <mutex>

#include "battery/SigenergyBatteryController.h"
#include "battery/SungrowBatteryController.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "estimation/ManualUsageEstimator.h"
#include "estimation/NullPowerEstimator.h"
#include "estimation/SolcastPowerEstimator.h"
#include "framework/IniSettingsStore.h"
#include "management/StandardBatteryManager.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/LocalVoltsPriceDataSource.h"

namespace corvanta {

void RegisterComponentClasses() {
  static std::once_flag registered;
  // Repeated calls do nothing, and a concurrent call waits for the first to finish. This has to
  // run before LoadSettings, whose factories make objects of the classes registered here.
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
    RegisterGenerationEstimatorClass(TNullPowerEstimator::StaticClassType());
    RegisterUsageEstimatorClass(TNullPowerEstimator::StaticClassType());
  });
}

void TCorvantaConfig::LoadSettings() { LoadSettings(*GetSettingsStore()); }

void TCorvantaConfig::LoadSettings(const TSettingsStore& store) {
  // The old components go first, so a factory that throws leaves its own field and the later ones
  // null: a failure at the usage estimator leaves that field and the controller empty.
  DestroyComponents();
  BatteryManager = BatteryManagerFactory().CreateObjectFromSubPath(store, csBatteryManager);
  GridPriceDataSource =
      GridPriceDataSourceFactory().CreateObjectFromSubPath(store, csPriceDataSource);
  GenerationEstimator =
      GenerationEstimatorFactory().CreateObjectFromSubPath(store, csGenerationEstimator);
  UsageEstimator = UsageEstimatorFactory().CreateObjectFromSubPath(store, csUsageEstimator);
  MainsBatteryController =
      MainsBatteryControllerFactory().CreateObjectFromSubPath(store, csMainsBatteryController);
}

void TCorvantaConfig::WriteSettings() {
  // The downcast below is unchecked. It holds because GetSettingsStore makes a
  // TIniFileSettingsStore, so the two have to change together.
  auto store = GetSettingsStore();
  WriteSettings(*store);
  // Written here rather than when the store is released, so a failure
  // reaches the caller.
  static_cast<TIniFileSettingsStore&>(*store).UpdateFile();
}

void TCorvantaConfig::WriteSettings(TSettingsStore& store) {
  // All five components must exist, as none is checked for null. The section names match those in
  // LoadSettings, so each component is read back from where it was written.
  BatteryManager->WriteSettingsToSubPath(store, csBatteryManager);
  GridPriceDataSource->WriteSettingsToSubPath(store, csPriceDataSource);
  GenerationEstimator->WriteSettingsToSubPath(store, csGenerationEstimator);
  UsageEstimator->WriteSettingsToSubPath(store, csUsageEstimator);
  MainsBatteryController->WriteSettingsToSubPath(store, csMainsBatteryController);
}

bool TCorvantaConfig::Validate(TValidationFailure* failure) const {
  // The order decides which failure is told, since the loop stops at the first. The controller
  // comes third here but last in Sections, so if it and the usage estimator both fail, the
  // controller is reported.
  const std::pair<const char*, const TFactoryObject*> inOrder[] = {
      {csBatteryManager, BatteryManager.get()},
      {csPriceDataSource, GridPriceDataSource.get()},
      {csMainsBatteryController, MainsBatteryController.get()},
      {csGenerationEstimator, GenerationEstimator.get()},
      {csUsageEstimator, UsageEstimator.get()},
  };
  for (const auto& [section, component] : inOrder) {
    const TField* errorField = nullptr;
    std::string errorMessage;
    if (component->Validate(errorField, errorMessage)) continue;
    // A caller that needs only the result passes null. A component may fail without naming a
    // field, which leaves the field name empty.
    if (failure) {
      *failure = {section, errorField ? errorField->FieldName() : "", errorMessage};
    }
    return false;
  }
  return true;
}

void TCorvantaConfig::ConnectComponents() {
  BatteryManager->SetGridPriceDataSource(GridPriceDataSource.get());
  BatteryManager->SetGenerationEstimator(GenerationEstimator.get());
  BatteryManager->SetUsageEstimator(UsageEstimator.get());
  BatteryManager->SetMainsBatteryController(MainsBatteryController.get());
}

void TCorvantaConfig::DestroyComponents() {
  // reset() clears the field before the object goes, so no field ever
  // refers to a destroyed component.
  BatteryManager.reset();
  // The manager went before these four because it was given plain pointers to them.
  GridPriceDataSource.reset();
  GenerationEstimator.reset();
  UsageEstimator.reset();
  MainsBatteryController.reset();
}

const std::vector<std::string>& TCorvantaConfig::Sections() {
  static const std::vector<std::string> sections{csBatteryManager, csPriceDataSource,
                                                 csGenerationEstimator, csUsageEstimator,
                                                 csMainsBatteryController};
  return sections;
}

TFactoryObject* TCorvantaConfig::ComponentOf(const std::string& section) const {
  // Null means either an unknown section or a component that is not loaded. The pointer is
  // borrowed and ends with the component.
  if (SameText(section, csBatteryManager)) return BatteryManager.get();
  if (SameText(section, csPriceDataSource)) return GridPriceDataSource.get();
  if (SameText(section, csGenerationEstimator)) return GenerationEstimator.get();
  if (SameText(section, csUsageEstimator)) return UsageEstimator.get();
  if (SameText(section, csMainsBatteryController)) return MainsBatteryController.get();
  return nullptr;
}

namespace {

// The object of the role's class named exactly `typeStr`, with its defaults.
template <class T>
bool ReplaceWithClass(std::unique_ptr<T>& slot, const TFactory<T>& factory,
                      const std::string& typeStr) {
  for (TClassRef classType : factory.KnownClasses()) {
    if (classType->TypeStr() != typeStr) continue;
    // The new object is made before the assignment destroys the old one, so the slot keeps its
    // component if creation throws.
    slot = factory.CreateObjectOfClass(classType);
    return true;
  }
  return false;
}

}  // namespace

// False covers both an unknown section and an unknown class, and leaves the components as they
// were. After true, ConnectComponents has to follow, because the manager was given a pointer to
// the component just destroyed, or is itself new and not yet connected.
bool TCorvantaConfig::ReplaceComponent(const std::string& section, const std::string& typeStr) {
  if (SameText(section, csBatteryManager)) {
    return ReplaceWithClass(BatteryManager, BatteryManagerFactory(), typeStr);
  }
  if (SameText(section, csPriceDataSource)) {
    return ReplaceWithClass(GridPriceDataSource, GridPriceDataSourceFactory(), typeStr);
  }
  if (SameText(section, csGenerationEstimator)) {
    return ReplaceWithClass(GenerationEstimator, GenerationEstimatorFactory(), typeStr);
  }
  if (SameText(section, csUsageEstimator)) {
    return ReplaceWithClass(UsageEstimator, UsageEstimatorFactory(), typeStr);
  }
  if (SameText(section, csMainsBatteryController)) {
    return ReplaceWithClass(MainsBatteryController, MainsBatteryControllerFactory(), typeStr);
  }
  return false;
}

std::unique_ptr<TSettingsStore> TCorvantaConfig::GetSettingsStore() const {
  return std::make_unique<TIniFileSettingsStore>(ProgramFile(SettingsFileName));
}

}  // namespace corvanta
