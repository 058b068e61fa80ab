/*
 * Checks a shared counter, a flag that threads can wait on, and a marker that notices use after
 * destruction. Two tests let other threads change an object and join them before ending. The third
 * stays on one thread and ends the marker's life by hand.
 */
#include "runtime/SharedValues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace corvanta {
namespace {

using test::PatienceMs;
using ::testing::EndsWith;
using ::testing::StartsWith;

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
  // Four threads each add 10000 and take away 5000, so 4 * 5000 = 20000 is left only if no update
  // was lost.
  EXPECT_EQ(counter.Value(), 20000);
  EXPECT_EQ(counter.Increment(), 20001);
}

TEST(SmallValuesTest, BooleanFlagWaitSeesAnotherThreadsSet) {
  IBooleanFlag flag = TBooleanFlag::Create();
  EXPECT_FALSE(flag->WaitForFlag(10));
  std::thread setter([&] { flag->SetFlag(true); });
  EXPECT_TRUE(flag->WaitForFlag(PatienceMs));
  setter.join();
}

TEST(UseAfterFreeCheckTest, AMarkerThatWasDestroyedRaisesEUseAfterFree) {
  // A local buffer keeps the bytes in place after the destructor call below.
  alignas(TUseAfterFreeCheck) unsigned char storage[sizeof(TUseAfterFreeCheck)];
  auto* check = new (storage) TUseAfterFreeCheck;
  EXPECT_NO_THROW(check->Check("TThing.DebugMsg alive"));
  check->~TUseAfterFreeCheck();
  try {
    check->Check("TThing.DebugMsg stale");
    FAIL() << "no exception";
  } catch (const EUseAfterFree& e) {
    EXPECT_THAT(e.Message(), StartsWith("TThing.DebugMsg stale Use After Free! "));
    EXPECT_THAT(e.Message(), EndsWith(" DEADDEADDEADDEAD " + std::string(53, '@')));
  }
}

}  // namespace
}  // namespace corvanta
