// The battery controller: the component that talks to the inverter. A worker
// thread, about once a second, initialises the device once, reads its live
// values and applies the newest command handed over by the decision code.
// Subclasses fill in the device operations.
//
// Threads: the main thread creates and destroys the controller, enables it,
// hands over commands and reads the values; the worker runs every cycle and
// raises the three events, whose handlers must only queue work
// (QueueForMainThread). The live values are atomics, readable from any thread.
//
// The worker calls the device operations of the most derived class, so it
// must have ended before that class's destructor runs: the owner calls
// StopThreads first (the composition root does for every component), and
// each device class's destructor calls StopWorker for owners that do not.
// Should the base destructor still find the worker running, it reports a
// critical error (EThreadStillRunning).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/EnumUtils.h"
#include "common/Exceptions.h"
#include "framework/BaseClass.h"
#include "framework/ClassFactory.h"
#include "runtime/ThreadTools.h"

namespace corvanta {

CORVANTA_ENUM(TBatteryControllerMode, uint8_t, bmInitialising, bmSelfConsumption,
              bmSelfConsumptionWithCurtailment, bmForceExport);
using TBatteryControllerModes = TEnumSet<TBatteryControllerMode>;

CORVANTA_ENUM(TBatteryControllerStatus, uint8_t, bcsNotStarted, bcsInitialising, bcsInitialised,
              bcsOK, bcsError);

struct TBatteryCommand {
  TBatteryControllerMode Mode = bmInitialising;
  float Rate = 0;  // kW

  static TBatteryCommand Create(TBatteryControllerMode mode, float rate) { return {mode, rate}; }
  // Equal modes and exactly equal rates.
  bool Same(const TBatteryCommand& other) const { return Mode == other.Mode && Rate == other.Rate; }
  // The mode's display text; the rate is not shown.
  std::string ToString() const { return EnumValueToString(Mode); }
};

CORVANTA_DECLARE_EXCEPTION(EBatteryControllerException, Exception);

class EUnsupportedMode : public EBatteryControllerException {
 public:
  explicit EUnsupportedMode(TBatteryControllerMode mode)
      : EBatteryControllerException("Unsupported Mode: " + EnumValueToString(mode)) {}
  const char* ClassName() const override { return "EUnsupportedMode"; }
};

constexpr int TimeBetweenRuns = 1000;       // ms between worker cycles
constexpr float DefaultMaxExportPower = 5;  // kW
// The largest power or rate a setting may hold (kW): far above any home
// inverter, and within what every controller's export-limit register holds.
constexpr float MaxSettablePower = 500;
constexpr float WattsPerKilowatt = 1000;

class TMainsBatteryController : public TFactoryObject {
 public:
  CORVANTA_CLASS(TMainsBatteryController, TFactoryObject)
  static void DescribeClass(TClassDescription<TMainsBatteryController>& c);

  TMainsBatteryController();
  // Reports a worker still running here (see above), then stops it.
  ~TMainsBatteryController() override;

  // StopWorker.
  void StopThreads() override { StopWorker(); }

  float MaxExportPower() const { return FMaxExportPower; }
  virtual void SetMaxExportPower(float value) { FMaxExportPower = value; }
  bool Enabled() const { return FEnabled; }
  // True starts the worker without waiting; false stops it (waiting up to
  // the runner's stop time-out). Disabling leaves the status as it is.
  virtual void SetEnabled(bool value);
  TBatteryControllerModes SupportedModes() const { return GetSupportedModes(); }

  // Hands a command to the worker and wakes it; the command is applied in
  // full even when it equals the one in force.
  virtual void SetNewCommand(const TBatteryCommand& command);

  float FullCapacity() const { return FFullCapacity; }            // kWh
  float StateOfCharge() const { return FStateOfCharge; }          // %
  float CurrentCapacity() const { return GetCurrentCapacity(); }  // kWh
  float MaxExportPowerLimit() const { return FMaxExportPower; }
  TBatteryCommand CurrentCommand() const;
  TBatteryControllerStatus Status() const { return FStatus; }
  // "Exception " + class name + ": " + message of the last failure; empty
  // unless the status is Error.
  std::string LastError() const;
  // The status's display text, with ": " + LastError when it is Error.
  std::string StatusWithErrorMessage() const;
  float ExportLimit() const { return FExportLimit; }          // kW
  float SolarGeneration() const { return FSolarGeneration; }  // kW
  float InverterPower() const { return FInverterPower; }      // kW, positive while generating
  std::string InverterPowerStr() const;
  float GridPower() const { return FGridPower; }  // kW, positive while importing
  std::string GridPowerStr() const;
  float BatteryPower() const { return FBatteryPower; }  // kW, positive while charging
  std::string BatteryPowerStr() const;
  float LoadPower() const { return FLoadPower; }  // kW

  void SetOnStatusChange(TNotifyEvent handler);
  void SetOnReadData(TNotifyEvent handler);
  void SetOnCurrentCommandUpdated(TNotifyEvent handler);

  // "1.23 kW (Charging)": two decimals with the user's separator, then the
  // text for the sign; nothing more for 0.
  static std::string GetPowerStr(const std::string& positiveValue, const std::string& negativeValue,
                                 float power);

 protected:
  virtual TBatteryControllerModes GetSupportedModes() const { return {}; }
  // Reads what the device tells once (capacity, limits).
  virtual void InternalInitialise() {}
  // Each reads the device and stores the result in its field; every device
  // class reads at least the state of charge.
  virtual void GetStateOfCharge() = 0;
  virtual void GetInverterPower() {}
  virtual void GetGridPower() {}
  virtual void GetPVPower() {}
  virtual void GetBatteryPower() {}
  virtual void GetLoadPower() { SetLoadPower(FGridPower + FInverterPower); }
  virtual void InternalReadData();
  // Sets the export limit: the command's rate when it curtails or exports,
  // else MaxExportPower. Subclasses write the rest of the command after it.
  virtual void InternalProcessCommand(const TBatteryCommand& command);
  virtual float GetCurrentCapacity() const { return FFullCapacity * FStateOfCharge / 100; }
  // Subclasses write the device, then call this.
  virtual void SetExportLimit(float value) { FExportLimit = value; }

  // What the device operations read, stored for every thread to see.
  void SetFullCapacity(float kWh) { FFullCapacity = kWh; }
  void SetStateOfCharge(float percent) { FStateOfCharge = percent; }
  void SetSolarGeneration(float kW) { FSolarGeneration = kW; }
  void SetInverterPower(float kW) { FInverterPower = kW; }
  void SetGridPower(float kW) { FGridPower = kW; }
  void SetBatteryPower(float kW) { FBatteryPower = kW; }
  void SetLoadPower(float kW) { FLoadPower = kW; }

  // Stops the worker and waits until it has left this object, however long
  // its current device exchange takes. The device classes call it first in
  // their destructors, while the device operations still exist.
  void StopWorker();
  // The object is being destroyed: device access should give up early.
  bool StoppingForGood() const { return FStoppingForGood; }

 private:
  void ThreadMethod(int& timeToNextRun);
  void Initialise();
  void ReadData();
  void ProcessCommand();
  void SetStatus(TBatteryControllerStatus newStatus);
  void RaiseEvent(const TNotifyEvent& event);
  // Named after the object's class, which is known only once it is built.
  const ICriticalSectionEx<>& CriticalSection() const;

  bool FInitialised = false;  // the worker's own
  mutable std::once_flag FCriticalSectionCreated;
  mutable ICriticalSectionEx<> FCriticalSection;
  bool FEnabled = false;
  const IThreadRunner FThreadRunner;
  // Guarded by the critical section: the commands, the pending flag, the
  // last error and the handlers.
  TBatteryCommand FNewCommand;
  TBatteryCommand FCurrentCommand;
  bool FNewCommandPending = false;
  std::string FLastError;
  TNotifyEvent FOnStatusChange;
  TNotifyEvent FOnReadData;
  TNotifyEvent FOnCurrentCommandUpdated;
  std::atomic<TBatteryControllerStatus> FStatus{bcsNotStarted};
  std::atomic<bool> FStoppingForGood{false};
  // The concrete class, noted when the worker starts: the destructor that
  // reports a running worker no longer knows it.
  std::string FWorkerOwnerName;

  std::atomic<float> FExportLimit{0};
  std::atomic<float> FMaxExportPower{DefaultMaxExportPower};
  std::atomic<float> FStateOfCharge{0};
  std::atomic<float> FFullCapacity{0};
  std::atomic<float> FSolarGeneration{0};
  std::atomic<float> FInverterPower{0};
  std::atomic<float> FGridPower{0};
  std::atomic<float> FBatteryPower{0};
  std::atomic<float> FLoadPower{0};
};

// The registry of the battery-controller role.
class TMainsBatteryControllerFactory : public TFactory<TMainsBatteryController> {
 public:
  TMainsBatteryControllerFactory() : TFactory("TMainsBatteryControllerFactory") {}
};

// The process-wide controller factory.
TMainsBatteryControllerFactory& MainsBatteryControllerFactory();
// Adds a controller class to it (start-up, in the program's fixed order).
void RegisterMainsBatteryControllerClass(TClassRef classType);

}  // namespace corvanta
