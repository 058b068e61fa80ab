#include "runtime/ThreadBasedTimer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/Threads.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// Counts events and remembers where they ran.
struct TTicks {
  std::atomic<int> Calls{0};
  std::atomic<bool> AllOnMainThread{true};
  std::mutex Lock;
  std::set<uint32_t> Threads;

  TThreadBasedTimer::TTimerEvent Handler() {
    return [this](TThreadBasedTimer&) { Record(); };
  }
  void Record() {
    {
      std::lock_guard lock(Lock);
      Threads.insert(CurrentThreadID());
    }
    AllOnMainThread = AllOnMainThread && RunningInMainThread();
    ++Calls;
  }
  // Waits, handling the main-thread queue, for `count` events in all.
  bool WaitFor(int count) {
    return WaitForFunction([&] { return Calls >= count; }, test::PatienceMs, true);
  }
};

struct TWrapCase {
  uint32_t Deadline;
  uint32_t Now;
  int32_t Expected;
};

TEST(MilliSecondClockTest, RemainingTimeIsRightAcrossTheWrap) {
  const TWrapCase cases[] = {
      {1000, 0, 1000},
      {0, 1000, -1000},
      {4294967195u + 1000u, 4294967195u, 1000},  // a deadline past the wrap
      {899, 4294967295u, 900},                   // read just before the wrap
      {4294967290u, 5, -11},                     // a deadline just before it, read after: due
  };
  for (const TWrapCase& c : cases) {
    EXPECT_EQ(MilliSecondsUntil(c.Deadline, c.Now), c.Expected)
        << "deadline " << c.Deadline << ", now " << c.Now;
  }
}

class ThreadBasedTimerTest : public ::testing::Test {
 protected:
  // An event a main-thread timer queued just before it was stopped stays in
  // the process-wide queue, where a later test's wait for queued work would
  // find it; its timer is gone by now, so running it does nothing.
  void TearDown() override { ProcessMainThreadQueue(); }

  std::unique_ptr<TThreadBasedTimer> NewTimer(int interval,
                                              TMilliSecondClock clock = GetMilliSecondCount) {
    auto timer = std::make_unique<TThreadBasedTimer>("TTest.Timer", std::move(clock));
    timer->SetInterval(interval);
    timer->SetEventFireMethod(efm_TimerThread);
    timer->SetOnTimer(FTicks.Handler());
    return timer;
  }

  TTicks FTicks;
};

TEST_F(ThreadBasedTimerTest, FiresOnItsThreadEveryIntervalUntilDisabled) {
  const int before = TThreadBasedTimer::InstanceCount();
  auto timer = NewTimer(20);
  EXPECT_EQ(TThreadBasedTimer::InstanceCount(), before + 1);
  EXPECT_FALSE(timer->Enabled());
  timer->SetEnabled(true);
  timer->SetEnabled(true);  // changes nothing: still one thread
  EXPECT_TRUE(timer->Enabled());
  ASSERT_TRUE(FTicks.WaitFor(4));
  timer->SetEnabled(false);
  EXPECT_FALSE(timer->Enabled());
  const int atDisable = FTicks.Calls;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(FTicks.Calls, atDisable) << "no event after the disable returned";
  timer->SetEnabled(false);
  {
    std::lock_guard lock(FTicks.Lock);
    EXPECT_EQ(FTicks.Threads.size(), 1u);
  }
  EXPECT_FALSE(FTicks.AllOnMainThread);
  timer.reset();
  EXPECT_EQ(TThreadBasedTimer::InstanceCount(), before);
}

TEST_F(ThreadBasedTimerTest, TheFirstEventComesOneIntervalAfterEnabling) {
  auto timer = NewTimer(300);
  const uint64_t start = GetTickCount64();
  std::atomic<uint64_t> firstAt{0};
  timer->SetOnTimer([&](TThreadBasedTimer&) {
    if (firstAt == 0) firstAt = GetTickCount64();
    FTicks.Record();
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(FTicks.WaitFor(1));
  EXPECT_GE(firstAt - start, 290u);  // the counter's ticks may round a few ms down
}

TEST_F(ThreadBasedTimerTest, FireImmediatelyOnEnableSendsTheFirstEventAtOnce) {
  auto timer = NewTimer(60000);
  timer->SetFireImmediatelyOnEnable(true);
  timer->SetEnabled(true);
  EXPECT_TRUE(FTicks.WaitFor(1)) << "not a minute later";
}

TEST_F(ThreadBasedTimerTest, KeepsFiringAcrossTheWrapOfTheMilliSecondCounter) {
  const uint32_t start = GetMilliSecondCount();
  const uint32_t base = 4294967295u - 150;
  std::atomic<bool> firedAfterWrap{false};
  auto timer = NewTimer(50, [=] { return base + (GetMilliSecondCount() - start); });
  timer->SetOnTimer([&](TThreadBasedTimer&) {
    if (base + (GetMilliSecondCount() - start) < base) firedAfterWrap = true;
    FTicks.Record();
  });
  timer->SetEnabled(true);
  EXPECT_TRUE(
      WaitForFunction([&] { return firedAfterWrap && FTicks.Calls >= 6; }, test::PatienceMs));
}

// On a clock that moves only when told: the first handler "runs" one and a
// half intervals. The next deadline was set before it ran, so the second
// event follows at once; the one after that is due an interval after the
// second was sent, and the clock never gets there.
TEST_F(ThreadBasedTimerTest, TheDeadlineIsSetBeforeTheEventRuns) {
  std::atomic<uint32_t> now{0};
  auto timer = NewTimer(100, [&] { return now.load(); });
  timer->SetOnTimer([&](TThreadBasedTimer&) {
    if (FTicks.Calls == 0) now += 150;
    FTicks.Record();
  });
  timer->SetEnabled(true);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(FTicks.Calls, 0) << "not due while the clock stands still";
  now = 100;
  EXPECT_TRUE(FTicks.WaitFor(2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(FTicks.Calls, 2);
}

TEST_F(ThreadBasedTimerTest, ANewIntervalTakesEffectAtOnce) {
  auto timer = NewTimer(60000);
  timer->SetEnabled(true);
  timer->SetInterval(20);
  EXPECT_EQ(timer->Interval(), 20);
  EXPECT_TRUE(FTicks.WaitFor(2));
  EXPECT_THROW(timer->SetInterval(0), EAssertionFailed);
  EXPECT_EQ(timer->Interval(), 20);
}

TEST_F(ThreadBasedTimerTest, AHandlerCanDisableItsOwnTimer) {
  auto timer = NewTimer(10);
  timer->SetOnTimer([&](TThreadBasedTimer& sender) {
    FTicks.Record();
    sender.SetEnabled(false);
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(FTicks.WaitFor(1));
  EXPECT_TRUE(WaitForFunction([&] { return !timer->Enabled(); }, test::PatienceMs));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(FTicks.Calls, 1);
  timer->SetEnabled(true);  // the thread that disabled itself may still be leaving
  EXPECT_TRUE(FTicks.WaitFor(2));
}

TEST_F(ThreadBasedTimerTest, EventsGoToTheMainThreadOnlyWhileItIsServiced) {
  auto timer = NewTimer(10);
  EXPECT_EQ(TThreadBasedTimer("TUnserviced.Timer").EventFireMethod(), efm_TimerThread);
  timer->SetEventFireMethod(efm_MainThread);
  EXPECT_EQ(timer->EventFireMethod(), efm_TimerThread);
  TMainThreadLoop loop;
  EXPECT_EQ(TThreadBasedTimer("TServiced.Timer").EventFireMethod(), efm_MainThread);
  timer->SetEventFireMethod(efm_MainThread);
  EXPECT_EQ(timer->EventFireMethod(), efm_MainThread);
  timer->SetEnabled(true);
  EXPECT_TRUE(FTicks.WaitFor(3));
  EXPECT_TRUE(FTicks.AllOnMainThread);
}

// What happens to an event already queued for the main thread.
struct TQueuedEventCase {
  const char* Name;
  bool Destroy;  // else disable
};

class QueuedEventTest : public ThreadBasedTimerTest,
                        public ::testing::WithParamInterface<TQueuedEventCase> {};

TEST_P(QueuedEventTest, FindsItsTimerGoneOrDisabledAndDoesNothing) {
  TMainThreadLoop loop;
  auto timer = NewTimer(10);
  timer->SetEventFireMethod(efm_MainThread);
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitForFunction([] { return PendingMainThreadWork() > 0; }, test::PatienceMs));
  if (GetParam().Destroy) {
    timer.reset();
  } else {
    timer->SetEnabled(false);
  }
  EXPECT_GE(ProcessMainThreadQueue(), 1u);
  EXPECT_EQ(FTicks.Calls, 0);
  if (timer) {
    timer->SetEnabled(true);  // the queued event cleared its firing flag
    EXPECT_TRUE(FTicks.WaitFor(2));
  }
}

INSTANTIATE_TEST_SUITE_P(DisabledOrDestroyed, QueuedEventTest,
                         ::testing::Values(TQueuedEventCase{"Disabled", false},
                                           TQueuedEventCase{"Destroyed", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

class RaisingHandlerTest : public ThreadBasedTimerTest,
                           public ::testing::WithParamInterface<TThreadEventFireMethod> {};

TEST_P(RaisingHandlerTest, IsLoggedAndTheTimerCarriesOn) {
  test::TLogCapture log;
  TMainThreadLoop loop;
  auto timer = NewTimer(10);
  timer->SetEventFireMethod(GetParam());
  timer->SetOnTimer([&](TThreadBasedTimer&) {
    FTicks.Record();
    throw EConvertError("tick failed");
  });
  timer->SetEnabled(true);
  EXPECT_TRUE(FTicks.WaitFor(3));
  timer->SetEnabled(false);
  EXPECT_GE(log.LinesContaining(
                   "Caught Exception: EConvertError tick failed in TThreadBasedTimer.OnTimer "
                   "TTest.Timer")
                .size(),
            3u);
}

INSTANTIATE_TEST_SUITE_P(
    BothFireMethods, RaisingHandlerTest, ::testing::Values(efm_MainThread, efm_TimerThread),
    [](const auto& info) {
      return TEnumUtils<TThreadEventFireMethod>::EnumValueToID(info.param).substr(4);
    });

}  // namespace
}  // namespace corvanta
