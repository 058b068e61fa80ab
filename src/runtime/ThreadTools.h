// Concurrency building blocks for every worker in the program: a worker-thread
// runner, named re-entrant locks, small thread-safe values, polling waits and
// the thread-identity helpers.
//
// A worker called once a second, woken early by Resume():
//
//   FRunner = TThreadRunner::CreateStopped([this](bool& finished, int& timeToNextRun) {
//     DoOnePass();            // must catch its own exceptions
//     timeToNextRun = 1000;   // ms until the next call; Resume() cuts it short
//   });
//   FRunner->Start();
//   ...
//   FRunner->Stop();          // in the owner's destructor, before its state goes
//
// A component's own lock (named after its class), held for short work only:
//
//   ICriticalSectionEx<> FCriticalSection =
//       TCriticalSectionEx<>::Create("TMyClass.CriticalSection");
//   {
//     auto guard = FCriticalSection->StartAutoCriticalSection();
//     ...                                   // released at the end of the scope
//   }
//
// A lock that records which operation holds it (T declared with CORVANTA_ENUM):
//
//   ICriticalSectionEx<TConnectionAcquirerID> FLock =
//       TCriticalSectionEx<TConnectionAcquirerID>::Create("TConnection.CriticalSection");
//   if (auto guard = FLock->StartAutoCriticalSection(caidRead, [this] { return FClosing; })) ...
//
// The I... names are the shared (reference-counted) handles, std::shared_ptr of
// the T... class. Time-outs are milliseconds; -1 (WaitForever) waits without
// limit. No wait busy-spins: waits sleep in short slices between their checks,
// so a blocked thread costs no measurable processor time.
//
// The main thread is the process's initial thread (the one that entered main()).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "common/DateUtils.h"
#include "common/EnumUtils.h"
#include "runtime/Logging.h"

namespace corvanta {

CORVANTA_DECLARE_EXCEPTION(ECriticalSectionException, ECriticalError);
CORVANTA_DECLARE_EXCEPTION(ECriticalSectionAcquisitionTookTooLong, ECriticalSectionException);
CORVANTA_DECLARE_EXCEPTION(ECriticalSectionNotHeld, ECriticalSectionException);
CORVANTA_DECLARE_EXCEPTION(ECriticalSectionHoldCountGoneNegative, ECriticalSectionException);
CORVANTA_DECLARE_EXCEPTION(EUseAfterFree, ECriticalError);
CORVANTA_DECLARE_EXCEPTION(EThreadStillRunning, ECriticalError);

constexpr int WaitForever = -1;

using TBooleanFunction = std::function<bool()>;

// Monotonic milliseconds; every time-out of the runtime services uses it.
uint64_t GetTickCount64();

// ---------------------------------------------------------------- threads

// The operating system's id of the calling thread.
uint32_t CurrentThreadID();
bool RunningInMainThread();
// "Main Thread", or "Thread ID = " + the id.
std::string ThreadIdentifier();
// Runs `proc` once on a new thread that ends with it. An exception escaping
// `proc` is logged (LogException) and goes no further.
void StartThread(std::function<void()> proc);
// For the destructor of a class whose thread calls its virtual operations:
// the thread `threadName` was found running there, so the parts of the
// object it calls may be gone already: its owner should have stopped it
// before destroying the object. Reported by
// CriticalErrorWithoutRaising (an assertion failure too in a debug build);
// the caller then stops the thread as well as it still can.
void ReportThreadStillRunning(const std::string& threadName);

// Threads that must not wait for the main thread (a despatcher bars the thread
// that is delivering an event). An id of 0 means the calling thread. Blocking
// twice needs two unblocks.
void BlockSyncWithMainThread(uint32_t threadID = 0);
void UnblockSyncWithMainThread(uint32_t threadID = 0);
bool ThreadIsBlockedFromSyncWithMainThread(uint32_t threadID = 0);

// ---------------------------------------------------------------- waits

// Calls `condition` until it returns true (true) or more than `maxWaitTime` ms
// have passed (false). It is always called at least once. Between calls the
// thread sleeps a few milliseconds; on the main thread with `processMessages`
// it runs work queued for the main thread instead (MainThreadQueue.h).
bool WaitForFunction(const TBooleanFunction& condition, int maxWaitTime,
                     bool processMessages = false);
bool WaitForFunctionFalse(const TBooleanFunction& condition, int maxWaitTime,
                          bool processMessages = false);
// Waits for `flag` to be true; on success clears it when `resetFlag` is true.
bool WaitForFlagEx(std::atomic<bool>& flag, int maxWaitTime, bool processMessages, bool resetFlag);

// ---------------------------------------------------------------- events

CORVANTA_ENUM(TWaitResult, uint8_t, wrSignaled, wrTimeout, wrAbandoned, wrError);

// A manual-reset event, not signalled when created.
class TEventEx {
 public:
  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(int timeout);
  // Waits, then resets the event whatever the outcome.
  TWaitResult WaitForAndResetEvent(int timeout);
  bool IsSet();

 private:
  std::mutex FLock;
  std::condition_variable FSignalled;
  bool FSet = false;
};
using IEventEx = std::shared_ptr<TEventEx>;

struct TMultipleWaitResult {
  TWaitResult Result;
  // The event that ended a wait for any one; -1 otherwise.
  int SignalledIndex;
};
// Waits until any one (or, with `all`, every one) of `events` is signalled.
TMultipleWaitResult WaitForMultiple(const std::vector<TEventEx*>& events, int timeout, bool all);

// ---------------------------------------------------------------- small values

class TBooleanFlag {
 public:
  static std::shared_ptr<TBooleanFlag> Create(bool value = false) {
    return std::make_shared<TBooleanFlag>(value);
  }
  explicit TBooleanFlag(bool value = false) : FFlag(value) {}
  void SetFlag(bool value) { FFlag.store(value); }
  bool Value() const { return FFlag.load(); }
  bool WaitForFlag(int timeout, bool processMessages = false);

 private:
  std::atomic<bool> FFlag;
};
using IBooleanFlag = std::shared_ptr<TBooleanFlag>;

class TThreadSafeInteger {
 public:
  static std::shared_ptr<TThreadSafeInteger> Create() {
    return std::make_shared<TThreadSafeInteger>();
  }
  // Both return the new value.
  int Increment() { return ++FValue; }
  int Decrement() { return --FValue; }
  int Value() const { return FValue.load(); }

 private:
  std::atomic<int> FValue{0};
};
using IThreadSafeInteger = std::shared_ptr<TThreadSafeInteger>;

// A marker inside an object that a stale pointer to the object would find
// changed: Check raises EUseAfterFree (a critical error) once it is destroyed.
class TUseAfterFreeCheck {
 public:
  TUseAfterFreeCheck() = default;
  ~TUseAfterFreeCheck();
  TUseAfterFreeCheck(const TUseAfterFreeCheck&) = delete;
  TUseAfterFreeCheck& operator=(const TUseAfterFreeCheck&) = delete;
  void Check(const std::string& detailsToLog) const;

 private:
  static constexpr uint64_t AliveValue = 0x0A11FE0A11FE0A11;
  static constexpr uint64_t DeadValue = 0xDEADDEADDEADDEAD;
  // Atomic so the destructor's store is never optimised away.
  std::atomic<uint64_t> FValue{AliveValue};
};

// ---------------------------------------------------------------- critical sections

// The condition of a flag-gated acquisition.
CORVANTA_ENUM(TFlagValue, uint8_t, fvSet, fvNotSet, fvDontCare);

constexpr int DefaultLogDelayedAcquisitionAfter = 1000;
constexpr int DefaultCriticalErrorAfterDelayedBy = 10000;

template <class TAcquirerID = void>
class TCriticalSectionEx;
template <class TAcquirerID = void>
using ICriticalSectionEx = std::shared_ptr<TCriticalSectionEx<TAcquirerID>>;

// Holds one acquisition of a section and releases it when destroyed.
class TAutoCriticalSection {
 public:
  // Takes over an acquisition the calling thread already made.
  explicit TAutoCriticalSection(ICriticalSectionEx<> acquired) : FSection(std::move(acquired)) {}
  ~TAutoCriticalSection();
  TAutoCriticalSection(const TAutoCriticalSection&) = delete;
  TAutoCriticalSection& operator=(const TAutoCriticalSection&) = delete;

 private:
  ICriticalSectionEx<> FSection;
};
using IAutoCriticalSection = std::shared_ptr<TAutoCriticalSection>;

// A named, re-entrant lock that records its holder. A wait for it logs one
// warning after LogDelayedAcquisitionAfter ms and raises
// ECriticalSectionAcquisitionTookTooLong after CriticalErrorAfterDelayedBy ms
// (the waiter then does not hold it); 0 or less turns either off.
template <>
class TCriticalSectionEx<void> : public std::enable_shared_from_this<TCriticalSectionEx<void>> {
 protected:
  struct TPassKey {};

 public:
  static ICriticalSectionEx<> Create(std::string name);
  TCriticalSectionEx(TPassKey, std::string name);
  virtual ~TCriticalSectionEx() = default;
  TCriticalSectionEx(const TCriticalSectionEx&) = delete;
  TCriticalSectionEx& operator=(const TCriticalSectionEx&) = delete;

  const std::string& CriticalSectionName() const { return FCriticalSectionName; }
  // Name + " (" + the object's address in hex + ")", as diagnostics show it.
  std::string NameWithPointer() const;
  bool LogAcquisition() const { return FLogAcquisition; }
  void SetLogAcquisition(bool value) { FLogAcquisition = value; }
  int LogDelayedAcquisitionAfter() const { return FLogDelayedAcquisitionAfter; }
  void SetLogDelayedAcquisitionAfter(int ms) { FLogDelayedAcquisitionAfter = ms; }
  int CriticalErrorAfterDelayedBy() const { return FCriticalErrorAfterDelayedBy; }
  void SetCriticalErrorAfterDelayedBy(int ms) { FCriticalErrorAfterDelayedBy = ms; }

  // Waits as long as needed (within the delay limits above).
  void Acquire();
  // One attempt without waiting.
  bool TryAcquire();
  // Undoes one acquisition. A release by a thread that does not hold the
  // section raises ECriticalSectionNotHeld; one release more than there were
  // acquisitions raises ECriticalSectionHoldCountGoneNegative.
  void Release();

  // A flag kept with the lock, false at creation; a waiter whose condition on
  // it stops holding gives up at once.
  void SetFlag(bool value);
  bool GetFlag() const { return FFlag; }
  // True holding the lock if the flag has `flagValue` once the lock is taken;
  // false, without the lock, as soon as the flag does not have it.
  bool AcquireIfFlagHasValue(TFlagValue flagValue);
  bool AcquireIfFlagSet() { return AcquireIfFlagHasValue(fvSet); }
  bool AcquireIfFlagNotSet() { return AcquireIfFlagHasValue(fvNotSet); }

  // Acquires (waiting); the guard releases.
  IAutoCriticalSection StartAutoCriticalSection();
  // One attempt: true and a guard that holds the lock, or false and no guard.
  bool TryToStartAutoCriticalSection(IAutoCriticalSection& guard);

  // The calling thread holds the section.
  bool AlreadyAcquired() const;
  // Critical error ECriticalSectionNotHeld when the caller does not hold it.
  void CheckAlreadyAcquired(const std::string& methodName) const;
  // "Thread: " + the holder's id (the variant puts its operation first).
  std::string CurrentlyAcquiredBy() const;

 protected:
  // One attempt; `acquirerID` is recorded by the outermost acquisition.
  bool TryEnter(int64_t acquirerID);
  // The wait loop shared by every acquisition; false when the flag condition
  // fails or `abortAcquire` returns true.
  bool AcquireCore(TFlagValue flagValue, int64_t acquirerID, const std::string& acquirerText,
                   const TBooleanFunction& abortAcquire);
  IAutoCriticalSection AdoptIntoGuard();
  int64_t CurrentAcquirerID() const;
  virtual std::string ClassName() const { return "TCriticalSectionEx"; }
  virtual std::string DescribeHolder(uint32_t threadID, int64_t acquirerID) const;

 private:
  bool FlagMatches(TFlagValue flagValue) const;
  void Leave();
  std::string UnableToAcquireText(const std::string& acquirerText) const;

  const std::string FCriticalSectionName;
  mutable std::mutex FStateLock;
  std::condition_variable FStateChanged;
  // Guarded by FStateLock.
  uint32_t FHeldByThreadID = 0;
  int FHoldCount = 0;
  int64_t FAcquirerID = 0;
  TDateTime FLastAcquisitionTime = 0;

  std::atomic<bool> FFlag{false};
  std::atomic<bool> FLogAcquisition{false};
  std::atomic<int> FLogDelayedAcquisitionAfter{DefaultLogDelayedAcquisitionAfter};
  std::atomic<int> FCriticalErrorAfterDelayedBy{DefaultCriticalErrorAfterDelayedBy};
};

// The acquirer-ID variant: each acquisition names the operation taking the
// lock, which diagnostics then show; waits may be given an abort function.
template <class TAcquirerID>
class TCriticalSectionEx : public TCriticalSectionEx<void> {
  static_assert(std::is_enum_v<TAcquirerID>, "TCriticalSectionEx<T> requires an Enumerated Type!");

 public:
  static ICriticalSectionEx<TAcquirerID> Create(std::string name) {
    return std::make_shared<TCriticalSectionEx>(TPassKey{}, std::move(name));
  }
  using TCriticalSectionEx<void>::TCriticalSectionEx;
  using TCriticalSectionEx<void>::Acquire;
  using TCriticalSectionEx<void>::TryAcquire;
  using TCriticalSectionEx<void>::AcquireIfFlagHasValue;
  using TCriticalSectionEx<void>::AcquireIfFlagSet;
  using TCriticalSectionEx<void>::AcquireIfFlagNotSet;
  using TCriticalSectionEx<void>::StartAutoCriticalSection;
  using TCriticalSectionEx<void>::TryToStartAutoCriticalSection;

  // False when `abortAcquire` returned true before the lock came free.
  bool Acquire(TAcquirerID id, const TBooleanFunction& abortAcquire = nullptr) {
    return AcquireIfFlagHasValue(fvDontCare, id, abortAcquire);
  }
  bool TryAcquire(TAcquirerID id) { return TryEnter(id); }
  bool AcquireIfFlagHasValue(TFlagValue flagValue, TAcquirerID id,
                             const TBooleanFunction& abortAcquire = nullptr) {
    return AcquireCore(flagValue, id, TEnumUtils<TAcquirerID>::EnumValueToID(id), abortAcquire);
  }
  bool AcquireIfFlagSet(TAcquirerID id) { return AcquireIfFlagHasValue(fvSet, id); }
  bool AcquireIfFlagNotSet(TAcquirerID id) { return AcquireIfFlagHasValue(fvNotSet, id); }

  // A guard holding the lock, or null when the acquisition was aborted.
  IAutoCriticalSection StartAutoCriticalSection(TAcquirerID id,
                                                const TBooleanFunction& abortAcquire = nullptr) {
    return Acquire(id, abortAcquire) ? AdoptIntoGuard() : nullptr;
  }
  bool StartAutoCriticalSectionIfFlagNotSet(TAcquirerID id, IAutoCriticalSection& guard) {
    guard = AcquireIfFlagNotSet(id) ? AdoptIntoGuard() : nullptr;
    return guard != nullptr;
  }
  bool TryToStartAutoCriticalSection(IAutoCriticalSection& guard, TAcquirerID id) {
    guard = TryAcquire(id) ? AdoptIntoGuard() : nullptr;
    return guard != nullptr;
  }

  // The outermost holder's operation; T's first value when free.
  TAcquirerID CurrentlyAcquiredByID() const {
    return static_cast<TAcquirerID>(CurrentAcquirerID());
  }

 protected:
  std::string ClassName() const override {
    return "TCriticalSectionEx<" + TEnumUtils<TAcquirerID>::Names().TypeName() + ">";
  }
  std::string DescribeHolder(uint32_t threadID, int64_t acquirerID) const override {
    return TEnumUtils<TAcquirerID>::EnumValueToID(acquirerID) + " (" +
           TCriticalSectionEx<void>::DescribeHolder(threadID, acquirerID) + ")";
  }
};

// ---------------------------------------------------------------- thread runner

// One pass of a runner's work. Each call gets finished = false and
// timeToNextRun = 1; set timeToNextRun to the pause (ms) before the next call
// and finished = true to end the thread after this call.
using TThreadWorkerMethod = std::function<void(bool& finished, int& timeToNextRun)>;

constexpr int ThreadRunnerDefaultStartTimeout = 2000;
constexpr int ThreadRunnerDefaultPauseTimeout = 2000;
constexpr int ThreadRunnerDefaultStopTimeout = 2000;

// Calls one worker over and over on a thread of its own. Stop and pause
// requests take effect between calls. While its thread runs, the runner keeps
// itself alive: stop it before dropping the last reference. An exception that
// escapes the worker ends the thread silently.
class TThreadRunner : public std::enable_shared_from_this<TThreadRunner> {
  struct TPassKey {};

 public:
  static std::shared_ptr<TThreadRunner> CreateStopped(TThreadWorkerMethod worker);
  // CreateStopped, then Start.
  static std::shared_ptr<TThreadRunner> Create(TThreadWorkerMethod worker);
  TThreadRunner(TPassKey, TThreadWorkerMethod worker);
  TThreadRunner(const TThreadRunner&) = delete;
  TThreadRunner& operator=(const TThreadRunner&) = delete;

  bool Running() const { return FThreadRunning; }
  bool Paused() const { return FThreadPaused; }
  // No worker thread is alive (true after construction).
  bool Stopped() const { return FThreadStopped; }
  int StartTimeout() const { return FStartTimeout; }
  void SetStartTimeout(int ms) { FStartTimeout = ms; }
  int PauseTimeout() const { return FPauseTimeout; }
  void SetPauseTimeout(int ms) { FPauseTimeout = ms; }
  int StopTimeout() const { return FStopTimeout; }
  void SetStopTimeout(int ms) { FStopTimeout = ms; }
  // A Stop on the main thread runs queued main-thread work while it waits.
  bool ProcessMessagesInStop() const { return FProcessMessagesInStop; }
  void SetProcessMessagesInStop(bool value) { FProcessMessagesInStop = value; }

  // Starts the thread unless one is alive (a pending stop is then cancelled).
  void StartAsync();
  // StartAsync, then waits up to StartTimeout for the thread to begin; false
  // (and a debug line) on time-out.
  bool Start();
  void StopAsync();
  // StopAsync, then waits up to StopTimeout for the thread to end; false (and
  // a debug line) on time-out. On the runner's own thread it returns false at
  // once and the thread ends when the current worker call returns.
  bool Stop();
  void PauseAsync();
  // PauseAsync, then waits up to PauseTimeout until the runner is paused or
  // not running (not on its own thread).
  bool Pause();
  // Ends a pause, and cuts the current wait between calls short.
  void Resume();
  // A stop was asked for and the thread has not yet left: a long worker call
  // may end early.
  bool StopRequested() const { return FStopFlag; }
  // The caller is the runner's worker thread.
  bool RunningInThread() const;

 private:
  void RunLoop();
  // Under the runner's section: counts the thread out unless a start arrived
  // meanwhile, in which case the thread carries on. True when it left.
  bool LeaveLoop(bool stoppedByRequest);

  const TThreadWorkerMethod FThreadWorkerMethod;
  const ICriticalSectionEx<> FCriticalSection;
  std::atomic<int> FStartCount{0};
  std::atomic<bool> FThreadRunning{false};
  TEventEx FThreadStarted;
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<bool> FThreadStopped{true};
  std::atomic<bool> FStopFlag{false};
  std::atomic<bool> FStartRequested{false};
  std::atomic<bool> FPauseFlag{false};
  std::atomic<bool> FThreadPaused{false};
  TEventEx FEvent;
  std::atomic<int> FStartTimeout{ThreadRunnerDefaultStartTimeout};
  std::atomic<int> FPauseTimeout{ThreadRunnerDefaultPauseTimeout};
  std::atomic<int> FStopTimeout{ThreadRunnerDefaultStopTimeout};
  std::atomic<bool> FProcessMessagesInStop{false};
};
using IThreadRunner = std::shared_ptr<TThreadRunner>;

}  // namespace corvanta
