/*
 * A lock that its holding thread may take again, with waits that can depend on a flag, be aborted
 * or report that they take too long. Ownership is gained only in TryEnter and given up only in
 * Leave; AcquireCore repeats TryEnter and sleeps on FStateChanged in between. FStateLock guards
 * the record of who holds the section and is held only briefly, so log lines and errors go out
 * after it is released. Each successful acquire needs one release on the same thread, by hand or
 * through a guard.
 */
#include "runtime/CriticalSection.h"

#include <algorithm>
#include <chrono>

#include "common/StrUtils.h"
#include "runtime/Threads.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// A lock waiter sleeps until the lock comes free or its flag changes (both
// wake it); it re-checks at least this often, and every MaxPollSlice ms when
// it has an abort function to ask.
constexpr int LockWaitRecheck = 1000;

}  // namespace

// An exception leaving a destructor would end the program, so a failing Release is logged instead.
// The last copy of a guard must go on the thread that acquired, or Release finds another holder.
TAutoCriticalSection::~TAutoCriticalSection() {
  if (!FSection) return;
  try {
    FSection->Release();
  } catch (const std::exception& e) {
    LogException(e, "TAutoCriticalSection.Destroy");
  }
}

// Sections must be owned by a shared_ptr, as AdoptIntoGuard calls shared_from_this.
ICriticalSectionEx<> TCriticalSectionEx<void>::Create(std::string name) {
  return std::make_shared<TCriticalSectionEx<void>>(TPassKey{}, std::move(name));
}

TCriticalSectionEx<void>::TCriticalSectionEx(TPassKey, std::string name)
    : FCriticalSectionName(std::move(name)) {}

std::string TCriticalSectionEx<void>::NameWithPointer() const {
  return FCriticalSectionName + " (" + AddressText(this) + ")";
}

// The result can be dropped: with no flag condition and no abort function, AcquireCore has no path
// that returns false.
void TCriticalSectionEx<void>::Acquire() { AcquireIfFlagHasValue(fvDontCare); }

bool TCriticalSectionEx<void>::TryAcquire() { return TryEnter(0); }

bool TCriticalSectionEx<void>::AcquireIfFlagHasValue(TFlagValue flagValue) {
  return AcquireCore(flagValue, 0, "Unknown", nullptr);
}

// Never waits. A nested acquire only raises the count and keeps the first acquirer: ID 7 followed
// by ID 9 on one thread leaves 7 with a count of 2.
bool TCriticalSectionEx<void>::TryEnter(int64_t acquirerID) {
  const uint32_t caller = CurrentThreadID();
  std::string logLine;
  {
    std::lock_guard lock(FStateLock);
    if (FHoldCount > 0 && FHeldByThreadID != caller) return false;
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
  if (!logLine.empty()) corvanta::DebugMsg(logLine);
  return true;
}

bool TCriticalSectionEx<void>::AcquireCore(TFlagValue flagValue, int64_t acquirerID,
                                           const std::string& acquirerText,
                                           const TBooleanFunction& abortAcquire) {
  const uint64_t start = GetTickCount64();
  // Both limits are read once, so a change applies from the next acquire; zero turns a limit off.
  const int64_t warnAfter = FLogDelayedAcquisitionAfter;
  const int64_t failAfter = FCriticalErrorAfterDelayedBy;
  bool warningArmed = warnAfter > 0;
  bool criticalErrorArmed = failAfter > 0;

  while (!TryEnter(acquirerID)) {
    if (abortAcquire && abortAcquire()) return false;
    const int64_t elapsed = static_cast<int64_t>(GetTickCount64() - start);
    if (warningArmed && elapsed > warnAfter) {
      warningArmed = false;
      LogWarning(UnableToAcquireText(acquirerText));
    }
    if (criticalErrorArmed && elapsed > failAfter) {
      // Disarmed before the call, so that if CriticalError returns, the wait goes on without
      // reporting again.
      criticalErrorArmed = false;
      CriticalError<ECriticalSectionAcquisitionTookTooLong>(UnableToAcquireText(acquirerText));
    }
    if (!FlagMatches(flagValue)) return false;

    // Sleep until the lock comes free, the flag changes or a limit is due.
    int64_t pause = abortAcquire ? MaxPollSlice : LockWaitRecheck;
    // The extra millisecond is for the strict comparison above: with a limit of 500 and 200
    // elapsed, the pause of 301 ends at 501, when the warning is due.
    if (warningArmed) pause = std::min(pause, warnAfter - elapsed + 1);
    if (criticalErrorArmed) pause = std::min(pause, failAfter - elapsed + 1);
    std::unique_lock lock(FStateLock);
    // The condition is tested under FStateLock, so a release or flag change since the failed
    // TryEnter is not missed. Waking promises nothing; another thread may get in first, and the
    // loop tries again.
    FStateChanged.wait_for(lock, std::chrono::milliseconds(pause),
                           [&] { return FHoldCount == 0 || !FlagMatches(flagValue); });
  }
  // The flag may have changed before the section was entered, or never have matched if it was free
  // at once. Leave takes back just this acquire, so an outer hold by the same thread survives.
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
    if (FHoldCount <= 0) {
      free = true;
    } else if (FHeldByThreadID != caller) {
      heldByOther = true;
    } else if (FLogAcquisition) {
      // The count is the one before this release, so the last release logs 1.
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
    // Repeats the ownership test to raise the error; the other thread's hold stays as it is.
    CheckAlreadyAcquired(ClassName() + ".Release");
    return;
  }
  if (!logLine.empty()) corvanta::DebugMsg(logLine);
  Leave();
}

void TCriticalSectionEx<void>::Leave() {
  {
    std::lock_guard lock(FStateLock);
    if (--FHoldCount == 0) {
      FHeldByThreadID = 0;
      FAcquirerID = 0;
    }
  }
  // Wakes all waiters, because a single one might give up over its flag and leave the free section
  // unnoticed until the others re-check.
  FStateChanged.notify_all();
}

void TCriticalSectionEx<void>::SetFlag(bool value) {
  {
    std::lock_guard lock(FStateLock);
    FFlag = value;
  }
  // A waiter whose wanted value is gone stops waiting, even while the section is still held.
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
  Acquire();
  return AdoptIntoGuard();
}

bool TCriticalSectionEx<void>::TryToStartAutoCriticalSection(IAutoCriticalSection& guard) {
  // The new hold is taken before the old guard is dropped, so a guard already on this section goes
  // from 1 to 2 and back to 1. On failure the old guard is dropped all the same.
  guard = TryAcquire() ? AdoptIntoGuard() : nullptr;
  return guard != nullptr;
}

IAutoCriticalSection TCriticalSectionEx<void>::AdoptIntoGuard() {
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

// Called with FStateLock held, so it should not call anything that takes that lock. A free section
// reads "Thread: 0".
std::string TCriticalSectionEx<void>::DescribeHolder(uint32_t threadID, int64_t) const {
  return "Thread: " + std::to_string(threadID);
}

std::string TCriticalSectionEx<void>::UnableToAcquireText(const std::string& acquirerText) const {
  TDateTime lastAcquired;
  {
    // Scoped so that the lock is free again when CurrentlyAcquiredBy takes it. The holder can
    // change in between, so the time and the thread may belong to different acquisitions.
    std::lock_guard lock(FStateLock);
    lastAcquired = FLastAcquisitionTime;
  }
  return "Unable to Acquire CriticalSection " + FCriticalSectionName +
         " For AcquirerID = " + acquirerText + " Currently Acquired by: " + CurrentlyAcquiredBy() +
         " Last Acquired: " + FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", lastAcquired);
}

}  // namespace corvanta
