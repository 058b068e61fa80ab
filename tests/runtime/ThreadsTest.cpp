/*
 * Checks how threads are told apart, what becomes of an exception that escapes a started thread,
 * and how blocking a thread from syncing with the main thread nests and stays with that thread.
 * Helper threads supply the view from elsewhere. Their results come back through captured locals,
 * which are read only after a join or a wait.
 */
#include "runtime/Threads.h"

#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "runtime/Waits.h"

namespace corvanta {
namespace {

using test::PatienceMs;
using test::TLogCapture;

// Runs `body` on another thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // Joining before returning lets callers capture plain locals by reference and read them straight
  // afterwards.
  std::thread(body).join();
}

TEST(ThreadIdentityTest, MainThreadAndOtherThreadsAreToldApart) {
  EXPECT_TRUE(RunningInMainThread());
  EXPECT_EQ(ThreadIdentifier(), "Main Thread");
  std::string identifier;
  uint32_t id = 0;
  bool isMain = true;
  OnOtherThread([&] {
    identifier = ThreadIdentifier();
    id = CurrentThreadID();
    isMain = RunningInMainThread();
  });
  EXPECT_FALSE(isMain);
  EXPECT_NE(id, CurrentThreadID());
  EXPECT_EQ(identifier, "Thread ID = " + std::to_string(id));
}

TEST(ThreadIdentityTest, StartThreadRunsOnceElsewhereAndLogsWhatEscapes) {
  TLogCapture log;
  std::atomic<int> calls{0};
  std::atomic<uint32_t> id{0};
  StartThread([&] {
    // Stored before the count goes up, so once the wait sees calls == 1 the id is already the new
    // thread's.
    id = CurrentThreadID();
    ++calls;
  });
  ASSERT_TRUE(WaitForFunction([&] { return calls == 1; }, PatienceMs));
  EXPECT_NE(id, CurrentThreadID());

  StartThread([] { throw EConvertError("not a number"); });
  EXPECT_TRUE(WaitForFunction(
      [&] {
        return !log.LinesContaining("Caught Exception: EConvertError not a number in StartThread")
                    .empty();
      },
      PatienceMs));
}

TEST(BarredThreadsTest, ZeroMeansTheCallingThreadAndBlocksNest) {
  EXPECT_FALSE(ThreadIsBlockedFromSyncWithMainThread());
  // Leaving the id out and passing the caller's own id reach the same count, here 2. The first
  // unblock takes it to 1, still blocked, and the second to 0.
  BlockSyncWithMainThread();
  BlockSyncWithMainThread(CurrentThreadID());
  EXPECT_TRUE(ThreadIsBlockedFromSyncWithMainThread(CurrentThreadID()));
  bool otherBlocked = true;
  OnOtherThread([&] { otherBlocked = ThreadIsBlockedFromSyncWithMainThread(); });
  EXPECT_FALSE(otherBlocked);
  UnblockSyncWithMainThread();
  EXPECT_TRUE(ThreadIsBlockedFromSyncWithMainThread());
  UnblockSyncWithMainThread(CurrentThreadID());
  EXPECT_FALSE(ThreadIsBlockedFromSyncWithMainThread());
}

}  // namespace
}  // namespace corvanta
