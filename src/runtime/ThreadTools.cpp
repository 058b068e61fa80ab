/*
 * Implements the waits, events, named re-entrant lock and worker-thread runner through which
 * threads wait for and exclude one another. Polling waits call a condition between short sleeps,
 * while events and locks sleep on a condition variable whose state sits under a mutex. A lock is
 * taken through TryEnter, once or in AcquireCore's wait loop, and given back through Leave. The
 * runner joins these parts: StartAsync and LeaveLoop settle under its section whether a thread
 * lives on, and stop, pause and resume requests change an atomic flag before signalling the event
 * on which the loop sleeps.
 */
#include "runtime/ThreadTools.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/StrUtils.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadPlatform.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// The longest sleep between two checks of a polling wait: short enough that
// a condition is seen promptly, long enough that a waiting thread costs
// nothing measurable.
constexpr int MaxPollSlice = 5;
// A lock waiter sleeps until the lock comes free or its flag changes (both
// wake it); it re-checks at least this often, and every MaxPollSlice ms when
// it has an abort function to ask.
constexpr int LockWaitRecheck = 1000;

std::string AddressText(const void* address) {
  return IntToHex(reinterpret_cast<uintptr_t>(address), 8);
}

// Process-wide, never destroyed: detached threads may still look at it while
// the program's static objects are being torn down.
struct TBarredThreads {
  std::mutex Lock;
  std::vector<uint32_t> IDs;
};

TBarredThreads& BarredThreads() {
  // A function-local static is initialised once even when several threads arrive together, so all
  // callers share one list.
  static TBarredThreads* barred = [] {
    auto* list = new TBarredThreads;
    list->IDs.reserve(10);
    return list;
  }();
  return *barred;
}

uint32_t ThreadOrCaller(uint32_t threadID) { return threadID == 0 ? CurrentThreadID() : threadID; }

// Sleeps up to `ms` between two checks of a wait; on the main thread, when
// asked to, runs queued main-thread work instead of merely sleeping.
void PauseBetweenChecks(int ms, bool handleMainThreadWork) {
  if (handleMainThreadWork) {
    ProcessMainThreadQueueFor(ms);
  } else if (ms <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// A negative maxWaitTime never times out. The condition is tested before the clock, so a result
// that arrives during the last pause still counts as success.
bool WaitForResult(const TBooleanFunction& condition, bool wanted, int maxWaitTime,
                   bool processMessages) {
  const uint64_t start = GetTickCount64();
  const bool handleMainThreadWork = processMessages && RunningInMainThread();
  int slice = 0;
  for (;;) {
    if (condition() == wanted) return true;
    const uint64_t elapsed = GetTickCount64() - start;
    if (maxWaitTime >= 0 && elapsed > static_cast<uint64_t>(maxWaitTime)) return false;
    int pause = slice;
    // The time-out test is "more than", so the last pause is cut to end 1 ms past the limit: with
    // a limit of 10 and 8 ms elapsed it is min(5, 3) = 3, and the check at 11 ms is the last.
    if (maxWaitTime >= 0) pause = std::min<int64_t>(pause, maxWaitTime - int64_t(elapsed) + 1);
    PauseBetweenChecks(pause, handleMainThreadWork);
    // Quick conditions are met after a yield or two; slow ones cost a
    // wake-up every few milliseconds.
    slice = std::min(MaxPollSlice, slice == 0 ? 1 : slice * 2);
  }
}

}  // namespace

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------- threads

uint32_t CurrentThreadID() { return PlatformCurrentThreadID(); }

bool RunningInMainThread() { return CurrentThreadID() == PlatformMainThreadID(); }

std::string ThreadIdentifier() {
  return RunningInMainThread() ? "Main Thread" : "Thread ID = " + std::to_string(CurrentThreadID());
}

void StartThread(std::function<void()> proc) {
  // An exception leaving a std::thread's function would end the process through std::terminate,
  // hence the catch-all too. The thread is detached and cannot be joined, so whatever `proc`
  // refers to must outlive it or be owned by it.
  std::thread([proc = std::move(proc)] {
    try {
      proc();
    } catch (const std::exception& e) {
      LogException(e, "StartThread");
    } catch (...) {
      LogError("Unknown exception in StartThread");
    }
  }).detach();
}

void ReportThreadStillRunning(const std::string& threadName) {
  CriticalErrorWithoutRaising<EThreadStillRunning>(
      threadName + " is still running while its owner is being destroyed: stop it first");
}

void BlockSyncWithMainThread(uint32_t threadID) {
  auto& barred = BarredThreads();
  std::lock_guard lock(barred.Lock);
  barred.IDs.push_back(ThreadOrCaller(threadID));
}

void UnblockSyncWithMainThread(uint32_t threadID) {
  auto& barred = BarredThreads();
  std::lock_guard lock(barred.Lock);
  // One entry goes per call: a thread barred twice is listed twice and stays barred after the
  // first unblock. An id that is not listed is ignored.
  auto found = std::find(barred.IDs.begin(), barred.IDs.end(), ThreadOrCaller(threadID));
  if (found != barred.IDs.end()) barred.IDs.erase(found);
}

bool ThreadIsBlockedFromSyncWithMainThread(uint32_t threadID) {
  auto& barred = BarredThreads();
  std::lock_guard lock(barred.Lock);
  return std::find(barred.IDs.begin(), barred.IDs.end(), ThreadOrCaller(threadID)) !=
         barred.IDs.end();
}

// ---------------------------------------------------------------- waits

bool WaitForFunction(const TBooleanFunction& condition, int maxWaitTime, bool processMessages) {
  return WaitForResult(condition, true, maxWaitTime, processMessages);
}

bool WaitForFunctionFalse(const TBooleanFunction& condition, int maxWaitTime,
                          bool processMessages) {
  return WaitForResult(condition, false, maxWaitTime, processMessages);
}

bool WaitForFlagEx(std::atomic<bool>& flag, int maxWaitTime, bool processMessages, bool resetFlag) {
  const bool result =
      WaitForFunction([&flag] { return flag.load(); }, maxWaitTime, processMessages);
  if (result && resetFlag) flag = false;
  return result;
}

// ---------------------------------------------------------------- events

void TEventEx::SetEvent() {
  {
    std::lock_guard lock(FLock);
    FSet = true;
  }
  // Notifying after the mutex is released spares woken threads from blocking on it at once. All
  // waiters are woken because the event stays set until somebody resets it.
  FSignalled.notify_all();
}

void TEventEx::ResetEvent() {
  std::lock_guard lock(FLock);
  FSet = false;
}

TWaitResult TEventEx::WaitFor(int timeout) {
  std::unique_lock lock(FLock);
  if (timeout < 0) {
    FSignalled.wait(lock, [this] { return FSet; });
    return wrSignaled;
  }
  return FSignalled.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return FSet; })
             ? wrSignaled
             : wrTimeout;
}

// Wait and reset happen under one hold of FLock, so a single signal releases only one of several
// threads waiting here; the others find FSet false and sleep on. Signals do not add up: two
// SetEvent calls before a wait release it once.
TWaitResult TEventEx::WaitForAndResetEvent(int timeout) {
  std::unique_lock lock(FLock);
  bool signalled = true;
  if (timeout < 0) {
    FSignalled.wait(lock, [this] { return FSet; });
  } else {
    signalled =
        FSignalled.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return FSet; });
  }
  // After a time-out FSet is already false and FLock is still held, so this discards no signal
  // that came in late.
  FSet = false;
  return signalled ? wrSignaled : wrTimeout;
}

bool TEventEx::IsSet() {
  std::lock_guard lock(FLock);
  return FSet;
}

TMultipleWaitResult WaitForMultiple(const std::vector<TEventEx*>& events, int timeout, bool all) {
  // Waiting for all of nothing is already fulfilled, while waiting for any one of nothing could
  // never end and is reported as an error.
  if (events.empty()) return {all ? wrSignaled : wrError, -1};
  const uint64_t start = GetTickCount64();
  for (;;) {
    TEventEx* firstUnset = nullptr;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->IsSet()) {
        if (!all) return {wrSignaled, static_cast<int>(i)};
      } else if (!firstUnset) {
        firstUnset = events[i];
      }
    }
    // Reached with no unset event only when `all` is asked for, since otherwise the first set
    // event has returned above. Nothing is remembered between passes: an event that is reset
    // before the others are set counts as unset again.
    if (!firstUnset) return {wrSignaled, -1};
    const uint64_t elapsed = GetTickCount64() - start;
    if (timeout >= 0 && elapsed > static_cast<uint64_t>(timeout)) return {wrTimeout, -1};
    // Sleeping on one event wakes at once for it and polls the others.
    int pause = MaxPollSlice;
    if (timeout >= 0) pause = std::min<int64_t>(pause, timeout - int64_t(elapsed) + 1);
    firstUnset->WaitFor(pause);
  }
}

// ---------------------------------------------------------------- small values

bool TBooleanFlag::WaitForFlag(int timeout, bool processMessages) {
  return WaitForFunction([this] { return Value(); }, timeout, processMessages);
}

// The marker is tested before it is overwritten, so destroying the same object twice is reported
// as long as its memory still holds DeadValue.
TUseAfterFreeCheck::~TUseAfterFreeCheck() {
  try {
    Check("TUseAfterFreeCheck.Destroy");
  } catch (const ECriticalError&) {
    // Already logged and reported as a critical error; a destructor must not throw.
  }
  FValue.store(DeadValue);
}

void TUseAfterFreeCheck::Check(const std::string& detailsToLog) const {
  const uint64_t value = FValue.load();
  // Any value but AliveValue counts, so memory reused for something else is noticed as well as the
  // destructor's mark; the hex value in the message tells the two apart.
  if (value == AliveValue) return;
  CriticalError<EUseAfterFree>(detailsToLog + " Use After Free! " + AddressText(this) + " " +
                               IntToHex(value, 16) + " " + std::string(53, '@'));
}

// ---------------------------------------------------------------- critical sections

TAutoCriticalSection::~TAutoCriticalSection() {
  // The last reference to a guard must be dropped on the thread that acquired the section. Release
  // refuses other threads, and the section would then stay held.
  if (!FSection) return;
  try {
    FSection->Release();
  } catch (const std::exception& e) {
    LogException(e, "TAutoCriticalSection.Destroy");
  }
}

ICriticalSectionEx<> TCriticalSectionEx<void>::Create(std::string name) {
  // The section must be owned by a shared_ptr because AdoptIntoGuard calls shared_from_this; the
  // protected pass key keeps outside code from constructing one any other way.
  return std::make_shared<TCriticalSectionEx<void>>(TPassKey{}, std::move(name));
}

TCriticalSectionEx<void>::TCriticalSectionEx(TPassKey, std::string name)
    : FCriticalSectionName(std::move(name)) {}

std::string TCriticalSectionEx<void>::NameWithPointer() const {
  return FCriticalSectionName + " (" + AddressText(this) + ")";
}

void TCriticalSectionEx<void>::Acquire() { AcquireIfFlagHasValue(fvDontCare); }

bool TCriticalSectionEx<void>::TryAcquire() { return TryEnter(0); }

bool TCriticalSectionEx<void>::AcquireIfFlagHasValue(TFlagValue flagValue) {
  return AcquireCore(flagValue, 0, "Unknown", nullptr);
}

bool TCriticalSectionEx<void>::TryEnter(int64_t acquirerID) {
  const uint32_t caller = CurrentThreadID();
  std::string logLine;
  {
    std::lock_guard lock(FStateLock);
    if (FHoldCount > 0 && FHeldByThreadID != caller) return false;
    // Only the outermost acquisition records the holder and its operation. A nested one raises the
    // count, say from 1 to 2, and keeps the first acquirerID, so two releases are then needed to
    // free the section.
    if (FHoldCount == 0) {
      FHeldByThreadID = caller;
      FAcquirerID = acquirerID;
    }
    ++FHoldCount;
    FLastAcquisitionTime = LocalNow();
    if (FLogAcquisition) {
      logLine = "CriticalSection " + NameWithPointer() +
                " Acquired by: " + DescribeHolder(FHeldByThreadID, FAcquirerID) +
                " Hold Count: " + std::to_string(FHoldCount);
    }
  }
  // The line is built under FStateLock, to describe a consistent state, but written after it is
  // released, so that logging does not hold up other users of the section.
  if (!logLine.empty()) corvanta::DebugMsg(logLine);
  return true;
}

bool TCriticalSectionEx<void>::AcquireCore(TFlagValue flagValue, int64_t acquirerID,
                                           const std::string& acquirerText,
                                           const TBooleanFunction& abortAcquire) {
  const uint64_t start = GetTickCount64();
  // Both limits are read once, so changing them does not affect a wait already under way.
  const int64_t warnAfter = FLogDelayedAcquisitionAfter;
  const int64_t failAfter = FCriticalErrorAfterDelayedBy;
  bool warningArmed = warnAfter > 0;
  bool criticalErrorArmed = failAfter > 0;

  // The lock is tried before anything else: if it is free, neither abortAcquire nor the limits are
  // consulted. Waiters have no queue; each wake-up is just another attempt, which a different
  // thread may win.
  while (!TryEnter(acquirerID)) {
    if (abortAcquire && abortAcquire()) return false;
    const int64_t elapsed = static_cast<int64_t>(GetTickCount64() - start);
    if (warningArmed && elapsed > warnAfter) {
      warningArmed = false;
      LogWarning(UnableToAcquireText(acquirerText));
    }
    if (criticalErrorArmed && elapsed > failAfter) {
      criticalErrorArmed = false;
      CriticalError<ECriticalSectionAcquisitionTookTooLong>(UnableToAcquireText(acquirerText));
    }
    if (!FlagMatches(flagValue)) return false;

    // Sleep until the lock comes free, the flag changes or a limit is due.
    int64_t pause = abortAcquire ? MaxPollSlice : LockWaitRecheck;
    // Wakes just past the nearest limit. With the default of 1000 ms, a waiter at 1000 ms elapsed
    // is not yet late, sleeps min(1000, 1000 - 1000 + 1) = 1 ms and warns at 1001.
    if (warningArmed) pause = std::min(pause, warnAfter - elapsed + 1);
    if (criticalErrorArmed) pause = std::min(pause, failAfter - elapsed + 1);
    std::unique_lock lock(FStateLock);
    FStateChanged.wait_for(lock, std::chrono::milliseconds(pause),
                           [&] { return FHoldCount == 0 || !FlagMatches(flagValue); });
  }
  // The flag can change without the lock being held, so it is tested again now that the lock is
  // ours; on a mismatch the acquisition is undone before returning false.
  if (FlagMatches(flagValue)) return true;
  Leave();
  return false;
}

void TCriticalSectionEx<void>::Release() {
  const uint32_t caller = CurrentThreadID();
  bool free = false;
  bool heldByOther = false;
  std::string logLine;
  {
    std::lock_guard lock(FStateLock);
    // The case is only noted here and acted on after FStateLock is released: the error paths below
    // can lock that non-recursive mutex again, through AlreadyAcquired for instance, and would
    // deadlock.
    if (FHoldCount <= 0) {
      free = true;
    } else if (FHeldByThreadID != caller) {
      heldByOther = true;
    } else if (FLogAcquisition) {
      // The count is logged before Leave lowers it, so the release that frees the section shows 1.
      logLine = "CriticalSection " + NameWithPointer() +
                " Released by: " + DescribeHolder(FHeldByThreadID, FAcquirerID) +
                " Hold Count: " + std::to_string(FHoldCount);
    }
  }
  // One release too many finds the section free: its count would go below zero.
  if (free) {
    CriticalError<ECriticalSectionHoldCountGoneNegative>("CriticalSection " + NameWithPointer() +
                                                         " HoldCount has gone below zero: -1");
    return;
  }
  if (heldByOther) {
    CheckAlreadyAcquired(ClassName() + ".Release");
    return;
  }
  if (!logLine.empty()) corvanta::DebugMsg(logLine);
  // FStateLock was dropped in between, but the caller still holds the section, and no other thread
  // can change the count until Leave brings it to zero.
  Leave();
}

// Does no ownership check: the caller must hold the section. Nested releases notify too, but
// waiters sleep on until the count reaches zero or their flag condition fails.
void TCriticalSectionEx<void>::Leave() {
  {
    std::lock_guard lock(FStateLock);
    if (--FHoldCount == 0) {
      FHeldByThreadID = 0;
      FAcquirerID = 0;
    }
  }
  FStateChanged.notify_all();
}

void TCriticalSectionEx<void>::SetFlag(bool value) {
  {
    // FFlag is atomic, yet it is written under the mutex so that the change cannot fall between a
    // waiter's test of its condition and its going to sleep, where the notification would be
    // missed.
    std::lock_guard lock(FStateLock);
    FFlag = value;
  }
  FStateChanged.notify_all();
}

bool TCriticalSectionEx<void>::FlagMatches(TFlagValue flagValue) const {
  switch (flagValue) {
    case fvSet:
      return FFlag;
    case fvNotSet:
      return !FFlag;
    default:
      return true;
  }
}

IAutoCriticalSection TCriticalSectionEx<void>::StartAutoCriticalSection() {
  // If Acquire raises because the wait took too long, no guard is made, so nothing is released
  // that was never taken.
  Acquire();
  return AdoptIntoGuard();
}

bool TCriticalSectionEx<void>::TryToStartAutoCriticalSection(IAutoCriticalSection& guard) {
  // The assignment drops whatever guard was passed in, even when the attempt fails. The attempt
  // comes first, so renewing the sole guard of this same section takes the count from 1 to 2 and
  // back to 1 without freeing it.
  guard = TryAcquire() ? AdoptIntoGuard() : nullptr;
  return guard != nullptr;
}

IAutoCriticalSection TCriticalSectionEx<void>::AdoptIntoGuard() {
  // The guard's reference keeps the section alive until the release. Call this once per
  // acquisition, as each guard undoes exactly one.
  return std::make_shared<TAutoCriticalSection>(shared_from_this());
}

bool TCriticalSectionEx<void>::AlreadyAcquired() const {
  std::lock_guard lock(FStateLock);
  return FHoldCount > 0 && FHeldByThreadID == CurrentThreadID();
}

void TCriticalSectionEx<void>::CheckAlreadyAcquired(const std::string& methodName) const {
  if (AlreadyAcquired()) return;
  CriticalError<ECriticalSectionNotHeld>("CriticalSection " + NameWithPointer() +
                                         " not already acquired in " + methodName);
}

std::string TCriticalSectionEx<void>::CurrentlyAcquiredBy() const {
  std::lock_guard lock(FStateLock);
  return DescribeHolder(FHeldByThreadID, FAcquirerID);
}

int64_t TCriticalSectionEx<void>::CurrentAcquirerID() const {
  std::lock_guard lock(FStateLock);
  return FAcquirerID;
}

// Runs with FStateLock held, so an override must not call anything that locks it, such as
// CurrentlyAcquiredBy.
std::string TCriticalSectionEx<void>::DescribeHolder(uint32_t threadID, int64_t) const {
  return "Thread: " + std::to_string(threadID);
}

std::string TCriticalSectionEx<void>::UnableToAcquireText(const std::string& acquirerText) const {
  TDateTime lastAcquired;
  {
    // The lock covers only the copy, because CurrentlyAcquiredBy below takes it again. Holder and
    // time are therefore read at separate moments and may belong to different acquisitions.
    std::lock_guard lock(FStateLock);
    lastAcquired = FLastAcquisitionTime;
  }
  return "Unable to Acquire CriticalSection " + FCriticalSectionName +
         " For AcquirerID = " + acquirerText + " Currently Acquired by: " + CurrentlyAcquiredBy() +
         " Last Acquired: " + FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", lastAcquired);
}

// ---------------------------------------------------------------- thread runner

std::shared_ptr<TThreadRunner> TThreadRunner::CreateStopped(TThreadWorkerMethod worker) {
  return std::make_shared<TThreadRunner>(TPassKey{}, std::move(worker));
}

std::shared_ptr<TThreadRunner> TThreadRunner::Create(TThreadWorkerMethod worker) {
  auto runner = CreateStopped(std::move(worker));
  runner->Start();
  return runner;
}

TThreadRunner::TThreadRunner(TPassKey, TThreadWorkerMethod worker)
    : FThreadWorkerMethod(std::move(worker)),
      FCriticalSection(TCriticalSectionEx<>::Create("TThreadRunner.CriticalSection")) {}

void TThreadRunner::StartAsync() {
  auto guard = FCriticalSection->StartAutoCriticalSection();
  // Both flags are set before the count is looked at, so a live thread about to leave sees them in
  // LeaveLoop and carries on. The pause flag is left alone: a runner paused before its start
  // begins paused.
  FStopFlag = false;
  FStartRequested = true;
  if (FStartCount > 0) return;
  FThreadStarted.ResetEvent();
  // Cleared before the thread exists, so a Stop that follows at once waits for the new thread
  // instead of finding the runner already stopped.
  FThreadStopped = false;
  ++FStartCount;
  try {
    // The thread's own reference keeps the runner alive until its loop ends.
    std::thread([self = shared_from_this()] { self->RunLoop(); }).detach();
  } catch (...) {
    // Creating a thread can throw; undoing the count lets a later start try again, and a Stop does
    // not wait for a thread that never came.
    --FStartCount;
    FThreadStopped = true;
    throw;
  }
}

bool TThreadRunner::Start() {
  StartAsync();
  if (FThreadStarted.WaitFor(FStartTimeout) == wrSignaled) return true;
  corvanta::DebugMsg("ThreadRunner failed to start before timeout");
  return false;
}

void TThreadRunner::StopAsync() {
  // The flag goes first: once the event wakes the loop, the request must already be visible.
  FStopFlag = true;
  FEvent.SetEvent();
}

bool TThreadRunner::Stop() {
  StopAsync();
  // The worker's own thread would be waiting for itself and could only time out.
  if (RunningInThread()) return false;
  const bool stopped = WaitForFunction([this] { return FThreadStopped.load(); }, FStopTimeout,
                                       FProcessMessagesInStop);
  if (!stopped) corvanta::DebugMsg("ThreadRunner failed to stop before timeout");
  return stopped;
}

void TThreadRunner::PauseAsync() {
  FPauseFlag = true;
  FEvent.SetEvent();
}

bool TThreadRunner::Pause() {
  PauseAsync();
  if (RunningInThread()) return false;
  // A runner that is not running counts as paused at once. On the main thread this wait always
  // runs queued main-thread work, whatever ProcessMessagesInStop says, so such work may run inside
  // Pause.
  return WaitForFunction([this] { return !FThreadRunning || FThreadPaused; }, FPauseTimeout, true);
}

void TThreadRunner::Resume() {
  FPauseFlag = false;
  FEvent.SetEvent();
}

bool TThreadRunner::RunningInThread() const {
  // The id alone is not enough: the system may give it to another thread after this one has ended.
  return FThreadRunning && FThreadID == CurrentThreadID();
}

void TThreadRunner::RunLoop() {
  // Stored before FThreadRunning, so whoever sees the runner running also sees the id of its
  // present thread.
  FThreadID = CurrentThreadID();
  FThreadRunning = true;
  FThreadStarted.SetEvent();
  for (;;) {
    // Only a start requested from here on can cancel this pass's decision to end.
    FStartRequested = false;
    // While paused the loop looks again every 100 ms, or at once when Resume, Stop or Pause
    // signals FEvent.
    int timeToNextRun = 100;
    if (FPauseFlag) {
      FThreadPaused = true;
    } else {
      FThreadPaused = false;
      timeToNextRun = 1;
      bool finished = false;
      bool raised = false;
      try {
        FThreadWorkerMethod(finished, timeToNextRun);
      } catch (...) {
        // The worker's contract: an escaping exception ends the thread, silently.
        raised = true;
      }
      if (finished || raised) {
        if (LeaveLoop(false)) return;
        // A start came in during the call, so the worker is called again without a pause, unless
        // the runner has been paused.
        continue;
      }
    }
    // A negative pause would mean waiting without limit, so it is raised to 0. A signal sent
    // during the worker call is still set here and ends the wait immediately.
    FEvent.WaitForAndResetEvent(std::max(timeToNextRun, 0));
    // The stop request is tested only after a pass, so a stop that comes before the first one
    // still lets an unpaused worker be called once.
    if (FStopFlag && LeaveLoop(true)) return;
  }
}

bool TThreadRunner::LeaveLoop(bool stoppedByRequest) {
  IAutoCriticalSection guard;
  try {
    guard = FCriticalSection->StartAutoCriticalSection();
  } catch (const ECriticalError&) {
    // Starts hold the section only briefly; leave without it rather than hang.
  }
  // A StartAsync since the decision to end (it clears the stop request, and
  // flags itself) keeps this thread running instead of starting another.
  if (guard && (stoppedByRequest ? !FStopFlag : FStartRequested.load())) return false;
  FThreadRunning = false;
  FThreadPaused = false;
  // A waiting Stop may return from here on, before this thread has finished. A start made then
  // still blocks on the section until the guard goes, by which time the count is lowered and a new
  // thread can be created.
  FThreadStopped = true;
  --FStartCount;
  return true;
}

}  // namespace corvanta
