#include "management/BatteryManager.h"

#include "runtime/Logging.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TBatteryManager)

TBatteryManager::TBatteryManager()
    : FEnergyLevelEstimator(std::make_unique<TEnergyLevelEstimator>()) {}

TBatteryManager::~TBatteryManager() {
  if (FGridPriceDataSource) FGridPriceDataSource->SetOnUpdate(nullptr);
}

void TBatteryManager::SetGridPriceDataSource(TGridPriceDataSource* value) {
  if (FGridPriceDataSource && FGridPriceDataSource != value) {
    FGridPriceDataSource->SetOnUpdate(nullptr);
  }
  FGridPriceDataSource = value;
  if (FGridPriceDataSource) {
    FGridPriceDataSource->SetOnUpdate([this](TBaseClass& sender) { OnPriceUpdate(sender); });
  }
}

TPowerEstimator* TBatteryManager::GenerationEstimator() const {
  return FEnergyLevelEstimator ? FEnergyLevelEstimator->GenerationEstimator() : nullptr;
}

void TBatteryManager::SetGenerationEstimator(TPowerEstimator* value) {
  Assert(FEnergyLevelEstimator != nullptr,
         "TBatteryManager.SetGenerationEstimator needs its settings loaded first");
  FEnergyLevelEstimator->SetGenerationEstimator(value);
}

TPowerEstimator* TBatteryManager::UsageEstimator() const {
  return FEnergyLevelEstimator ? FEnergyLevelEstimator->UsageEstimator() : nullptr;
}

void TBatteryManager::SetUsageEstimator(TPowerEstimator* value) {
  Assert(FEnergyLevelEstimator != nullptr,
         "TBatteryManager.SetUsageEstimator needs its settings loaded first");
  FEnergyLevelEstimator->SetUsageEstimator(value);
}

void TBatteryManager::SetEnergyLevelEstimator(std::unique_ptr<TEnergyLevelEstimator> value) {
  FEnergyLevelEstimator = std::move(value);
}

void TBatteryManager::SetEnabled(bool value) {
  FEnabled = value;
  if (FMainsBatteryController) FMainsBatteryController->SetEnabled(value);
  if (FGridPriceDataSource) FGridPriceDataSource->SetEnabled(value);
}

TBatteryControllerMode TBatteryManager::BatteryControllerMode() const {
  return FMainsBatteryController ? FMainsBatteryController->CurrentCommand().Mode : bmInitialising;
}

std::string TBatteryManager::LastDecisionDetails() const {
  std::string text;
  for (const std::string& line : FLastDecisionDetails) text += line + "\n";
  return text;
}

void TBatteryManager::ProcessInputData() {
  try {
    InternalProcessInputData();
  } catch (const std::exception& e) {
    LogException(e, "TBatteryManager.ProcessInputData");
    if (FOnPassFailed) FOnPassFailed(ExceptionClassName(e) + " " + e.what());
    return;
  }
  if (FOnUpdate) FOnUpdate(*this);
}

void TBatteryManager::OnPriceUpdate(TBaseClass&) { ProcessInputData(); }

void TBatteryManager::InternalLoadSettings(TSettingsStore& store) {
  TFactoryObject::InternalLoadSettings(store);
  SetEnergyLevelEstimator(std::make_unique<TEnergyLevelEstimator>());
}

TBatteryManagerFactory& BatteryManagerFactory() {
  static TBatteryManagerFactory factory;
  return factory;
}

void RegisterBatteryManagerClass(TClassRef classType) {
  BatteryManagerFactory().RegisterClass(classType);
}

}  // namespace corvanta
