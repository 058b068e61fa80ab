/*
 * Checks how work reaches the main thread: it runs at once when queued there, and otherwise waits
 * until that thread processes its queue, runs a loop or waits while handling messages. Other
 * threads do the queueing, and a Recorder notes order and thread. A lifetime token ties work to an
 * object, so destroying the object either drops the work or waits for it to finish. The queue, the
 * loop and the wake hook are shared by the process, so a test has to leave the queue empty and the
 * main thread unserviced for the next.
 */
#include "runtime/MainThreadQueue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "runtime/Threads.h"
#include "runtime/Waits.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// Queues from another thread and waits until it has queued.
template <class F>
void FromOtherThread(F queueing) {
  // The main thread is blocked in this join, so `queueing` must not wait for its work to run.
  std::thread(queueing).join();
}

// Records which work ran, in order, and on which thread.
class Recorder {
 public:
  TMainThreadProc Item(int value) {
    // The work refers to the recorder, which must therefore live until the queue has been
    // processed.
    return [this, value] {
      std::lock_guard lock(FLock);
      FValues.push_back(value);
      // Once false it stays false, so a single item on a wrong thread is remembered however many
      // follow. With no items it remains true, which is why tests check the values as well.
      FOnMainThread = FOnMainThread && RunningInMainThread();
    };
  }
  std::vector<int> Values() {
    std::lock_guard lock(FLock);
    return FValues;
  }
  bool AllOnMainThread() {
    std::lock_guard lock(FLock);
    return FOnMainThread;
  }

 private:
  std::mutex FLock;
  std::vector<int> FValues;
  bool FOnMainThread = true;
};

struct TTarget {
  TLifetimeToken FLifetime;
};

TEST(MainThreadQueueTest, RunsAtOnceOnTheMainThread) {
  Recorder recorder;
  QueueForMainThread(recorder.Item(1));
  EXPECT_EQ(recorder.Values(), std::vector<int>{1});
  EXPECT_EQ(PendingMainThreadWork(), 0u);
}

TEST(MainThreadQueueTest, WorkFromOtherThreadsRunsInOrderOnTheMainThread) {
  Recorder recorder;
  FromOtherThread([&] {
    for (int i = 1; i <= 5; ++i) QueueForMainThread(recorder.Item(i));
  });
  EXPECT_TRUE(recorder.Values().empty()) << "queued, not run";
  EXPECT_EQ(PendingMainThreadWork(), 5u);
  EXPECT_EQ(ProcessMainThreadQueue(), 5u);
  EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(recorder.AllOnMainThread());
}

TEST(MainThreadQueueTest, WorkForADestroyedObjectIsDropped) {
  Recorder recorder;
  auto gone = std::make_unique<TTarget>();
  TTarget kept;
  FromOtherThread([&] {
    QueueForMainThread(recorder.Item(1), gone->FLifetime);
    QueueForMainThread(recorder.Item(2), kept.FLifetime);
  });
  // Destroyed after its work was queued but before it ran, so item 1 must vanish while item 2,
  // whose target lives on, still runs.
  gone.reset();
  EXPECT_TRUE(kept.FLifetime.Alive());
  ProcessMainThreadQueue();
  EXPECT_EQ(recorder.Values(), std::vector<int>{2});
}

TEST(MainThreadQueueTest, DestroyingAnObjectWaitsForItsWorkRunningOnTheMainThread) {
  auto target = std::make_unique<TTarget>();
  // The flags force one order: the work starts, the destroyer sees `running` and sets
  // `destroying`, and the work then finishes late on purpose.
  std::atomic<bool> running{false}, destroying{false}, workDone{false}, doneWhenDestroyed{false};
  FromOtherThread([&] {
    QueueForMainThread(
        [&] {
          running = true;
          WaitForFunction([&] { return destroying.load(); }, test::PatienceMs);
          // `destroying` is set just before the reset, so this pause lets the destruction begin
          // while the work is still running. A reset that did not wait would then read workDone as
          // false.
          std::this_thread::sleep_for(100ms);
          workDone = true;
        },
        target->FLifetime);
  });
  std::thread destroyer([&] {
    WaitForFunction([&] { return running.load(); }, test::PatienceMs);
    destroying = true;
    target.reset();
    doneWhenDestroyed = workDone.load();
  });
  ProcessMainThreadQueue();
  destroyer.join();
  EXPECT_TRUE(doneWhenDestroyed);
}

TEST(MainThreadQueueTest, QueuedWorkThatRaisesIsLoggedAndTheQueueGoesOn) {
  test::TLogCapture log;
  Recorder recorder;
  FromOtherThread([&] {
    QueueForMainThread([] { throw EConvertError("bad value"); });
    QueueForMainThread(recorder.Item(2));
  });
  // Work that raises still counts as processed, so both items are included.
  EXPECT_EQ(ProcessMainThreadQueue(), 2u);
  EXPECT_EQ(recorder.Values(), std::vector<int>{2});
  EXPECT_EQ(
      log.LinesContaining("Caught Exception: EConvertError bad value in QueueForMainThread").size(),
      1u);
}

TEST(MainThreadQueueTest, TheLoopRunsQueuedWorkUntilStopped) {
  // Relies on earlier tests having removed their loops and wake hooks.
  EXPECT_FALSE(MainThreadIsServiced());
  Recorder recorder;
  {
    TMainThreadLoop loop;
    EXPECT_TRUE(MainThreadIsServiced());
    std::thread producer([&] {
      for (int i = 1; i <= 3; ++i) {
        QueueForMainThread(recorder.Item(i));
        std::this_thread::sleep_for(5ms);
      }
      // Queued last, so the three items run before the loop is told to stop.
      QueueForMainThread([&loop] { loop.Stop(); });
    });
    loop.Run();
    producer.join();
    loop.Run();  // stopped for good: returns at once
  }
  EXPECT_FALSE(MainThreadIsServiced());
  EXPECT_EQ(recorder.Values(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(recorder.AllOnMainThread());
  // The loop above ended with its block, so the assertion here comes from having two alive at the
  // same time.
  EXPECT_THROW(
      {
        TMainThreadLoop first;
        TMainThreadLoop second;
      },
      EAssertionFailed);
}

TEST(MainThreadQueueTest, TheWakeHookHearsOfWorkQueuedFromOtherThreads) {
  std::atomic<int> wakes{0};
  SetMainThreadWakeHook([&] { ++wakes; });
  EXPECT_TRUE(MainThreadIsServiced());
  QueueForMainThread([] {});
  EXPECT_EQ(wakes, 0) << "ran at once, nothing to wake";
  FromOtherThread([] { QueueForMainThread([] {}); });
  EXPECT_EQ(wakes, 1);
  // The hook refers to a local counter and has to go before the test ends.
  SetMainThreadWakeHook(nullptr);
  EXPECT_FALSE(MainThreadIsServiced());
  // Runs the item queued above, which would otherwise be left for a later test that counts pending
  // work.
  EXPECT_EQ(ProcessMainThreadQueue(), 1u);
}

TEST(MainThreadQueueTest, AMainThreadWaitThatHandlesMessagesRunsQueuedWork) {
  std::atomic<bool> flag{false};
  std::thread producer([&] { QueueForMainThread([&] { flag = true; }); });
  // Without message handling the main thread merely polls, so the work stays queued and the wait
  // times out; the same wait with true runs it.
  EXPECT_FALSE(WaitForFunction([&] { return flag.load(); }, 100, false));
  EXPECT_TRUE(WaitForFunction([&] { return flag.load(); }, test::PatienceMs, true));
  producer.join();
}

}  // namespace
}  // namespace corvanta
