#include "runtime/ThreadRunner.h"

#include <thread>

#include "runtime/Threads.h"

namespace corvanta {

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
  FStopFlag = false;
  FStartRequested = true;
  if (FStartCount > 0) return;
  FThreadStarted.ResetEvent();
  FThreadStopped = false;
  ++FStartCount;
  try {
    // The thread's own reference keeps the runner alive until its loop ends.
    std::thread([self = shared_from_this()] { self->RunLoop(); }).detach();
  } catch (...) {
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
  FStopFlag = true;
  FEvent.SetEvent();
}

bool TThreadRunner::Stop() {
  StopAsync();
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
  return WaitForFunction([this] { return !FThreadRunning || FThreadPaused; }, FPauseTimeout, true);
}

void TThreadRunner::Resume() {
  FPauseFlag = false;
  FEvent.SetEvent();
}

bool TThreadRunner::RunningInThread() const {
  return FThreadRunning && FThreadID == CurrentThreadID();
}

void TThreadRunner::RunLoop() {
  FThreadID = CurrentThreadID();
  FThreadRunning = true;
  FThreadStarted.SetEvent();
  for (;;) {
    // Only a start requested from here on can cancel this pass's decision to end.
    FStartRequested = false;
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
        continue;
      }
    }
    FEvent.WaitForAndResetEvent(std::max(timeToNextRun, 0));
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
  FThreadStopped = true;
  --FStartCount;
  return true;
}

}  // namespace corvanta
