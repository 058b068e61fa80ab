#include "runtime/TimeSources.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/Exceptions.h"

namespace corvanta {
namespace {

// Installs a mock clock for one test and puts the system clock back after.
class TimeSourcesTest : public ::testing::Test {
 protected:
  void TearDown() override { SetTimeSource(nullptr); }
};

TEST_F(TimeSourcesTest, WithoutASourceTheSystemClockIsUsed) {
  const TDateTime before = SystemLocalNow();
  const TDateTime now = LocalNow();
  const TDateTime after = SystemLocalNow();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_NEAR(UTCNow(), SystemUTCNow(), OneMinute);
}

TEST_F(TimeSourcesTest, RunningMockMovesOnInRealTimeAndUtcEqualsLocal) {
  const TDateTime start = EncodeDateTime(2024, 1, 1, 10);
  MockTimeSource().SetDateTime(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const TDateTime local = LocalNow();
  EXPECT_GT(local, start);
  // Generous: the machine may be slow, but not by an hour.
  EXPECT_LT(local, start + OneHour);
  EXPECT_NEAR(UTCNow(), LocalNow(), OneMinute);
}

TEST_F(TimeSourcesTest, FrozenMockStaysPut) {
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2024, 1, 1, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(LocalNow(), EncodeDateTime(2024, 1, 1, 10));
  mock.IncrementMockDateTime(90);
  EXPECT_EQ(LocalNow(), EncodeDateTime(2024, 1, 1, 11, 30));
  mock.SetTime(EncodeTime(23, 59, 59));
  EXPECT_EQ(LocalNow(), EncodeDateTime(2024, 1, 1, 23, 59, 59));
  mock.SetDate(EncodeDateTime(2024, 3, 2));
  EXPECT_EQ(LocalNow(), EncodeDateTime(2024, 3, 2, 23, 59, 59));
}

TEST_F(TimeSourcesTest, MockTimeOnlyMovesForward) {
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2024, 1, 1, 10));
  EXPECT_THROW(mock.SetDateTime(EncodeDateTime(2024, 1, 1, 9)), EAssertionFailed);
  EXPECT_EQ(LocalNow(), EncodeDateTime(2024, 1, 1, 10));
}

TEST_F(TimeSourcesTest, LocalDateChangesAtMidnight) {
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2024, 1, 1, 23, 59, 59, 999));
  const int before = LocalDate();
  mock.SetDateTime(EncodeDateTime(2024, 1, 2));
  EXPECT_EQ(LocalDate(), before + 1);
}

TEST_F(TimeSourcesTest, ResetReturnsToTheSystemClock) {
  TMockTimeSource& mock = MockTimeSource();
  mock.SetDateTime(EncodeDateTime(2000, 1, 1));
  mock.Reset();
  EXPECT_NEAR(LocalNow(), SystemLocalNow(), OneMinute);
}

TEST_F(TimeSourcesTest, MockFromRegionalText) {
  const TFormatSettings saved = GetFormatSettings();
  SetFormatSettings(TFormatSettings::Invariant());
  TMockTimeSource mock("14/12/2024 09:05:03");
  mock.SetTimeMovesForward(false);
  // Frozen a moment after the text's time: day and month in their places.
  EXPECT_GE(mock.MockDateTime(), EncodeDateTime(2024, 12, 14, 9, 5, 3));
  EXPECT_LT(mock.MockDateTime(), EncodeDateTime(2024, 12, 14, 9, 6, 3));
  EXPECT_THROW(TMockTimeSource("not a date"), EConvertError);
  SetFormatSettings(saved);
}

TEST_F(TimeSourcesTest, AlarmFiresOnceWhenTheMockReachesIt) {
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2024, 1, 1, 10));
  int alarms = 0;
  mock.SetOnAlarm([&](TTimeSource&) { ++alarms; });
  mock.SetAlarmDateTime(EncodeDateTime(2024, 1, 1, 11));
  mock.IncrementMockDateTime(30);
  EXPECT_EQ(alarms, 0);
  mock.IncrementMockDateTime(30);
  EXPECT_EQ(alarms, 1);
  EXPECT_EQ(mock.GetAlarmDateTime(), 0);
  mock.IncrementMockDateTime(30);
  EXPECT_EQ(alarms, 1);
}

TEST_F(TimeSourcesTest, DateTimeStampForFileNames) {
  EXPECT_EQ(GetDateTimeStr(EncodeDateTime(2024, 1, 31, 23, 59, 59)), "20240131-235959");
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2025, 6, 7, 8, 9, 10));
  EXPECT_EQ(GetDateTimeStr(0), "20250607-080910");
  EXPECT_EQ(GetDateTimeStr(), "20250607-080910");
}

}  // namespace
}  // namespace corvanta
