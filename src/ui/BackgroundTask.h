// Work that reads the disk off the main (GUI) thread, so a big history
// store never freezes a window; its result is handed back to the main
// thread through the main-thread queue (bridge/QtMainThreadBridge.h).
//
//   TBackgroundTask FTask;   // a window's member
//   FTask.Run<TFigures>([path] { return ReadFigures(path); },
//                       [this](TFigures figures) { Show(figures); });
//
// Only the result of the latest Run is handed back. The work must not
// throw; it says in its result what went wrong. Destroying the task waits
// for work under way and drops its result.
//
// Main (GUI) thread only; the work runs on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "runtime/MainThreadQueue.h"

namespace corvanta {

class TBackgroundTask {
 public:
  TBackgroundTask() = default;
  ~TBackgroundTask();
  TBackgroundTask(const TBackgroundTask&) = delete;
  TBackgroundTask& operator=(const TBackgroundTask&) = delete;

  template <class TResult>
  void Run(std::function<TResult()> work, std::function<void(TResult)> done) {
    const int run = ++FRuns;
    Start([this, run, work = std::move(work), done = std::move(done)] {
      auto result = std::make_shared<TResult>(work());
      QueueForMainThread(
          [this, run, done, result] {
            FDone = run;
            if (run == FRuns) done(std::move(*result));
          },
          FLifetime);
    });
  }

  // Whether a result is still to come.
  bool Busy() const { return FDone < FRuns; }

 private:
  // Waits for the work before (at most one runs), then starts `work`.
  void Start(std::function<void()> work);

  // Main thread only.
  int FRuns = 0;
  int FDone = 0;
  std::thread FThread;
  TLifetimeToken FLifetime;
};

}  // namespace corvanta
