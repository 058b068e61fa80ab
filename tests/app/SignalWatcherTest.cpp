#include "app/SignalWatcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// The signals the watcher has passed on, as the test's main thread sees them.
class TReceivedSignals {
 public:
  void Add(int signal) {
    {
      std::lock_guard lock(FLock);
      FSignals.push_back(signal);
    }
    FArrived.notify_all();
  }
  std::vector<int> WaitFor(size_t count) {
    std::unique_lock lock(FLock);
    FArrived.wait_for(lock, 30s, [&] { return FSignals.size() >= count; });
    return FSignals;
  }

 private:
  std::mutex FLock;
  std::condition_variable FArrived;
  std::vector<int> FSignals;
};

// SIGUSR1 from outside (the log rotation's) is passed on like the others,
// and must not end the watch, or SIGTERM would stay blocked with nobody
// left to take it.
TEST(SignalWatcherTest, ASigusr1FromOutsideIsPassedOnAndSigtermStillArrives) {
  TReceivedSignals received;
  TSignalWatcher watcher([&](int signal) { received.Add(signal); });
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  ASSERT_EQ(received.WaitFor(1), std::vector<int>{SIGUSR1});
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(received.WaitFor(2), (std::vector<int>{SIGUSR1, SIGTERM}));
}

}  // namespace
}  // namespace corvanta
