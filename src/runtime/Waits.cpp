/*
 * Polls conditions with short, growing pauses, and builds manual-reset events on a mutex and a
 * condition variable. The condition and flag waits all end in WaitForResult(), which looks first,
 * then checks the time, then pauses. Waiting on a single event sleeps until it is notified or time
 * runs out, whereas WaitForMultiple() goes round its events and sleeps on one unset event at a
 * time. A negative time-out skips every time check.
 */
#include "runtime/Waits.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "runtime/MainThreadQueue.h"
#include "runtime/Threads.h"

namespace corvanta {

namespace {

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

bool WaitForResult(const TBooleanFunction& condition, bool wanted, int maxWaitTime,
                   bool processMessages) {
  const uint64_t start = GetTickCount64();
  const bool handleMainThreadWork = processMessages && RunningInMainThread();
  int slice = 0;
  for (;;) {
    // Looked at before the clock, so a condition already met succeeds even with a time-out of 0.
    if (condition() == wanted) return true;
    const uint64_t elapsed = GetTickCount64() - start;
    if (maxWaitTime >= 0 && elapsed > static_cast<uint64_t>(maxWaitTime)) return false;
    int pause = slice;
    // Ends the last pause just past the limit: with a limit of 10 ms and 8 ms gone, it is at most
    // 3 ms, and 11 ms is the first count taken as timed out.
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
  // The steady clock never goes back, so subtracting an earlier reading cannot wrap round below
  // zero.
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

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

void TEventEx::SetEvent() {
  {
    // Set under the lock so that a waiter cannot find FSet false and then miss the notification
    // before it has gone to sleep.
    std::lock_guard lock(FLock);
    FSet = true;
  }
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

// The wake-up and the reset happen under one hold of the lock, so a single SetEvent() lets one
// such waiter through; others woken with it find FSet false again and go on waiting.
TWaitResult TEventEx::WaitForAndResetEvent(int timeout) {
  std::unique_lock lock(FLock);
  bool signalled = true;
  if (timeout < 0) {
    FSignalled.wait(lock, [this] { return FSet; });
  } else {
    signalled =
        FSignalled.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return FSet; });
  }
  FSet = false;
  return signalled ? wrSignaled : wrTimeout;
}

bool TEventEx::IsSet() {
  std::lock_guard lock(FLock);
  return FSet;
}

// Leaves the events as they are: none is reset. With `all`, each must be seen set within one pass,
// though they are read one after another and not at a single instant. Without it, the lowest set
// index wins.
TMultipleWaitResult WaitForMultiple(const std::vector<TEventEx*>& events, int timeout, bool all) {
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
    if (!firstUnset) return {wrSignaled, -1};
    const uint64_t elapsed = GetTickCount64() - start;
    if (timeout >= 0 && elapsed > static_cast<uint64_t>(timeout)) return {wrTimeout, -1};
    // Sleeping on one event wakes at once for it and polls the others.
    int pause = MaxPollSlice;
    if (timeout >= 0) pause = std::min<int64_t>(pause, timeout - int64_t(elapsed) + 1);
    // The result is not needed, as the next pass looks at the events again. Another event being
    // set is noticed after at most about MaxPollSlice ms.
    firstUnset->WaitFor(pause);
  }
}

}  // namespace corvanta
