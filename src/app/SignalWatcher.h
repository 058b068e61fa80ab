// Turns SIGINT, SIGTERM, SIGHUP and SIGUSR1 into a call on an ordinary
// thread, where it is safe to ask the main loop to stop or to queue a reload
// or a reopening of the log. Create it first thing in main(), before any
// other thread exists, so every thread inherits the blocked signals.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace corvanta {

class TSignalWatcher {
 public:
  // `onSignal` runs on the watcher's thread with the signal's number.
  explicit TSignalWatcher(std::function<void(int signal)> onSignal);
  ~TSignalWatcher();
  TSignalWatcher(const TSignalWatcher&) = delete;
  TSignalWatcher& operator=(const TSignalWatcher&) = delete;

 private:
  void Watch();

  std::function<void(int)> FOnSignal;
  // Set by the destructor before it wakes the watcher with a SIGUSR1 of its own.
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace corvanta
