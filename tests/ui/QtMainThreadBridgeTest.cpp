/*
 * Checks the hand-over of work from other threads to the GUI thread: worker threads queue
 * callables, and Qt's event loop, spun by qWaitFor or qWait, is what must run them while a
 * TQtMainThreadBridge is alive. The queue is shared by the whole process and outlives each bridge,
 * so a test that leaves items behind would disturb the counts of the next one. Workers are joined
 * before the captured locals go out of scope.
 */
#include "ui/bridge/QtMainThreadBridge.h"

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/MainThreadQueue.h"
#include "runtime/Threads.h"

namespace corvanta {
namespace {

constexpr int Patience = 30000;  // ms; waits end as soon as the work is done

TEST(QtMainThreadBridgeTest, WorkQueuedOnAnotherThreadRunsOnTheGuiThreadFromQtsLoop) {
  TQtMainThreadBridge bridge;
  EXPECT_TRUE(MainThreadIsServiced());
  std::atomic<int> ran{0};
  std::atomic<bool> onMainThread{true};
  std::thread worker([&] {
    for (int k = 0; k < 3; ++k) {
      QueueForMainThread([&] {
        // Once false it stays false, so one item on a wrong thread is still visible after the
        // later ones have run.
        onMainThread = onMainThread && RunningInMainThread();
        ++ran;
      });
    }
  });
  worker.join();
  // Only Qt's own loop runs here; nothing drains the queue by hand.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 3; }, Patience));
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(PendingMainThreadWork(), 0u);
}

TEST(QtMainThreadBridgeTest, ABurstOfWorkWakesTheLoopOnceAndRunsInOrder) {
  TQtMainThreadBridge bridge;
  constexpr int Items = 1000;
  std::vector<int> order;
  std::thread worker([&] {
    for (int k = 0; k < Items; ++k) QueueForMainThread([&order, k] { order.push_back(k); });
  });
  worker.join();
  EXPECT_EQ(bridge.WakesPosted(), 1) << "the loop was not running, so one wake carries them all";
  // Reading the vector without a lock relies on the items running on this same thread, in between
  // two calls of the predicate.
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == Items; }, Patience));
  for (int k = 0; k < Items; ++k) ASSERT_EQ(order[k], k);

  // Once drained, the next item wakes the loop again.
  std::atomic<bool> ranAgain{false};
  std::thread([&] { QueueForMainThread([&] { ranAgain = true; }); }).join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ranAgain.load(); }, Patience));
  EXPECT_EQ(bridge.WakesPosted(), 2);
}

TEST(QtMainThreadBridgeTest, WorkQueuedBeforeTheBridgeRunsOnceItIsThere) {
  std::atomic<bool> ran{false};
  std::thread([&] { QueueForMainThread([&] { ran = true; }); }).join();
  ASSERT_EQ(PendingMainThreadWork(), 1u);
  TQtMainThreadBridge bridge;
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, Patience));
}

TEST(QtMainThreadBridgeTest, AfterTheBridgeIsGoneQueuedWorkWaitsAndNothingIsPosted) {
  { TQtMainThreadBridge bridge; }
  EXPECT_FALSE(MainThreadIsServiced());
  std::atomic<bool> ran{false};
  std::thread([&] { QueueForMainThread([&] { ran = true; }); }).join();
  // An event that must not happen cannot be waited for, so the loop spins for a fixed 100 ms.
  QTest::qWait(100);
  EXPECT_FALSE(ran) << "no bridge, so Qt's loop must not have run it";
  EXPECT_EQ(ProcessMainThreadQueue(), 1u);
  EXPECT_TRUE(ran);
}

// Workers that queue while the bridge is being destroyed never post to a
// destroyed receiver (the sanitizer builds catch it if they do).
TEST(QtMainThreadBridgeTest, WorkersQueueingWhileTheBridgeGoesAwayAreSafe) {
  constexpr int MostPerWorker = 20000;
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) {
    workers.emplace_back([&] {
      for (int k = 0; k < MostPerWorker && !stop; ++k) {
        QueueForMainThread([] {});
        ++queued;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    TQtMainThreadBridge bridge;
    QTest::qWait(1);
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_GT(queued, 0);
  // Workers may have queued items after the last bridge was destroyed, so the rest is drained by
  // hand.
  while (ProcessMainThreadQueue() > 0) {
  }
  EXPECT_EQ(PendingMainThreadWork(), 0u);
}

}  // namespace
}  // namespace corvanta
