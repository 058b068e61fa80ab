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
//
// Guards that keep the inverter safe whatever the rest of the system does,
// all on the worker:
// - a failed reading does not hold up a command;
// - a forced export stops by itself at its reserve, or once the inverter has
//   not been read for FreshReadingLimit;
// - after the link to the device was lost, the command in force is written
//   again; every CommandCheckInterval what the device holds is compared with
//   it and written again when it differs;
// - ReturnToSelfConsumption, for an orderly exit, within a bound;
// - in a dry run nothing is written to the device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/DateUtils.h"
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
  // Force export only: the state of charge (%) at which the worker ends the
  // export by itself; none for a command without a reserve.
  std::optional<float> ExportReserve{};

  static TBatteryCommand Create(TBatteryControllerMode mode, float rate) { return {mode, rate}; }
  // Equal modes, exactly equal rates and the same reserve.
  bool Same(const TBatteryCommand& other) const {
    return Mode == other.Mode && Rate == other.Rate && ExportReserve == other.ExportReserve;
  }
  // The mode's display text; the rate is not shown.
  std::string ToString() const { return EnumValueToString(Mode); }
};

CORVANTA_DECLARE_EXCEPTION(EBatteryControllerException, Exception);
// A device exchange given up because the worker has better things to do
// (ShouldAbandonExchange); no fault of the device.
CORVANTA_DECLARE_EXCEPTION(EExchangeAbandoned, EBatteryControllerException);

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

// A reading older than this does not count as seeing the inverter: a cycle
// or two lost on a busy link is normal, thirty in a row means the battery
// is not being watched, so nothing may be decided or forced on it.
constexpr std::chrono::seconds FreshReadingLimit{30};
// How often the registers of the command in force are read back: often
// enough that an inverter restarted, or changed in its vendor's app, is put
// right within a minute; rarely enough to add little to the link's load.
constexpr std::chrono::seconds CommandCheckInterval{60};
// How long an orderly exit waits for self consumption to be written: long
// enough for a few attempts on a slow link, short enough that a service
// manager does not kill the program first (its usual patience is 10 s or more).
constexpr std::chrono::seconds ExitCommandTimeout{5};

// Called on the worker with the text of each write a dry run leaves out.
using TDryRunWriteEvent = std::function<void(const std::string& text)>;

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
  // Self consumption at MaxExportPower: the inverter's everyday mode, the
  // safe state whatever the prices do.
  TBatteryCommand SelfConsumptionCommand() const;
  // For an orderly exit: hands over self consumption and waits up to
  // `timeout` for the worker to write it; from then on the worker's device
  // exchanges give up as soon as the time is up. Logs the outcome; true
  // when it was written. False at once when the worker is not running.
  // Main thread.
  bool ReturnToSelfConsumption(std::chrono::milliseconds timeout = ExitCommandTimeout);

  // UTC of the last complete reading of the live values; 0 before the first.
  TDateTime LastReadingTime() const { return FLastReadingTime; }
  // A complete reading is no older than FreshReadingLimit.
  bool ReadingIsFresh() const;
  // "14:05:12", or "the start" before any reading: for messages.
  std::string LastReadingText() const;

  // A dry run reads the device and goes through every command, but writes
  // nothing: each write it leaves out is logged and passed to OnDryRunWrite.
  // Set before enabling.
  bool DryRun() const { return FDryRun; }
  void SetDryRun(bool value) { FDryRun = value; }
  void SetOnDryRunWrite(TDryRunWriteEvent handler);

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
  // What the device holds that differs from the command last written in
  // full, one text per difference ("register 40031 (unit 247) holds 2,
  // expected 5"); empty when it holds the command. Reads the device.
  virtual std::vector<std::string> CommandDifferences() { return {}; }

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
  // The worker's current exchange with the device should give up early: the
  // worker is being stopped, or an exit is under way and the exchange is not
  // its self consumption (or the exit's time is up).
  bool ShouldAbandonExchange() const;
  // Raises EExchangeAbandoned when ShouldAbandonExchange: device classes
  // call it before each exchange.
  void AbandonExchangeIfAsked() const;
  // The link to the device went down (any thread): once it is back, the
  // command in force is written again.
  void ConnectionLost() { FConnectionLost = true; }
  // A write that a dry run leaves out: logged, and passed to OnDryRunWrite.
  void ReportDryRunWrite(const std::string& text);
  // For device classes without a worker of their own (tests): the live
  // values were read at `utc`.
  void SetLastReadingTime(TDateTime utc) { FLastReadingTime = utc; }

 private:
  // What the worker is doing, for ShouldAbandonExchange.
  enum class TWorkerPhase : uint8_t { Idle, Reading, Applying };

  void ThreadMethod(int& timeToNextRun);
  // Runs one step of a cycle; an exception is logged, becomes the last
  // error and the status Error, and the result is false.
  bool RunCycleStep(const std::function<void()>& step);
  void Initialise();
  void ReadData();
  // Replaces a forced export that must not go on by self consumption.
  void GuardForcedExport();
  // After the link was lost, hands the command in force over again.
  void ReapplyAfterConnectionLoss();
  // Every CommandCheckInterval: hands the command in force over again when
  // the device no longer holds it.
  void CheckCommandInForce();
  // Applies a pending command; `setOK`: the cycle had no failure, so the
  // status becomes OK (otherwise it stays Error with its message).
  void ProcessCommand(bool setOK);
  // Hands `command` over from the worker itself, unless a newer one waits
  // (`replacePending`: whatever waits). Under the lock.
  void HandOverFromWorker(const TBatteryCommand& command, bool replacePending);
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
  TDryRunWriteEvent FOnDryRunWrite;
  // The command the worker is writing, while it does.
  TBatteryCommand FApplyingCommand;
  std::atomic<TBatteryControllerStatus> FStatus{bcsNotStarted};
  std::atomic<bool> FStoppingForGood{false};
  std::atomic<TWorkerPhase> FPhase{TWorkerPhase::Idle};
  std::atomic<bool> FConnectionLost{false};
  std::atomic<bool> FDryRun{false};
  std::atomic<TDateTime> FLastReadingTime{0};
  // GetTickCount64 after which an exit no longer waits; 0 while not exiting.
  std::atomic<uint64_t> FExitDeadline{0};
  // UTC when the command in force was last written or checked; the worker's own.
  TDateTime FLastCommandCheck = 0;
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
