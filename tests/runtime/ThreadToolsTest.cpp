/*
 * Exercises the threading tools from small to large: thread identity, waits, events, shared
 * values, critical sections and the thread runner. Where a test needs another thread's view, it
 * runs a short body that is joined before the result is read, or holds a second thread in a known
 * state with an event, a flag or the section itself. Things that should happen are polled for with
 * a long bound, so a slow machine only delays them; short sleeps and time-outs show that something
 * does not happen. The critical section tests share a fixture that makes a new section for each
 * test.
 */
#include "runtime/ThreadTools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <thread>

#include "TestSupport.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::TLogCapture;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A bound for what should happen at once; only a broken build reaches it.
constexpr int Generous = 10000;

// Operation ids for the sections that record who holds them. taidNotSet is what a free section
// reports, and the names of the others turn up as text in the messages compared below.
CORVANTA_ENUM(TTestAcquirerID, uint8_t, taidNotSet, taidRead, taidWrite);

// Runs `body` on another thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // The join lets a body capture the caller's locals by reference and lets the caller read them
  // afterwards without atomics. An exception that left the body would end the process, so bodies
  // that expect one catch it themselves.
  std::thread(body).join();
}

// Tells whether a thread other than the caller could take the section right now. Asking on the
// calling thread would prove nothing, because a holder may take the section again. What the probe
// takes it gives back on the same thread, so the section is left as it was found.
bool OtherThreadCanTake(const ICriticalSectionEx<>& section) {
  bool taken = false;
  OnOtherThread([&] {
    taken = section->TryAcquire();
    if (taken) section->Release();
  });
  return taken;
}

// ---------------------------------------------------------------- threads

TEST(ThreadIdentityTest, MainThreadAndOtherThreadsAreToldApart) {
  EXPECT_TRUE(RunningInMainThread());
  EXPECT_EQ(ThreadIdentifier(), "Main Thread");
  std::string identifier;
  uint32_t id = 0;
  // Starts with the wrong answer, so the check fails if the other thread never stores its own.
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
    // The id is stored before the count goes up, so once calls reads 1 the id is there to compare.
    id = CurrentThreadID();
    ++calls;
  });
  ASSERT_TRUE(WaitForFunction([&] { return calls == 1; }, Generous));
  EXPECT_NE(id, CurrentThreadID());

  // Nothing joins this thread, so the log line is the sign that the exception was caught instead
  // of ending the process.
  StartThread([] { throw EConvertError("not a number"); });
  EXPECT_TRUE(WaitForFunction(
      [&] {
        return !log.LinesContaining("Caught Exception: EConvertError not a number in StartThread")
                    .empty();
      },
      Generous));
}

TEST(BarredThreadsTest, ZeroMeansTheCallingThreadAndBlocksNest) {
  EXPECT_FALSE(ThreadIsBlockedFromSyncWithMainThread());
  // Blocks on one thread add up, whether it is named by default or by its id: two blocks, then one
  // unblock leaves it barred and the second frees it. The pairs must balance, because later tests
  // run on this same thread.
  BlockSyncWithMainThread();
  BlockSyncWithMainThread(CurrentThreadID());
  EXPECT_TRUE(ThreadIsBlockedFromSyncWithMainThread(CurrentThreadID()));
  // Starts as true, so only a real answer from the other thread, which was never blocked, can
  // clear it.
  bool otherBlocked = true;
  OnOtherThread([&] { otherBlocked = ThreadIsBlockedFromSyncWithMainThread(); });
  EXPECT_FALSE(otherBlocked);
  UnblockSyncWithMainThread();
  EXPECT_TRUE(ThreadIsBlockedFromSyncWithMainThread());
  UnblockSyncWithMainThread(CurrentThreadID());
  EXPECT_FALSE(ThreadIsBlockedFromSyncWithMainThread());
}

// ---------------------------------------------------------------- waits

TEST(WaitTest, ZeroTimeOutStillCallsTheFunction) {
  int calls = 0;
  // The comma expression counts the call and then yields false, so the condition never holds and
  // only the time-out can end the wait.
  EXPECT_FALSE(WaitForFunction([&] { return ++calls, false; }, 0));
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(WaitForFunction([] { return true; }, 0));
  EXPECT_TRUE(WaitForFunctionFalse([] { return false; }, 0));
}

TEST(WaitTest, GivesUpAfterTheTimeOutWithoutSpinning) {
  int calls = 0;
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(WaitForFunction([&] { return ++calls, false; }, 200));
  EXPECT_GE(GetTickCount64() - start, 200u);
  // A few checks per slice of a few milliseconds; a spinning wait makes millions.
  EXPECT_LT(calls, 1000);
}

TEST(WaitTest, NoLimitWaitsUntilTheConditionHolds) {
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    flag = true;
  });
  // The last argument asks for the flag to be cleared once the wait succeeds. That is why the 20
  // ms wait further down times out, and why the final wait, which passes false there, leaves the
  // flag set.
  EXPECT_TRUE(WaitForFlagEx(flag, WaitForever, false, true));
  setter.join();
  EXPECT_FALSE(flag) << "reset after the wait";
  EXPECT_FALSE(WaitForFlagEx(flag, 20, false, true));
  flag = true;
  EXPECT_TRUE(WaitForFlagEx(flag, 0, false, false));
  EXPECT_TRUE(flag) << "left alone without ResetFlag";
}

// ---------------------------------------------------------------- events

TEST(EventExTest, StaysSignalledUntilReset) {
  TEventEx event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.WaitFor(10), wrTimeout);
  event.SetEvent();
  // A time-out of 0 only looks at the event. This wait leaves it signalled, while
  // WaitForAndResetEvent below clears it, so the same call made again times out.
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  EXPECT_TRUE(event.IsSet());
  EXPECT_EQ(event.WaitForAndResetEvent(0), wrSignaled);
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.WaitForAndResetEvent(10), wrTimeout);
  EXPECT_FALSE(event.IsSet());
}

TEST(EventExTest, SetOnAnotherThreadEndsAWaitWithoutLimit) {
  TEventEx event;
  std::thread setter([&] {
    // The delay gives the main thread time to be waiting already. The result is the same in either
    // order, since the event stays signalled.
    std::this_thread::sleep_for(20ms);
    event.SetEvent();
  });
  EXPECT_EQ(event.WaitFor(WaitForever), wrSignaled);
  setter.join();
}

TEST(EventExTest, WaitForMultipleReportsTheEventThatEndedIt) {
  TEventEx first, second;
  // The last argument picks the kind of wait: false ends on one event, true needs them all.
  EXPECT_EQ(WaitForMultiple({&first, &second}, 20, false).Result, wrTimeout);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    second.SetEvent();
  });
  const TMultipleWaitResult any = WaitForMultiple({&first, &second}, Generous, false);
  setter.join();
  EXPECT_EQ(any.Result, wrSignaled);
  // The index is the position in the list passed in, counted from 0, so the second event gives 1.
  EXPECT_EQ(any.SignalledIndex, 1);
  // The second event is still signalled, because the wait before did not reset it, but the first
  // is not, so waiting for both times out. Once the first is set too, even a wait of 0 succeeds.
  EXPECT_EQ(WaitForMultiple({&first, &second}, 20, true).Result, wrTimeout);
  first.SetEvent();
  EXPECT_EQ(WaitForMultiple({&first, &second}, 0, true).Result, wrSignaled);
}

// ---------------------------------------------------------------- small values

TEST(SmallValuesTest, ThreadSafeIntegerLosesNoUpdate) {
  TThreadSafeInteger counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.Increment();
      for (int i = 0; i < 5000; ++i) counter.Decrement();
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread leaves 10000 - 5000 = 5000 behind, and four of them make 20000. The joins come
  // first, so no update is still under way.
  EXPECT_EQ(counter.Value(), 20000);
  // Increment gives back the value after the step, not the one before it.
  EXPECT_EQ(counter.Increment(), 20001);
}

TEST(SmallValuesTest, BooleanFlagWaitSeesAnotherThreadsSet) {
  IBooleanFlag flag = TBooleanFlag::Create();
  // No thread has set the flag yet, so this wait runs out and returns false.
  EXPECT_FALSE(flag->WaitForFlag(10));
  std::thread setter([&] { flag->SetFlag(true); });
  EXPECT_TRUE(flag->WaitForFlag(Generous));
  setter.join();
}

TEST(UseAfterFreeCheckTest, AMarkerThatWasDestroyedRaisesEUseAfterFree) {
  alignas(TUseAfterFreeCheck) unsigned char storage[sizeof(TUseAfterFreeCheck)];
  auto* check = new (storage) TUseAfterFreeCheck;
  EXPECT_NO_THROW(check->Check("TThing.DebugMsg alive"));
  // Only the object's life ends here. The buffer belongs to the test, so its bytes stay in place
  // for the next check.
  check->~TUseAfterFreeCheck();
  try {
    check->Check("TThing.DebugMsg stale");
    FAIL() << "no exception";
  } catch (const EUseAfterFree& e) {
    // Only the two ends of the message are fixed: the caller's text in front and the marker's
    // bytes behind. What stands between them is left open.
    EXPECT_THAT(e.Message(), StartsWith("TThing.DebugMsg stale Use After Free! "));
    EXPECT_THAT(e.Message(), EndsWith(" DEADDEADDEADDEAD " + std::string(53, '@')));
  }
}

// ---------------------------------------------------------------- critical sections

class CriticalSectionTest : public ::testing::Test {
 protected:
  // A section without an acquirer type, so its messages can name a holder only by thread.
  ICriticalSectionEx<> FSection = TCriticalSectionEx<>::Create("TTest.CriticalSection");
  // What CurrentlyAcquiredBy reports while the test's own thread holds the section. The fixture is
  // built on that thread, so the id is the right one.
  const std::string FHolder = "Thread: " + std::to_string(CurrentThreadID());
};

TEST_F(CriticalSectionTest, IsFreeForOthersOnlyAfterAsManyReleasesAsAcquisitions) {
  FSection->Acquire();
  // The holder may enter again, which takes the hold count to 2. The first release brings it to 1
  // and others are still kept out; the second brings it to 0 and the holder's id reads as 0.
  FSection->Acquire();
  EXPECT_EQ(FSection->CurrentlyAcquiredBy(), FHolder);
  EXPECT_FALSE(OtherThreadCanTake(FSection));
  FSection->Release();
  EXPECT_TRUE(FSection->AlreadyAcquired());
  EXPECT_FALSE(OtherThreadCanTake(FSection));
  FSection->Release();
  EXPECT_FALSE(FSection->AlreadyAcquired());
  EXPECT_EQ(FSection->CurrentlyAcquiredBy(), "Thread: 0");
  EXPECT_TRUE(OtherThreadCanTake(FSection));
}

TEST_F(CriticalSectionTest, OneReleaseTooManyRaisesHoldCountGoneNegative) {
  FSection->Acquire();
  FSection->Release();
  try {
    // The count is already 0, so this release would take it to -1, the number in the message. The
    // count must not stay there, which is why the probe at the end takes the section once more.
    FSection->Release();
    FAIL() << "no exception";
  } catch (const ECriticalSectionHoldCountGoneNegative& e) {
    EXPECT_EQ(e.Message(), "CriticalSection " + FSection->NameWithPointer() +
                               " HoldCount has gone below zero: -1");
  }
  EXPECT_TRUE(OtherThreadCanTake(FSection)) << "the failed release changed nothing";
}

TEST_F(CriticalSectionTest, ReleaseOrCheckByAThreadThatDoesNotHoldItIsACriticalError) {
  FSection->Acquire();
  std::string message;
  OnOtherThread([&] {
    try {
      // The section is held, but by another thread, so the error is about the holder. The extra
      // release in the test above came when no one held the section, and raised the hold count
      // error instead.
      FSection->Release();
    } catch (const ECriticalSectionNotHeld& e) {
      message = e.Message();
    }
  });
  EXPECT_EQ(message, "CriticalSection " + FSection->NameWithPointer() +
                         " not already acquired in TCriticalSectionEx.Release");
  EXPECT_THAT(FSection->NameWithPointer(), StartsWith("TTest.CriticalSection ("));
  EXPECT_TRUE(FSection->AlreadyAcquired()) << "still held by its holder";
  EXPECT_NO_THROW(FSection->CheckAlreadyAcquired("TTest.Method"));
  FSection->Release();
  EXPECT_THROW(FSection->CheckAlreadyAcquired("TTest.Method"), ECriticalSectionNotHeld);
}

TEST_F(CriticalSectionTest, ASlowAcquisitionLogsOneWarningAndThenGetsTheLock) {
  TLogCapture log(log_Warning);
  FSection->SetLogDelayedAcquisitionAfter(100);
  // With 0 there is no critical limit: the waiter below sits through its 100 ms warning and 300 ms
  // more, and still gets the lock instead of an exception.
  FSection->SetCriticalErrorAfterDelayedBy(0);
  FSection->Acquire();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    FSection->Acquire();
    // Stored only after Acquire has returned, so got stays false for as long as the waiter is kept
    // out.
    got = FSection->AlreadyAcquired();
    FSection->Release();
  });
  ASSERT_TRUE(WaitForFunction(
      [&] { return !log.LinesContaining("Unable to Acquire CriticalSection ").empty(); },
      Generous));
  // Held for a few more warning periods: the warning is not repeated.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(got);
  FSection->Release();
  // The waiter has to be finished before the lines are counted, or a second warning could still
  // come after the count.
  waiter.join();
  EXPECT_TRUE(got);
  const auto lines = log.LinesContaining("Unable to Acquire");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              HasSubstr(" Warning Unable to Acquire CriticalSection TTest.CriticalSection "
                        "For AcquirerID = Unknown Currently Acquired by: " +
                        FHolder + " Last Acquired: "));
}

TEST_F(CriticalSectionTest, AnAcquisitionPastTheCriticalLimitRaisesWithoutTheLock) {
  TLogCapture log(log_Warning);
  FSection->SetLogDelayedAcquisitionAfter(50);
  // The warning is due after 50 ms and the error later, so a single blocked Acquire goes through
  // both stages and logs two lines.
  FSection->SetCriticalErrorAfterDelayedBy(200);
  FSection->Acquire();
  std::string message;
  // Starts as true, so the check fails unless the thread that gave up really finds that it does
  // not hold the section.
  bool heldAfterwards = true;
  OnOtherThread([&] {
    try {
      FSection->Acquire();
    } catch (const ECriticalSectionAcquisitionTookTooLong& e) {
      message = e.Message();
    }
    heldAfterwards = FSection->AlreadyAcquired();
  });
  EXPECT_THAT(message, StartsWith("Unable to Acquire CriticalSection TTest.CriticalSection For "
                                  "AcquirerID = Unknown Currently Acquired by: " +
                                  FHolder));
  EXPECT_FALSE(heldAfterwards);
  EXPECT_EQ(log.LinesContaining("Unable to Acquire").size(), 2u) << "the warning, then the error";
  // The main thread entered once, so one release must free the section. A claim left behind by the
  // failed attempt would make the probe fail.
  FSection->Release();
  EXPECT_TRUE(OtherThreadCanTake(FSection));
}

TEST_F(CriticalSectionTest, FlagGatedAcquisitionGivesUpWithoutWaitingForTheLock) {
  TEventEx release;
  std::thread holder([&] {
    FSection->Acquire();
    release.WaitFor(Generous);
    FSection->Release();
  });
  // Polls until the holder has the section. The probe itself takes the section for a moment, which
  // at worst makes the holder wait briefly for its turn.
  ASSERT_TRUE(WaitForFunction([&] { return !OtherThreadCanTake(FSection); }, Generous));

  FSection->SetFlag(true);
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(FSection->AcquireIfFlagNotSet());
  // The holder keeps the section for up to 10000 ms unless released, so a call that waited for it
  // would go past this limit of 5000.
  EXPECT_LT(GetTickCount64() - start, uint64_t(Generous / 2)) << "did not wait for the holder";

  FSection->SetFlag(false);
  // Neither 0 nor 1, so a waiter that never stored its result can't pass for one that was refused.
  std::atomic<int> outcome{-1};
  std::thread waiter([&] { outcome = FSection->AcquireIfFlagNotSet(); });
  // Gives the waiter time to find the flag clear and start waiting, so that the flag changes
  // during its wait and not before.
  std::this_thread::sleep_for(50ms);
  FSection->SetFlag(true);
  waiter.join();
  EXPECT_EQ(outcome, 0) << "the flag became set while it waited";

  release.SetEvent();
  holder.join();
  // The flag is still set and the section is now free, so the opposite test of the flag succeeds.
  // The same state makes AcquireIfFlagNotSet fail below.
  EXPECT_TRUE(FSection->AcquireIfFlagSet());
  EXPECT_TRUE(FSection->AlreadyAcquired());
  FSection->Release();
  EXPECT_FALSE(FSection->AcquireIfFlagNotSet());
  EXPECT_FALSE(FSection->AlreadyAcquired()) << "entered, found the flag set and left again";
}

TEST_F(CriticalSectionTest, GuardsReleaseWhenDropped) {
  IAutoCriticalSection guard = FSection->StartAutoCriticalSection();
  EXPECT_TRUE(FSection->AlreadyAcquired());
  bool otherGot = true;
  OnOtherThread([&] {
    IAutoCriticalSection otherGuard;
    otherGot = FSection->TryToStartAutoCriticalSection(otherGuard);
    // A failed try must leave the guard null, or dropping it would release a section that this
    // thread never got.
    EXPECT_EQ(otherGuard, nullptr);
  });
  EXPECT_FALSE(otherGot);
  // The guard owns one acquisition, and resetting it gives that one back on this thread. The same
  // variable can then take a new guard.
  guard.reset();
  EXPECT_FALSE(FSection->AlreadyAcquired());

  ASSERT_TRUE(FSection->TryToStartAutoCriticalSection(guard));
  EXPECT_TRUE(FSection->AlreadyAcquired());
  EXPECT_FALSE(OtherThreadCanTake(FSection));
  guard.reset();
  EXPECT_TRUE(OtherThreadCanTake(FSection));
}

TEST(AcquirerCriticalSectionTest, RecordsTheOutermostHoldersOperation) {
  auto section = TCriticalSectionEx<TTestAcquirerID>::Create("TTestConnection.CriticalSection");
  EXPECT_EQ(section->CurrentlyAcquiredByID(), taidNotSet);
  ASSERT_TRUE(section->Acquire(taidRead));
  // A nested entry by the same thread succeeds but does not replace the recorded id: taidRead came
  // first and stays until the outermost release.
  ASSERT_TRUE(section->TryAcquire(taidWrite));
  EXPECT_EQ(section->CurrentlyAcquiredByID(), taidRead);
  EXPECT_EQ(section->CurrentlyAcquiredBy(),
            "taidRead (Thread: " + std::to_string(CurrentThreadID()) + ")");
  std::string message;
  OnOtherThread([&] {
    try {
      section->Release();
    } catch (const ECriticalSectionNotHeld& e) {
      message = e.Message();
    }
  });
  // With an acquirer type the class name in the message carries that type, unlike the message of
  // the plain section.
  EXPECT_THAT(message,
              EndsWith(" not already acquired in TCriticalSectionEx<TTestAcquirerID>.Release"));
  // Two releases match the two acquisitions and bring the id back to taidNotSet. The third finds
  // nothing to release and raises the hold count error.
  section->Release();
  section->Release();
  EXPECT_EQ(section->CurrentlyAcquiredByID(), taidNotSet);
  EXPECT_THROW(section->Release(), ECriticalSectionHoldCountGoneNegative);
}

TEST(AcquirerCriticalSectionTest, AnAbortFunctionEndsTheWaitWithoutTheLock) {
  TLogCapture log(log_Warning);
  auto section = TCriticalSectionEx<TTestAcquirerID>::Create("TTestConnection.CriticalSection");
  section->SetLogDelayedAcquisitionAfter(50);
  // No critical limit, so the abort function is the one thing that can end the wait while the
  // section is held.
  section->SetCriticalErrorAfterDelayedBy(0);
  ASSERT_TRUE(section->Acquire(taidWrite));
  std::atomic<bool> abort{false};
  // Starts as true, so only a waiter that came back with a null guard can clear it.
  std::atomic<bool> gotGuard{true};
  std::thread waiter([&] {
    gotGuard = section->StartAutoCriticalSection(taidRead, [&] { return abort.load(); }) != nullptr;
  });
  // The warning proves that the waiter is already blocked, so the abort takes effect in the middle
  // of a wait.
  ASSERT_TRUE(
      WaitForFunction([&] { return !log.LinesContaining("Unable to Acquire").empty(); }, Generous));
  abort = true;
  waiter.join();
  EXPECT_FALSE(gotGuard);
  EXPECT_THAT(log.LinesContaining("Unable to Acquire")[0],
              HasSubstr("For AcquirerID = taidRead Currently Acquired by: taidWrite (Thread: " +
                        std::to_string(CurrentThreadID()) + ")"));
  section->Release();

  IAutoCriticalSection held;
  EXPECT_TRUE(section->TryToStartAutoCriticalSection(held, taidWrite));
  EXPECT_EQ(section->CurrentlyAcquiredByID(), taidWrite);
  held.reset();
  section->SetFlag(true);
  // The section is free here, so it is the flag alone that refuses the guard, and held must stay
  // null.
  EXPECT_FALSE(section->StartAutoCriticalSectionIfFlagNotSet(taidRead, held));
  EXPECT_EQ(held, nullptr);
}

// ---------------------------------------------------------------- thread runner

TEST(ThreadRunnerTest, StartRunsOneWorkerThreadUntilStop) {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::mutex idsLock;
  std::set<uint32_t> workerThreads;
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int& timeToNextRun) {
    // Goes above 1 only if two worker calls run at once, which a single thread can't do.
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
  // Starts that reach a running runner must not add a thread; the set of ids must still hold
  // exactly one.
  runner->StartAsync();
  runner->StartAsync();
  ASSERT_TRUE(WaitForFunction([&] { return calls >= 5; }, Generous));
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
    // True on call 20 alone. The thread then ends without a Stop, and the exact count shows that
    // no further call slipped in.
    finished = ++calls == 20;
  });
  ASSERT_TRUE(runner->Start());
  EXPECT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, Generous));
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
  ASSERT_TRUE(WaitForFunction([&] { return calls == 1; }, Generous));
  // The worker asked for a pause of 60000, well beyond the 10000 allowed below, so a second call
  // in time can only be due to Resume.
  runner->Resume();
  EXPECT_TRUE(WaitForFunction([&] { return calls == 2; }, Generous));
  EXPECT_TRUE(runner->Stop()) << "a stop also ends the long pause";
}

TEST(ThreadRunnerTest, StopFromInsideTheWorkerReturnsAtOnceAndTheThreadEndsAfterTheCall) {
  std::atomic<int> calls{0};
  std::atomic<bool> stopResult{true};
  std::atomic<bool> runningAfterStop{false};
  // Stands in for the runner inside the lambda, which is built first. It must be set before Start,
  // because the worker uses it on its second call.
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
  EXPECT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, Generous));
  EXPECT_EQ(calls, 2);
  // Stop gives false because the thread is still inside this very call. It has only asked for the
  // end, which comes once the worker returns, hence exactly 2 calls.
  EXPECT_FALSE(stopResult);
  EXPECT_TRUE(runningAfterStop);
}

TEST(ThreadRunnerTest, PauseHoldsTheWorkerUntilResume) {
  std::atomic<int> calls{0};
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int&) { ++calls; });
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(WaitForFunction([&] { return calls > 0; }, Generous));
  EXPECT_TRUE(runner->Pause());
  EXPECT_TRUE(runner->Paused());
  // Taken after Pause has returned, so a call counted later than that makes the check fail.
  const int pausedAt = calls;
  std::this_thread::sleep_for(250ms);  // a paused runner looks at its flags every 100 ms
  EXPECT_EQ(calls, pausedAt);
  runner->Resume();
  EXPECT_TRUE(WaitForFunction([&] { return calls > pausedAt; }, Generous));
  EXPECT_TRUE(runner->Stop());
}

TEST(ThreadRunnerTest, AnEscapingExceptionEndsTheThreadAndALaterStartRunsAgain) {
  std::atomic<int> calls{0};
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int&) {
    ++calls;
    throw EConvertError("worker failed");
  });
  ASSERT_TRUE(runner->Start());
  ASSERT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, Generous));
  EXPECT_FALSE(runner->Running());
  EXPECT_EQ(calls, 1);
  runner->StartAsync();
  // The runner was stopped before this start, so Stopped could be true at once; the count shows
  // that the new thread really ran and failed again.
  EXPECT_TRUE(WaitForFunction([&] { return calls == 2 && runner->Stopped(); }, Generous));
}

TEST(ThreadRunnerTest, AStartDuringTheLastWorkerCallKeepsTheThreadRunning) {
  std::atomic<int> calls{0};
  TEventEx entered, release;
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool& finished, int&) {
    if (++calls == 1) {
      entered.SetEvent();
      release.WaitFor(Generous);
      finished = true;  // the thread decides to end...
    }
  });
  ASSERT_TRUE(runner->Start());
  // The start must arrive while call 1 is under way, so the test waits until the worker is inside
  // before it goes on.
  ASSERT_EQ(entered.WaitFor(Generous), wrSignaled);
  runner->StartAsync();  // ...while a start arrives: no thread may be lost
  release.SetEvent();
  // Call 1 set finished, so reaching 3 proves that the later start overruled it and the loop kept
  // going.
  EXPECT_TRUE(WaitForFunction([&] { return calls >= 3; }, Generous));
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
    // Read after the stop and the start, so a call counted earlier can't satisfy the wait.
    const int before = calls;
    ASSERT_TRUE(WaitForFunction([&] { return calls > before; }, Generous)) << "pass " << i;
  }
  EXPECT_TRUE(runner->Stop());
}

TEST(ThreadRunnerTest, ItsThreadKeepsTheRunnerAliveUntilTheLoopEnds) {
  TEventEx release;
  std::weak_ptr<TThreadRunner> weak;
  {
    IThreadRunner runner = TThreadRunner::CreateStopped([&](bool& finished, int&) {
      release.WaitFor(Generous);
      finished = true;
    });
    // Once the block ends, the test owns the runner no longer, while the worker still waits for
    // its event. Only the running thread can then keep the weak pointer from expiring.
    weak = runner;
    ASSERT_TRUE(runner->Start());
  }
  EXPECT_FALSE(weak.expired());
  release.SetEvent();
  EXPECT_TRUE(WaitForFunction([&] { return weak.expired(); }, Generous));
}

TEST(ThreadRunnerTest, AStopThatTimesOutLogsADebugLineAndReturnsFalse) {
  TLogCapture log;
  TEventEx entered, release;
  IThreadRunner runner = TThreadRunner::CreateStopped([&](bool&, int&) {
    entered.SetEvent();
    release.WaitFor(Generous);
  });
  runner->SetStopTimeout(50);
  ASSERT_TRUE(runner->Start());
  // Without this the stop could come before the worker's first call and succeed within its 50 ms.
  ASSERT_EQ(entered.WaitFor(Generous), wrSignaled);
  EXPECT_FALSE(runner->Stop());
  EXPECT_EQ(log.LinesContaining("ThreadRunner failed to stop before timeout").size(), 1u);
  // Lets the worker return. It never sets finished, so the thread ends because of the stop
  // request, which stays in force after the time-out. Waiting for that also keeps the events alive
  // while the worker uses them.
  release.SetEvent();
  EXPECT_TRUE(WaitForFunction([&] { return runner->Stopped(); }, Generous));
}

}  // namespace
}  // namespace corvanta
