/*
 * Exercises a re-entrant lock from two sides: one thread holds the section while a second one
 * probes it, waits for it or misuses it, and the results come back through captured locals. The
 * fixture tests work on a section and an expected holder text made anew for each test; the later
 * ones create their own section, typed by an enum that says why it was taken. Waiting tests set
 * the delay limits before there is contention, then use the captured log to see that a waiter is
 * really blocked. Acquire and release have to happen on the same thread, so a probe gives back
 * what it took before its thread ends.
 */
#include "runtime/CriticalSection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "runtime/Threads.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::PatienceMs;
using test::TLogCapture;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both the type name and the value names reappear in the expected texts, such as "taidRead
// (Thread: ...)" and "TCriticalSectionEx<TTestAcquirerID>.Release", so renaming one means changing
// those strings too. taidNotSet is what a section reports while nobody holds it.
CORVANTA_ENUM(TTestAcquirerID, uint8_t, taidNotSet, taidRead, taidWrite);

// Runs `body` on another thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // Because of the join, callers may capture locals by reference and read plain variables
  // afterwards. An exception that leaves `body` would end the process, so expected ones are caught
  // inside it.
  std::thread(body).join();
}

// Needs a second thread because the lock is re-entrant: the holder's own TryAcquire would succeed
// and prove nothing.
bool OtherThreadCanTake(const ICriticalSectionEx<>& section) {
  bool taken = false;
  OnOtherThread([&] {
    taken = section->TryAcquire();
    // Given back on the thread that took it, so the probe leaves the section as it found it.
    if (taken) section->Release();
  });
  return taken;
}

class CriticalSectionTest : public ::testing::Test {
 protected:
  ICriticalSectionEx<> FSection = TCriticalSectionEx<>::Create("TTest.CriticalSection");
  // Taken on the thread that builds the fixture, which also runs the test body, so it matches
  // acquisitions made directly in a test.
  const std::string FHolder = "Thread: " + std::to_string(CurrentThreadID());
};

TEST_F(CriticalSectionTest, IsFreeForOthersOnlyAfterAsManyReleasesAsAcquisitions) {
  FSection->Acquire();
  // The hold count is now 2, so the first release below brings it to 1 and other threads stay
  // locked out until the second.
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
    // The pair above brought the count back to 0, so this release would take it to -1, the number
    // quoted in the message.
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
  // If no exception comes, `message` stays empty and the comparison below fails.
  OnOtherThread([&] {
    try {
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
  // With 0 here the waiter is expected to wait on without a critical error, however long the lock
  // is held.
  FSection->SetCriticalErrorAfterDelayedBy(0);
  FSection->Acquire();
  // Atomic because this thread reads it while the waiter is still running.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    FSection->Acquire();
    got = FSection->AlreadyAcquired();
    FSection->Release();
  });
  ASSERT_TRUE(WaitForFunction(
      [&] { return !log.LinesContaining("Unable to Acquire CriticalSection ").empty(); },
      PatienceMs));
  // Held for a few more warning periods: the warning is not repeated.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(got);
  FSection->Release();
  waiter.join();
  EXPECT_TRUE(got);
  const auto lines = log.LinesContaining("Unable to Acquire");
  // Must stop the test on a mismatch, since the next check indexes the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              HasSubstr(" Warning Unable to Acquire CriticalSection TTest.CriticalSection "
                        "For AcquirerID = Unknown Currently Acquired by: " +
                        FHolder + " Last Acquired: "));
}

TEST_F(CriticalSectionTest, AnAcquisitionPastTheCriticalLimitRaisesWithoutTheLock) {
  TLogCapture log(log_Warning);
  FSection->SetLogDelayedAcquisitionAfter(50);
  // The critical limit of 200 lies beyond the warning limit of 50, so one long wait passes both
  // and leaves two log lines.
  FSection->SetCriticalErrorAfterDelayedBy(200);
  FSection->Acquire();
  std::string message;
  // Starts as true so that the check below fails unless the other thread has really stored its
  // answer.
  bool heldAfterwards = true;
  OnOtherThread([&] {
    try {
      FSection->Acquire();
    } catch (const ECriticalSectionAcquisitionTookTooLong& e) {
      message = e.Message();
    }
    // AlreadyAcquired answers for the calling thread: the section is still held here, but by
    // another thread, so false is expected.
    heldAfterwards = FSection->AlreadyAcquired();
  });
  EXPECT_THAT(message, StartsWith("Unable to Acquire CriticalSection TTest.CriticalSection For "
                                  "AcquirerID = Unknown Currently Acquired by: " +
                                  FHolder));
  EXPECT_FALSE(heldAfterwards);
  EXPECT_EQ(log.LinesContaining("Unable to Acquire").size(), 2u) << "the warning, then the error";
  FSection->Release();
  EXPECT_TRUE(OtherThreadCanTake(FSection));
}

TEST_F(CriticalSectionTest, FlagGatedAcquisitionGivesUpWithoutWaitingForTheLock) {
  TEventEx release;
  std::thread holder([&] {
    FSection->Acquire();
    // The time limit lets this thread finish by itself if the event is never set.
    release.WaitFor(PatienceMs);
    FSection->Release();
  });
  // The holder thread may not have started yet; once a probe is refused, the section is known to
  // be taken.
  ASSERT_TRUE(WaitForFunction([&] { return !OtherThreadCanTake(FSection); }, PatienceMs));

  FSection->SetFlag(true);
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(FSection->AcquireIfFlagNotSet());
  // The holder can keep the lock for up to PatienceMs, so returning in less than half of that
  // shows the flag alone ended the call.
  EXPECT_LT(GetTickCount64() - start, uint64_t(PatienceMs / 2)) << "did not wait for the holder";

  FSection->SetFlag(false);
  // A value of -1 means no answer yet, which keeps a refusal (0) apart from a call that has not
  // returned.
  std::atomic<int> outcome{-1};
  std::thread waiter([&] { outcome = FSection->AcquireIfFlagNotSet(); });
  // Gives the waiter time to get into its wait; with the flag set sooner, this would repeat the
  // case above.
  std::this_thread::sleep_for(50ms);
  FSection->SetFlag(true);
  waiter.join();
  EXPECT_EQ(outcome, 0) << "the flag became set while it waited";

  release.SetEvent();
  holder.join();
  // The flag is still set from the step before, so this call gets the free lock while
  // AcquireIfFlagNotSet below is refused.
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
    EXPECT_EQ(otherGuard, nullptr);
  });
  EXPECT_FALSE(otherGot);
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
  // A nested acquisition with another ID succeeds but does not replace the record: taidRead, from
  // the outermost one, stays.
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
  EXPECT_THAT(message,
              EndsWith(" not already acquired in TCriticalSectionEx<TTestAcquirerID>.Release"));
  section->Release();
  section->Release();
  EXPECT_EQ(section->CurrentlyAcquiredByID(), taidNotSet);
  // Nobody holds the section now, so the count error is raised; the same call while another thread
  // held it gave ECriticalSectionNotHeld above.
  EXPECT_THROW(section->Release(), ECriticalSectionHoldCountGoneNegative);
}

TEST(AcquirerCriticalSectionTest, AnAbortFunctionEndsTheWaitWithoutTheLock) {
  TLogCapture log(log_Warning);
  auto section = TCriticalSectionEx<TTestAcquirerID>::Create("TTestConnection.CriticalSection");
  section->SetLogDelayedAcquisitionAfter(50);
  // Without a critical limit, the abort function is what has to end the wait, as the lock is
  // released only after the waiter is joined.
  section->SetCriticalErrorAfterDelayedBy(0);
  ASSERT_TRUE(section->Acquire(taidWrite));
  std::atomic<bool> abort{false};
  std::atomic<bool> gotGuard{true};
  std::thread waiter([&] {
    // The guard is a temporary that ends with this statement; just the answer whether there was
    // one is kept.
    gotGuard = section->StartAutoCriticalSection(taidRead, [&] { return abort.load(); }) != nullptr;
  });
  // The warning proves that the waiter is blocked before the abort is requested.
  ASSERT_TRUE(WaitForFunction([&] { return !log.LinesContaining("Unable to Acquire").empty(); },
                              PatienceMs));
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
  // The section is free at this point, so the refusal and the empty guard come from the flag
  // alone.
  EXPECT_FALSE(section->StartAutoCriticalSectionIfFlagNotSet(taidRead, held));
  EXPECT_EQ(held, nullptr);
}

}  // namespace
}  // namespace corvanta
