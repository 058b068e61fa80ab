/*
 * Drives a thread runner through starting, stopping, pausing, failing and being dropped. The
 * worker function is given at creation, nothing runs until a start, and the worker steers its loop
 * through two reference arguments: one ends the thread, the other sets the pause before the next
 * call. The workers capture test locals by reference and report through atomics or events, so a
 * test has to see the thread end before those locals go.
 */
#include "runtime/ThreadRunner.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "TestSupport.h"
#include "runtime/Threads.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::PatienceMs;
using test::TLogCapture;

TEST(ThreadRunnerTest, StartRunsOneWorkerThreadUntilStop) {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::mutex idsLock;
  std::set<uint32_t> workerThreads;
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int& timeToNextRun) {
    // The count goes above 1 only if two worker calls overlap, which would mean a second thread.
    if (++inside > 1) overlapped = true;
    {
      std::lock_guard lock(idsLock);
      workerThreads.insert(CurrentThreadID());
    }
    ++calls;
    --inside;
    timeToNextRun = 2;
  });
  EXPECT_TRUE(runner->Stopped());
  EXPECT_FALSE(runner->Running());
  ASSERT_TRUE(runner->Start());
  EXPECT_TRUE(runner->Running());
  // The runner is already running, so these starts must not add a thread. The set of ids and the
  // overlap flag would both show one.
  runner->StartAsync();
  runner->StartAsync();
  ASSERT_TRUE(WaitForFunction([&] { return calls >= 5; }, PatienceMs));
  EXPECT_TRUE(runner->Stop());
  EXPECT_FALSE(runner->Running());
  EXPECT_TRUE(runner->Stopped());
  EXPECT_FALSE(overlapped);
  std::lock_guard lock(idsLock);
  ASSERT_EQ(workerThreads.size(), 1u);
  EXPECT_NE(*workerThreads.begin(), CurrentThreadID());
}

TEST(ThreadRunnerTest, ANegativePauseMeansAtOnceAndFinishedEndsTheThread) {
  std::atomic<int> calls{0};
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool& finished, int& timeToNextRun) {
    timeToNextRun = -5;
    // The worker ends its own thread on call 20. No one calls Stop, so an exact count of 20 also
    // shows that no call follows the finished one.
    finished = ++calls == 20;
  });
  ASSERT_TRUE(runner->Start());
  EXPECT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, PatienceMs));
  EXPECT_FALSE(runner->Running());
  EXPECT_EQ(calls, 20);
}

TEST(ThreadRunnerTest, ResumeCutsALongPauseShort) {
  std::atomic<int> calls{0};
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int& timeToNextRun) {
    ++calls;
    timeToNextRun = 60000;
  });
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(WaitForFunction([&] { return calls == 1; }, PatienceMs));
  runner->Resume();
  EXPECT_TRUE(WaitForFunction([&] { return calls == 2; }, PatienceMs));
  EXPECT_TRUE(runner->Stop()) << "a stop also ends the long pause";
}

TEST(ThreadRunnerTest, StopFromInsideTheWorkerReturnsAtOnceAndTheThreadEndsAfterTheCall) {
  std::atomic<int> calls{0};
  std::atomic<bool> stopResult{true};
  std::atomic<bool> runningAfterStop{false};
  // The lambda is built before the runner exists, so it reaches the runner through this pointer,
  // which must be filled in before Start.
  TThreadRunner* self = nullptr;
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int&) {
    if (++calls == 2) {
      stopResult = self->Stop();
      runningAfterStop = self->Running();
    }
  });
  self = runner.get();
  runner->SetStopTimeout(60000);  // a Stop that waited would hold the thread for a minute
  ASSERT_TRUE(runner->Start());
  EXPECT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, PatienceMs));
  EXPECT_EQ(calls, 2);
  // From inside the worker, Stop can't report an ended thread, so it gives false and Running still
  // holds until the call returns.
  EXPECT_FALSE(stopResult);
  EXPECT_TRUE(runningAfterStop);
}

TEST(ThreadRunnerTest, PauseHoldsTheWorkerUntilResume) {
  std::atomic<int> calls{0};
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int&) { ++calls; });
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(WaitForFunction([&] { return calls > 0; }, PatienceMs));
  EXPECT_TRUE(runner->Pause());
  EXPECT_TRUE(runner->Paused());
  // Read after Pause has returned, so the check below demands that no call is counted from that
  // point on.
  const int pausedAt = calls;
  std::this_thread::sleep_for(250ms);  // a paused runner looks at its flags every 100 ms
  EXPECT_EQ(calls, pausedAt);
  runner->Resume();
  EXPECT_TRUE(WaitForFunction([&] { return calls > pausedAt; }, PatienceMs));
  EXPECT_TRUE(runner->Stop());
}

TEST(ThreadRunnerTest, AnEscapingExceptionEndsTheThreadAndALaterStartRunsAgain) {
  std::atomic<int> calls{0};
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int&) {
    ++calls;
    throw EConvertError("worker failed");
  });
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, PatienceMs));
  EXPECT_FALSE(runner->Running());
  EXPECT_EQ(calls, 1);
  runner->StartAsync();
  // Both conditions are needed: the runner was already stopped before this start, so Stopped alone
  // could hold before the second call has run.
  EXPECT_TRUE(WaitForFunction([&] { return calls == 2 && runner->Stopped(); }, PatienceMs));
}

TEST(ThreadRunnerTest, AStartDuringTheLastWorkerCallKeepsTheThreadRunning) {
  std::atomic<int> calls{0};
  TEventEx entered, release;
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool& finished, int&) {
    if (++calls == 1) {
      entered.SetEvent();
      release.WaitFor(PatienceMs);
      finished = true;  // the thread decides to end...
    }
  });
  ASSERT_TRUE(runner->Start());
  ASSERT_EQ(entered.WaitFor(PatienceMs), wrSignaled);
  runner->StartAsync();  // ...while a start arrives: no thread may be lost
  release.SetEvent();
  // Call 1 asked to finish, so a count of 3 shows that the loop went on past that request.
  EXPECT_TRUE(WaitForFunction([&] { return calls >= 3; }, PatienceMs));
  EXPECT_TRUE(runner->Running());
  EXPECT_TRUE(runner->Stop());
}

TEST(ThreadRunnerTest, AStopFollowedByAStartAlwaysLeavesTheRunnerRunning) {
  std::atomic<int> calls{0};
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int& timeToNextRun) {
    ++calls;
    timeToNextRun = 0;
  });
  ASSERT_TRUE(runner->Start());
  // Each pair races the thread's own look at the stop request.
  for (int i = 0; i < 200; ++i) {
    runner->StopAsync();
    runner->StartAsync();
    // Read after both requests, so the wait passes only on a worker call counted later than the
    // start.
    const int before = calls;
    ASSERT_TRUE(WaitForFunction([&] { return calls > before; }, PatienceMs)) << "pass " << i;
  }
  EXPECT_TRUE(runner->Stop());
}

TEST(ThreadRunnerTest, ItsThreadKeepsTheRunnerAliveUntilTheLoopEnds) {
  TEventEx release;
  std::weak_ptr<TThreadRunner> weak;
  {
    IThreadRunner runner = TThreadRunner::CreateStopped([&](bool& finished, int&) {
      release.WaitFor(PatienceMs);
      finished = true;
    });
    // The test's one owning pointer goes at the closing brace while the worker is still held by
    // the event. The weak pointer then shows whether the running thread keeps the runner alive.
    weak = runner;
    ASSERT_TRUE(runner->Start());
  }
  EXPECT_FALSE(weak.expired());
  release.SetEvent();
  EXPECT_TRUE(WaitForFunction([&] { return weak.expired(); }, PatienceMs));
}

TEST(ThreadRunnerTest, AStopThatTimesOutLogsADebugLineAndReturnsFalse) {
  TLogCapture log;
  TEventEx entered, release;
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int&) {
    entered.SetEvent();
    release.WaitFor(PatienceMs);
  });
  runner->SetStopTimeout(50);
  ASSERT_TRUE(runner->Start());
  ASSERT_EQ(entered.WaitFor(PatienceMs), wrSignaled);
  EXPECT_FALSE(runner->Stop());
  EXPECT_EQ(log.LinesContaining("ThreadRunner failed to stop before timeout").size(), 1u);
  // The worker never sets its finished argument, so the thread ends here only because the stop
  // request outlives the time-out.
  release.SetEvent();
  EXPECT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, PatienceMs));
}

}  // namespace
}  // namespace corvanta
