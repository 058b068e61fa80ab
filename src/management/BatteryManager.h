// The battery manager decides what the battery should do. It holds the other
// four components (not owned), owns the energy-level estimator that combines
// the two estimators, runs a decision pass every time the price source
// reports new prices, hands the command to the controller and keeps a short
// report of the last decision. The decision itself is a subclass's.
//
// All of it runs on the main thread: the price source delivers its update
// there, and the composition root creates, wires and destroys the manager
// there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "battery/MainsBatteryController.h"
#include "common/EnumUtils.h"
#include "estimation/EnergyLevelEstimator.h"
#include "framework/BaseClass.h"
#include "framework/ClassFactory.h"
#include "prices/GridPriceDataSource.h"
#include "runtime/TimeSources.h"

namespace corvanta {

CORVANTA_ENUM(TPriceMode, uint8_t, pmNormal, pmHighPrice);

class TBatteryManager : public TFactoryObject {
 public:
  CORVANTA_CLASS(TBatteryManager, TFactoryObject)

  TBatteryManager();
  // Detaches from the price source; the other components are not touched.
  ~TBatteryManager() override;

  // The manager's own clock; none (the system clock) unless set. Not owned.
  TTimeSource* TimeSource() const { return FTimeSource; }
  void SetTimeSource(TTimeSource* value) { FTimeSource = value; }

  TGridPriceDataSource* GridPriceDataSource() const { return FGridPriceDataSource; }
  // Also makes this manager the price source's OnUpdate handler.
  void SetGridPriceDataSource(TGridPriceDataSource* value);
  // The estimators live in the energy-level estimator, which must exist (one
  // is made with the manager, and a fresh one whenever the settings are
  // loaded).
  TPowerEstimator* GenerationEstimator() const;
  void SetGenerationEstimator(TPowerEstimator* value);
  TPowerEstimator* UsageEstimator() const;
  void SetUsageEstimator(TPowerEstimator* value);
  TEnergyLevelEstimator* EnergyLevelEstimator() const { return FEnergyLevelEstimator.get(); }
  void SetEnergyLevelEstimator(std::unique_ptr<TEnergyLevelEstimator> value);
  TMainsBatteryController* MainsBatteryController() const { return FMainsBatteryController; }
  void SetMainsBatteryController(TMainsBatteryController* value) {
    FMainsBatteryController = value;
  }

  bool Enabled() const { return FEnabled; }
  // Switches the controller's worker and then the price source's polling.
  // The estimators start themselves when first asked for an estimate.
  void SetEnabled(bool value);

  const TNotifyEvent& OnUpdate() const { return FOnUpdate; }
  // Raised after every decision pass that completes.
  void SetOnUpdate(TNotifyEvent handler) { FOnUpdate = std::move(handler); }
  // Called with the reason (the exception's class and message) after every
  // decision pass that fails, so a program can say that no decision was made.
  void SetOnPassFailed(std::function<void(const std::string& reason)> handler) {
    FOnPassFailed = std::move(handler);
  }

  // The mode of the controller's current command.
  TBatteryControllerMode BatteryControllerMode() const;
  TPriceMode PriceMode() const { return FPriceMode; }
  // kWh the last pass found available to sell.
  float AvailableEnergy() const { return GetAvailableEnergy(); }
  // The last decision's report, every line followed by a line break.
  std::string LastDecisionDetails() const;

  // One decision pass, then OnUpdate. A pass that fails sends nothing, keeps
  // the last report, raises no OnUpdate, is logged as an error and is handed
  // to OnPassFailed.
  void ProcessInputData();

 protected:
  virtual float GetAvailableEnergy() const = 0;
  // The price source's update; runs a pass.
  virtual void OnPriceUpdate(TBaseClass& sender);
  virtual void InternalProcessInputData() = 0;
  // A fresh energy-level estimator with every load of the settings.
  void InternalLoadSettings(TSettingsStore& store) override;

  // The manager's current local time, from its own clock.
  TDateTime ManagerLocalNow() const { return TTimeSource::LocalNow(FTimeSource); }

  std::vector<std::string> FLastDecisionDetails;
  TPriceMode FPriceMode = pmNormal;

 private:
  TTimeSource* FTimeSource = nullptr;
  TGridPriceDataSource* FGridPriceDataSource = nullptr;
  TMainsBatteryController* FMainsBatteryController = nullptr;
  TNotifyEvent FOnUpdate;
  std::function<void(const std::string&)> FOnPassFailed;
  bool FEnabled = false;
  std::unique_ptr<TEnergyLevelEstimator> FEnergyLevelEstimator;
};

// The registry of the battery manager role.
class TBatteryManagerFactory : public TFactory<TBatteryManager> {
 public:
  TBatteryManagerFactory() : TFactory("TBatteryManagerFactory") {}
};

// The process-wide battery manager factory.
TBatteryManagerFactory& BatteryManagerFactory();
// Adds a manager class to it (start-up, in the program's fixed order).
void RegisterBatteryManagerClass(TClassRef classType);

}  // namespace corvanta
