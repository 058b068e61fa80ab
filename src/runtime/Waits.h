// Waits and events: polling waits for a condition, and manual-reset events.
//
// Time-outs are milliseconds; -1 (WaitForever) waits without limit. No wait
// busy-spins: waits sleep in short slices between their checks, so a blocked
// thread costs no measurable processor time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/EnumUtils.h"

namespace corvanta {

constexpr int WaitForever = -1;

// The longest sleep between two checks of a polling wait: short enough that
// a condition is seen promptly, long enough that a waiting thread costs
// nothing measurable.
constexpr int MaxPollSlice = 5;

using TBooleanFunction = std::function<bool()>;

// Monotonic milliseconds; every time-out of the runtime services uses it.
uint64_t GetTickCount64();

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

}  // namespace corvanta
