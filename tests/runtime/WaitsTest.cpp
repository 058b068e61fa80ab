/*
 * Exercises the polling waits and the event type at their edges: a limit of zero, a limit that
 * runs out, and no limit at all. Where a wait has to be ended from outside, a helper thread sleeps
 * briefly before it sets the flag or event, so that the main thread is normally waiting by then.
 * Each helper is joined before the locals it refers to go away.
 */
#include "runtime/Waits.h"

#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::PatienceMs;

TEST(WaitTest, ZeroTimeOutStillCallsTheFunction) {
  int calls = 0;
  // The comma expression counts the call and then yields false, so the condition never holds.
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
  EXPECT_TRUE(WaitForFlagEx(flag, WaitForever, false, true));
  setter.join();
  EXPECT_FALSE(flag) << "reset after the wait";
  // The wait above cleared the flag, so this one finds it false and runs out.
  EXPECT_FALSE(WaitForFlagEx(flag, 20, false, true));
  flag = true;
  EXPECT_TRUE(WaitForFlagEx(flag, 0, false, false));
  EXPECT_TRUE(flag) << "left alone without ResetFlag";
}

TEST(EventExTest, StaysSignalledUntilReset) {
  TEventEx event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.WaitFor(10), wrTimeout);
  event.SetEvent();
  // A plain WaitFor leaves the event set, as the next check shows; WaitForAndResetEvent is what
  // clears it.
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
    std::this_thread::sleep_for(20ms);
    event.SetEvent();
  });
  EXPECT_EQ(event.WaitFor(WaitForever), wrSignaled);
  setter.join();
}

TEST(EventExTest, WaitForMultipleReportsTheEventThatEndedIt) {
  TEventEx first, second;
  EXPECT_EQ(WaitForMultiple({&first, &second}, 20, false).Result, wrTimeout);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    second.SetEvent();
  });
  const TMultipleWaitResult any = WaitForMultiple({&first, &second}, PatienceMs, false);
  setter.join();
  EXPECT_EQ(any.Result, wrSignaled);
  EXPECT_EQ(any.SignalledIndex, 1);
  // The last argument now asks for both events. The second is still set, but the first is not, so
  // this runs out.
  EXPECT_EQ(WaitForMultiple({&first, &second}, 20, true).Result, wrTimeout);
  first.SetEvent();
  EXPECT_EQ(WaitForMultiple({&first, &second}, 0, true).Result, wrSignaled);
}

}  // namespace
}  // namespace corvanta
