// Runs a worker over and over on a thread of its own, with start, pause and
// stop requests that take effect between calls.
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
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/CriticalSection.h"
#include "runtime/Waits.h"

namespace corvanta {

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
