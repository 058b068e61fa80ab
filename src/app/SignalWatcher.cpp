#include "app/SignalWatcher.h"

#include <pthread.h>
#include <signal.h>

namespace corvanta {

namespace {

// SIGUSR1 is also how the destructor wakes the watcher.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

TSignalWatcher::TSignalWatcher(std::function<void(int)> onSignal) : FOnSignal(std::move(onSignal)) {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  FThread = std::thread([this] { Watch(); });
}

TSignalWatcher::~TSignalWatcher() {
  FStopping = true;
  pthread_kill(FThread.native_handle(), SIGUSR1);
  FThread.join();
}

void TSignalWatcher::Watch() {
  const sigset_t set = WatchedSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    // Only our own SIGUSR1 ends the watch: one sent from outside must not
    // leave the other signals blocked with nobody waiting for them.
    if (signal == SIGUSR1 && FStopping) return;
    FOnSignal(signal);
  }
}

}  // namespace corvanta
