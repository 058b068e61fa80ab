// A periodic timer with a thread of its own, independent of any message loop.
//
//   FTimer = std::make_unique<TThreadBasedTimer>("TMyPriceSource.Timer");
//   FTimer->SetEventFireMethod(efm_TimerThread);
//   FTimer->SetOnTimer([this](TThreadBasedTimer&) { Tick(); });
//   FTimer->SetEnabled(true);    // first event one Interval from now
//   ...
//   FTimer.reset();              // in the owner's destructor: disables, waits for the thread
//
// OnTimer is raised every Interval ms on the timer thread (efm_TimerThread) or,
// queued, on the main thread (efm_MainThread, see MainThreadQueue.h). The next
// deadline is set before the event is sent, so a long event delays the next
// one. An exception escaping OnTimer is logged (LogException) and the timer
// carries on. A handler may enable, disable or re-time its own timer; it must
// not destroy it from the timer thread. After SetEnabled(false) returns no
// event starts; one already queued to the main thread finds the timer disabled
// (or destroyed) and does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/EnumUtils.h"
#include "runtime/CriticalSection.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/SharedValues.h"
#include "runtime/ThreadRunner.h"
#include "runtime/Waits.h"

namespace corvanta {

CORVANTA_ENUM(TThreadEventFireMethod, uint8_t, efm_MainThread, efm_TimerThread);

// A 32-bit millisecond counter that wraps to 0 after 2^32 ms (about 49.7 days).
using TMilliSecondClock = std::function<uint32_t()>;
// The system's counter (GetTickCount64 cut to 32 bits).
uint32_t GetMilliSecondCount();
// Milliseconds from `now` until `deadline`, across a wrap; 0 or less when due.
int32_t MilliSecondsUntil(uint32_t deadline, uint32_t now);

class TThreadBasedTimer {
 public:
  using TTimerEvent = std::function<void(TThreadBasedTimer& sender)>;
  static constexpr int DefaultInterval = 1000;

  // A disabled timer; `clock` is replaceable for tests.
  explicit TThreadBasedTimer(std::string name, TMilliSecondClock clock = GetMilliSecondCount);
  // Disables the timer and waits for its thread. Not from the timer thread.
  ~TThreadBasedTimer();
  TThreadBasedTimer(const TThreadBasedTimer&) = delete;
  TThreadBasedTimer& operator=(const TThreadBasedTimer&) = delete;

  const std::string& Name() const { return FName; }
  bool Enabled() const { return FEnabled->Value(); }
  // The timer thread is alive: enabled, or still inside OnTimer after a
  // disable that stopped waiting for it.
  bool ThreadRunning() const { return !FThreadRunner->Stopped(); }
  // True starts the timer thread (waiting up to 2000 ms for it to begin);
  // false stops it (waiting up to 2000 ms, unless called on the timer thread).
  void SetEnabled(bool value);
  int Interval() const { return FInterval; }
  // Greater than 0 (EAssertionFailed otherwise). While enabled, the next
  // event is due one new interval from now.
  void SetInterval(int value);
  // Takes effect at the next event.
  void SetOnTimer(TTimerEvent handler);
  bool FireImmediatelyOnEnable() const { return FFireImmediatelyOnEnable; }
  // False: the first event comes one interval after enabling; true: at once.
  void SetFireImmediatelyOnEnable(bool value) { FFireImmediatelyOnEnable = value; }
  TThreadEventFireMethod EventFireMethod() const { return FEventFireMethod; }
  // efm_MainThread (the default) is stored only while the main thread is
  // serviced (MainThreadIsServiced); otherwise efm_TimerThread is stored.
  void SetEventFireMethod(TThreadEventFireMethod value);
  bool EnableLogging() const { return FEnableLogging; }
  // Traces the timer's steps at debug level.
  void SetEnableLogging(bool value) { FEnableLogging = value; }

  // Live timers in the process.
  static int InstanceCount();

 private:
  void TimerThread(int& timeToNextRun);
  void SendEvent();
  void SetNextEvent();
  // Takes the section by non-waiting attempts; null when `giveUp` says so.
  IAutoCriticalSection TryToTakeSection(const TBooleanFunction& giveUp);
  // Exceptions escaping the handler are logged; the timer carries on.
  void CallOnTimer(const TTimerEvent& handler);
  void WaitForFullShutdown();
  void DebugMsg(const std::string& text) const;

  const std::string FName;
  const TMilliSecondClock FClock;
  mutable std::mutex FOnTimerLock;
  TTimerEvent FOnTimer;
  // Shared flags: a queued main-thread event tests them after the timer is gone.
  const IBooleanFlag FEnabled = TBooleanFlag::Create();
  const IBooleanFlag FEventFiring = TBooleanFlag::Create();
  const IBooleanFlag FShuttingDown = TBooleanFlag::Create();
  std::atomic<int> FInterval{DefaultInterval};
  std::atomic<TThreadEventFireMethod> FEventFireMethod{efm_MainThread};
  std::atomic<uint32_t> FNextEvent{0};
  std::atomic<bool> FFireImmediatelyOnEnable{false};
  std::atomic<bool> FFirstRun{false};
  std::atomic<bool> FEnableLogging{false};
  const ICriticalSectionEx<> FCriticalSection;
  TUseAfterFreeCheck UseAfterFreeCheck;
  TLifetimeToken FLifetime;
  const IThreadRunner FThreadRunner;
};

}  // namespace corvanta
