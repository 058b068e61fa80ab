#include "runtime/ThreadBasedTimer.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/StrUtils.h"
#include "runtime/Logging.h"
#include "runtime/Threads.h"

namespace corvanta {

namespace {

std::atomic<int> TimerInstanceCount{0};

// A timer never destroyed is a leak of a thread and its owner's state;
// reported when the program ends (not thrown: nothing could catch it there).
struct TInstanceCountCheck {
  ~TInstanceCountCheck() {
    const int count = TimerInstanceCount.load();
    if (count != 0) {
      std::fprintf(stderr, "Assertion failed: TThreadBasedTimer InstanceCount = %d!\n", count);
    }
  }
} InstanceCountCheck;

// While another thread holds the timer's section, SetEnabled and SetInterval
// retry after this pause.
constexpr auto SectionRetryPause = std::chrono::milliseconds(1);

// The timer thread's pause while an event queued to the main thread runs.
constexpr int EventFiringRecheck = 100;

}  // namespace

uint32_t GetMilliSecondCount() { return static_cast<uint32_t>(GetTickCount64()); }

int32_t MilliSecondsUntil(uint32_t deadline, uint32_t now) {
  // The difference modulo 2^32, read as signed: a wrap in between is harmless.
  return static_cast<int32_t>(deadline - now);
}

TThreadBasedTimer::TThreadBasedTimer(std::string name, TMilliSecondClock clock)
    : FName(std::move(name)),
      FClock(std::move(clock)),
      FCriticalSection(TCriticalSectionEx<>::Create("TThreadBasedTimer.CriticalSection")),
      FThreadRunner(TThreadRunner::CreateStopped(
          [this](bool&, int& timeToNextRun) { TimerThread(timeToNextRun); })) {
  // The default fire method follows the same rule as a later change.
  SetEventFireMethod(efm_MainThread);
  ++TimerInstanceCount;
}

TThreadBasedTimer::~TThreadBasedTimer() {
  DebugMsg("Start TThreadBasedTimer.Destroy");
  Assert(!FThreadRunner->RunningInThread(),
         "TThreadBasedTimer " + FName + " destroyed from its own timer thread");
  // Events already queued to the main thread do nothing from here on.
  FLifetime.Invalidate();
  SetEnabled(false);
  WaitForFullShutdown();
  if (!FThreadRunner->Stopped()) {
    // The thread is still inside OnTimer; it uses this object, so wait for it.
    LogWarning("TThreadBasedTimer " + FName + " is waiting for its OnTimer handler to return");
    WaitForFunction([this] { return FThreadRunner->Stopped(); }, WaitForever);
  }
  DebugMsg("Finished TThreadBasedTimer.Destroy");
  --TimerInstanceCount;
}

int TThreadBasedTimer::InstanceCount() { return TimerInstanceCount.load(); }

void TThreadBasedTimer::SetEnabled(bool value) {
  DebugMsg(std::string("TThreadBasedTimer.SetEnabled ") + (value ? "TRUE" : "FALSE"));
  // A disable from inside the event while the owner is already disabling the
  // timer gives up: the owner waits for this very thread to end.
  const IAutoCriticalSection guard = TryToTakeSection(
      [this] { return FShuttingDown->Value() && FThreadRunner->RunningInThread(); });
  if (!guard) return;
  if (FEnabled->Value() == value || (value && FShuttingDown->Value())) return;
  FEnabled->SetFlag(value);
  FThreadRunner->Resume();
  if (value) {
    DebugMsg("TThreadBasedTimer.StartTimerThread ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~");
    FFirstRun = true;
    FThreadRunner->Start();
  } else {
    WaitForFullShutdown();
  }
}

void TThreadBasedTimer::SetInterval(int value) {
  Assert(value > 0, "TThreadBasedTimer " + FName + ": Interval must be greater than 0");
  const IAutoCriticalSection guard = TryToTakeSection([this] { return FShuttingDown->Value(); });
  FInterval = value;
  if (!guard) return;
  if (FEnabled->Value()) {
    SetNextEvent();
    FThreadRunner->Resume();
  }
}

void TThreadBasedTimer::SetOnTimer(TTimerEvent handler) {
  std::lock_guard lock(FOnTimerLock);
  FOnTimer = std::move(handler);
}

void TThreadBasedTimer::SetEventFireMethod(TThreadEventFireMethod value) {
  FEventFireMethod = value == efm_MainThread && !MainThreadIsServiced() ? efm_TimerThread : value;
}

IAutoCriticalSection TThreadBasedTimer::TryToTakeSection(const TBooleanFunction& giveUp) {
  for (;;) {
    IAutoCriticalSection guard;
    if (FCriticalSection->TryToStartAutoCriticalSection(guard)) return guard;
    if (giveUp()) return nullptr;
    std::this_thread::sleep_for(SectionRetryPause);
  }
}

void TThreadBasedTimer::WaitForFullShutdown() {
  DebugMsg("Start TThreadBasedTimer.WaitForFullShutdown");
  FShuttingDown->SetFlag(true);
  FThreadRunner->Stop();
  FShuttingDown->SetFlag(false);
  DebugMsg("Finished TThreadBasedTimer.WaitForFullShutdown");
}

void TThreadBasedTimer::SetNextEvent() { FNextEvent = FClock() + static_cast<uint32_t>(FInterval); }

void TThreadBasedTimer::TimerThread(int& timeToNextRun) {
  DebugMsg("Start TimerThread");
  if (FFirstRun) {
    FFirstRun = false;
    SetNextEvent();
    if (FFireImmediatelyOnEnable) {
      SendEvent();
      return;
    }
  }
  IAutoCriticalSection guard;
  if (!FCriticalSection->TryToStartAutoCriticalSection(guard)) {
    // The owner is enabling, disabling or re-timing the timer: look again
    // shortly (a pause of 0 would spin while the owner holds the section).
    DebugMsg("Failed to get CriticalSection");
    timeToNextRun = 1;
    return;
  }
  if (FEventFiring->Value()) {
    timeToNextRun = EventFiringRecheck;
    return;
  }
  const uint32_t now = FClock();
  DebugMsg("MilliSecondCount = " + std::to_string(now));
  const int32_t remaining = MilliSecondsUntil(FNextEvent, now);
  timeToNextRun = remaining;
  DebugMsg("TimeToNextRun = " + std::to_string(remaining));
  if (remaining > 0) return;
  // Set before the event runs, so a long event delays the next one.
  SetNextEvent();
  guard.reset();
  SendEvent();
}

void TThreadBasedTimer::SendEvent() {
  DebugMsg("TThreadBasedTimer.SendEvent");
  TTimerEvent handler;
  {
    std::lock_guard lock(FOnTimerLock);
    handler = FOnTimer;
  }
  if (!handler) return;
  if (FEventFireMethod == efm_TimerThread) {
    CallOnTimer(handler);
    return;
  }
  FEventFiring->SetFlag(true);
  QueueForMainThread(
      [this, handler, enabled = FEnabled, firing = FEventFiring, runner = FThreadRunner] {
        if (enabled->Value()) CallOnTimer(handler);
        firing->SetFlag(false);
        // Let the timer thread work out its next wait now rather than at its
        // next look at the firing flag.
        if (enabled->Value()) runner->Resume();
      },
      FLifetime);
}

void TThreadBasedTimer::CallOnTimer(const TTimerEvent& handler) {
  try {
    handler(*this);
  } catch (const std::exception& e) {
    LogException(e, "TThreadBasedTimer.OnTimer " + FName);
  } catch (...) {
    LogError("Unknown exception in TThreadBasedTimer.OnTimer " + FName);
  }
}

void TThreadBasedTimer::DebugMsg(const std::string& text) const {
  UseAfterFreeCheck.Check("TThreadBasedTimer.DebugMsg " + text);
  if (!FEnableLogging) return;
  corvanta::DebugMsg(std::string(9, '@') + " " + AddressText(this) + " " + ThreadIdentifier() +
                     " " + FName + " " + text);
}

}  // namespace corvanta
