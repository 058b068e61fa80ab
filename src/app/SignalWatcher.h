// Turns SIGINT, SIGTERM and SIGHUP into a call on an ordinary thread, where
// it is safe to ask the main loop to stop or to queue a reload. Create it first thing in main(),
// before any other thread exists, so every thread inherits the blocked signals.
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
  // Set by the destructor before it wakes the watcher with SIGUSR1.
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace corvanta
