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
// all on the worker, timed on the monotonic clock:
// - at start, a forced export or curtailment this run did not command (left
//   by an earlier run, say) is ended with self consumption at once;
// - a reading outside what a home battery can show (a state of charge of
//   6553.5 %) is a failed reading, logged once per stretch;
// - a failed reading does not hold up a command;
// - a forced export stops by itself at its reserve, or once the inverter has
//   not been read for FreshReadingLimit;
// - after the link to the device was lost, the command in force is written
//   again; every CommandCheckInterval what the device holds is compared with
//   it and written again when it differs; found undone twice within
//   CommandUndoneWindow it is a Problem (another program may be in
//   control), and it is not written again before the next decision;
// - a command the device refuses is tried again after FirstCommandRetryWait,
//   doubling up to MaxCommandRetryWait;
// - ReturnToSelfConsumption, for an orderly exit or a reload that ends the
//   command, within a bound;
// - a reload onto the same inverter hands the command in force, with its
//   reserve and the last reading, to the new controller (Handover, TakeOver);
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
#include "runtime/CriticalSection.h"
#include "runtime/ThreadRunner.h"
#include "runtime/Threads.h"
#include "runtime/TimeSources.h"
#include "runtime/Waits.h"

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

// A value read from the device that no home battery can show; the reading
// fails with it.
CORVANTA_DECLARE_EXCEPTION(EImplausibleReading, EBatteryControllerException);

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
// Found undone twice within this, a command is being fought over: rewriting
// it every minute would only flip the inverter's mode to and fro.
constexpr std::chrono::minutes CommandUndoneWindow{10};
// The pace of attempts at a command the device refuses: the first retry
// after this, each further one twice as late...
constexpr std::chrono::seconds FirstCommandRetryWait{1};
// ...up to this.
constexpr std::chrono::seconds MaxCommandRetryWait{30};

// What a reading may hold: a state of charge in percent, a capacity above
// 0 and below this (kWh), powers within plus or minus this (kW).
constexpr float MaxPlausibleCapacity = 1000;
constexpr float MaxPlausiblePower = 1000;

// Called on the worker with a text: each write a dry run leaves out, and
// what the controller found that the user should know.
using TDryRunWriteEvent = std::function<void(const std::string& text)>;
using TControllerNoticeEvent = std::function<void(const std::string& text)>;

// A register the device holds otherwise than the command in force wrote it.
struct TCommandDifference {
  uint16_t RegisterNo = 0;
  int Unit = 0;
  uint32_t Found = 0;
  uint32_t Expected = 0;
  // "register 40031 (unit 247) holds 2, expected 5"
  std::string Text() const;
};

// The live values of one reading.
struct TLiveValues {
  float FullCapacity = 0;     // kWh
  float StateOfCharge = 0;    // %
  float SolarGeneration = 0;  // kW
  float InverterPower = 0;    // kW
  float GridPower = 0;        // kW
  float BatteryPower = 0;     // kW
  float LoadPower = 0;        // kW
};

// What a controller hands to its successor on the same inverter at a
// reload, so the command in force and its guards go on.
struct TControllerHandover {
  // The command in force, or the newer one waiting to be written.
  TBatteryCommand Command;
  // The last reading and when it was taken; ReadUTC 0 for none.
  TLiveValues Values;
  TDateTime ReadUTC = 0;
  TMonotonicTime ReadAt{};
  // The inverter's state at start was looked at.
  bool StartChecked = false;
};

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
  // For an orderly exit, or a reload that ends the command: hands over self
  // consumption and waits up to `timeout` for the worker to write it; from
  // then on the worker's device exchanges give up as soon as the time is up
  // (the controller is to be destroyed). Logs the outcome after
  // `occasion` + ": "; true when it was written. False at once when the
  // worker is not running. Main thread.
  bool ReturnToSelfConsumption(std::chrono::milliseconds timeout = ExitCommandTimeout,
                               const std::string& occasion = "Exit");

  // Whether `other` drives the same inverter the same way: the same class
  // (and for a networked one the same address and unit). Main thread.
  virtual bool SameDevice(const TMainsBatteryController& other) const;
  // The command in force and the last reading, for a successor on the same
  // inverter. Main thread, with the worker stopped.
  TControllerHandover Handover() const;
  // Carries on from a predecessor on the same inverter: its command is
  // written again (in full, as every command is) and guarded as this
  // controller's own, and its reading counts until this one reads. Main
  // thread, before enabling.
  void TakeOver(const TControllerHandover& handover);

  // UTC of the last complete reading of the live values; 0 before the first.
  TDateTime LastReadingTime() const { return FLastReadingTime; }
  // A complete reading no older than FreshReadingLimit on the monotonic
  // clock; a reading dated after now is not fresh either.
  bool ReadingIsFresh() const;
  // "14:05:12", or "the start" before any reading: for messages.
  std::string LastReadingText() const;

  // A dry run reads the device and goes through every command, but writes
  // nothing: each write it leaves out is logged and passed to OnDryRunWrite.
  // Set before enabling.
  bool DryRun() const { return FDryRun; }
  void SetDryRun(bool value) { FDryRun = value; }
  void SetOnDryRunWrite(TDryRunWriteEvent handler);

  // What the user should know about the inverter although the controller
  // runs on, in one sentence; empty when there is nothing. For now: the
  // inverter does not hold the command (another program may be in control).
  std::string Problem() const;
  // Raised on the worker when Problem changes.
  void SetOnProblemChange(TNotifyEvent handler);
  // Raised on the worker with what the controller found and did on its own
  // that the user should see (the state found at start).
  void SetOnNotice(TControllerNoticeEvent handler);
  float FullCapacity() const { return FFullCapacity; }            // kWh
  float StateOfCharge() const { return FStateOfCharge; }          // %
  float CurrentCapacity() const { return GetCurrentCapacity(); }  // kWh
  float MaxExportPowerLimit() const { return FMaxExportPower; }
  TBatteryCommand CurrentCommand() const;
  TBatteryControllerStatus Status() const { return FStatus; }
  // The last failure in words (FailureText), for users: no exception class
  // names, which the log keeps. Empty unless the status is Error.
  std::string LastError() const;
  // The status's display text, with ": " + LastError when it is Error.
  std::string StatusWithErrorMessage() const;
  // The last attempt to read the live values failed (or could not be
  // made): the values are those read at LastReadingTime.
  bool LiveValuesStale() const { return FLiveValuesStale; }
  float ExportLimit() const { return FExportLimit; }          // kW
  float SolarGeneration() const { return FSolarGeneration; }  // kW
  float InverterPower() const { return FInverterPower; }      // kW, positive while generating
  std::string InverterPowerStr() const;
  float GridPower() const { return FGridPower; }  // kW, positive while importing
  std::string GridPowerStr() const;
  float BatteryPower() const { return FBatteryPower; }  // kW, positive while charging
  std::string BatteryPowerStr() const;
  float LoadPower() const { return FLoadPower; }  // kW

  // Raised on the worker when the status changes, and in Error when the
  // failure's message does.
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
  // full; empty when it holds the command. Reads the device.
  virtual std::vector<TCommandDifference> CommandDifferences() { return {}; }
  // The mode the device is found in at start, by its control registers:
  // Force Export, Self Consumption With Curtailment, or Self Consumption
  // for everything else (the device's own everyday mode included). Reads
  // the device; runs once, after InternalInitialise.
  virtual TBatteryControllerMode StartMode() { return bmSelfConsumption; }
  // A failure of a worker cycle in words for the user: what the status row
  // and the service's problem line say. Here the exception's message.
  virtual std::string FailureText(const std::exception& e) const { return e.what(); }
  // The last value read from the device, for the message of a reading that
  // cannot be ("register 30014 (unit 247) holds 65535").
  virtual std::string LastReadText() const { return "the inverter's reading"; }

  // What the device operations read, stored for every thread to see. A
  // value no home battery can show raises EImplausibleReading instead:
  // a state of charge outside 0 to 100 %, a capacity not above 0 or not
  // below MaxPlausibleCapacity, a power beyond MaxPlausiblePower either way.
  void SetFullCapacity(float kWh);
  void SetStateOfCharge(float percent);
  void SetSolarGeneration(float kW) { FSolarGeneration = PlausiblePower(kW, "solar generation"); }
  void SetInverterPower(float kW) { FInverterPower = PlausiblePower(kW, "inverter power"); }
  void SetGridPower(float kW) { FGridPower = PlausiblePower(kW, "grid power"); }
  void SetBatteryPower(float kW) { FBatteryPower = PlausiblePower(kW, "battery power"); }
  void SetLoadPower(float kW) { FLoadPower = PlausiblePower(kW, "load power"); }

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
  // values were read at `utc` (0: never).
  void SetLastReadingTime(TDateTime utc);

 private:
  // What the worker is doing, for ShouldAbandonExchange.
  enum class TWorkerPhase : uint8_t { Idle, Reading, Applying };

  void ThreadMethod(int& timeToNextRun);
  // Runs one step of a cycle; an exception is logged, becomes the last
  // error and the status Error, and the result is false. An implausible
  // reading is logged once per stretch of them.
  bool RunCycleStep(const std::function<void()>& step);
  void Initialise();
  // Ends a forced export or curtailment found at start that this run did
  // not command.
  void CheckStartMode();
  void ReadData();
  // `value` when it lies within [minimum, maximum] (above `minimum` when
  // `aboveMinimum`); else EImplausibleReading naming LastReadText.
  float Plausible(float value, float minimum, float maximum, bool aboveMinimum, const char* what,
                  const char* unit) const;
  float PlausiblePower(float kW, const char* what) const {
    return Plausible(kW, -MaxPlausiblePower, MaxPlausiblePower, false, what, " kW");
  }
  // Replaces a forced export that must not go on by self consumption.
  void GuardForcedExport();
  // After the link was lost, hands the command in force over again.
  void ReapplyAfterConnectionLoss();
  // Every CommandCheckInterval: hands the command in force over again when
  // the device no longer holds it, or reports the Problem when it was
  // undone before within CommandUndoneWindow.
  void CheckCommandInForce();
  // Sets (or with "" ends) the Problem, logging and raising the change.
  void SetProblem(const std::string& problem);
  // A refused command waits its turn: true while its retry is not yet due.
  bool CommandRetryWaiting(const TBatteryCommand& command) const;
  void RecordRefusedCommand(const TBatteryCommand& command);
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
  // This cycle is to read the live values and has not yet; the worker's own.
  bool FReadingDue = false;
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
  TNotifyEvent FOnProblemChange;
  TControllerNoticeEvent FOnNotice;
  std::string FProblem;
  // The command was found undone while a Problem: not written again until
  // the next command handed over from outside (a decision).
  bool FHoldingBack = false;
  // The command the worker is writing, while it does.
  TBatteryCommand FApplyingCommand;
  std::atomic<TBatteryControllerStatus> FStatus{bcsNotStarted};
  std::atomic<bool> FStoppingForGood{false};
  std::atomic<TWorkerPhase> FPhase{TWorkerPhase::Idle};
  std::atomic<bool> FConnectionLost{false};
  std::atomic<bool> FDryRun{false};
  std::atomic<bool> FLiveValuesStale{false};
  std::atomic<TDateTime> FLastReadingTime{0};
  std::atomic<TMonotonicTime> FLastReadingAt{TMonotonicTime::min()};
  // GetTickCount64 after which an exit no longer waits; 0 while not exiting.
  std::atomic<uint64_t> FExitDeadline{0};
  // The worker's own, like those below: when the command in force was last
  // written or checked.
  TMonotonicTime FLastCommandCheck{};
  // When the device was found not to hold the command, within CommandUndoneWindow.
  std::vector<TMonotonicTime> FCommandUndoneAt;
  // The start mode was looked at (or a predecessor did it).
  bool FStartChecked = false;
  // An implausible reading was logged, and no good one followed yet.
  bool FImplausibleReadingLogged = false;
  // The command the device refused last, and when it is tried again.
  TBatteryCommand FRefusedCommand;
  std::chrono::milliseconds FCommandRetryWait{0};
  TMonotonicTime FCommandRetryAt{};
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
