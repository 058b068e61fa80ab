#include "runtime/TimeSources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// Milliseconds from `earlier` to `later` on the monotonic clock.
int64_t MillisecondsFrom(TMonotonicTime earlier, TMonotonicTime later) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

// Time passing on the mock moves both clocks; a step of the wall clock,
// either way, moves the wall clock alone; frozen, neither moves.
TEST_F(TimeSourcesTest, TheMocksClocksPassTogetherAndItsWallClockStepsAlone) {
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2024, 1, 1, 10));
  const TMonotonicTime start = MonotonicNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(MonotonicNow(), start) << "frozen";

  mock.IncrementMockDateTime(90);
  EXPECT_EQ(MillisecondsFrom(start, MonotonicNow()), 90 * 60'000);
  mock.StepWallClock(-OneHour);
  EXPECT_EQ(LocalNow(), EncodeDateTime(2024, 1, 1, 10, 30));
  EXPECT_EQ(MillisecondsFrom(start, MonotonicNow()), 90 * 60'000) << "a step is no passing";
  mock.StepWallClock(2 * OneHour);
  EXPECT_EQ(UTCNow(), EncodeDateTime(2024, 1, 1, 12, 30));
  EXPECT_EQ(MillisecondsFrom(start, MonotonicNow()), 90 * 60'000);

  // Running, both move on in real time from where they are.
  mock.SetTimeMovesForward(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(MillisecondsFrom(start, MonotonicNow()), 90 * 60'000);
  EXPECT_GT(LocalNow(), EncodeDateTime(2024, 1, 1, 12, 30));
  // Back to the system's wall clock; the monotonic clock never goes back.
  const TMonotonicTime beforeReset = MonotonicNow();
  mock.Reset();
  EXPECT_NEAR(LocalNow(), SystemLocalNow(), OneMinute);
  EXPECT_GE(MonotonicNow(), beforeReset);
}

TEST_F(TimeSourcesTest, WallClockTimesAndMonotonicMomentsConvertByTheClocksAsTheyReadNow) {
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2024, 1, 1, 10));
  const TMonotonicTime inAMinute = MonotonicAt(EncodeDateTime(2024, 1, 1, 10, 1));
  EXPECT_EQ(MillisecondsFrom(MonotonicNow(), inAMinute), 60'000);
  EXPECT_EQ(UTCAt(inAMinute), EncodeDateTime(2024, 1, 1, 10, 1));
  // After a step back the same moment is an hour earlier by the wall clock.
  mock.StepWallClock(-OneHour);
  EXPECT_EQ(UTCAt(inAMinute), EncodeDateTime(2024, 1, 1, 9, 1));
}

// A step is the wall clock moving more, or less, than the monotonic clock
// by over a minute between two looks; time passing is none.
TEST_F(TimeSourcesTest, TheStepWatchTellsAWallClockSetByMoreThanAMinute) {
  using std::chrono::milliseconds;
  const struct {
    const char* Name;
    double PassMinutes;
    TDateTime Step;
    std::optional<milliseconds> Told;
  } cases[] = {
      {"an hour passing", 60, 0, std::nullopt},
      {"set back an hour", 0, -OneHour, milliseconds(-3'600'000)},
      {"set forward an hour", 0, OneHour, milliseconds(3'600'000)},
      {"set back a minute", 0, -OneMinute, std::nullopt},
      {"set back 61 s while a minute passes", 1, -61 * OneSecond, milliseconds(-61'000)},
  };
  TMockTimeSource& mock = MockTimeSource();
  mock.SetTimeMovesForward(false);
  mock.SetDateTime(EncodeDateTime(2024, 1, 1, 10));
  TWallClockStepWatch watch;
  EXPECT_EQ(watch.Check(), std::nullopt) << "the first look only notes the clocks";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.PassMinutes > 0) mock.IncrementMockDateTime(c.PassMinutes);
    if (c.Step != 0) mock.StepWallClock(c.Step);
    EXPECT_EQ(watch.Check(), c.Told);
    EXPECT_EQ(watch.Check(), std::nullopt) << "told once";
  }
  EXPECT_EQ(WallClockStepText(milliseconds(-3'600'000)),
            "the wall clock was set back by 60 min 0 s");
  EXPECT_EQ(WallClockStepText(milliseconds(-3'599'998)),
            "the wall clock was set back by 60 min 0 s")
      << "to the nearest second";
  EXPECT_EQ(WallClockStepText(milliseconds(61'400)), "the wall clock was set forward by 1 min 1 s");
}

// A clock that moves on a millisecond with every reading, its local time
// ten hours ahead of UTC, as a busy machine's clock reads between two calls.
class TTickingSource : public TTimeSource {
 protected:
  TDateTime InternalLocalNow() const override { return InternalUTCNow() + 10.0 / 24; }
  TDateTime InternalUTCNow() const override {
    return EncodeDateTime(2024, 6, 3, 9, 0, 0) + static_cast<double>(++FReadings) / MSecsPerDay;
  }

 private:
  mutable int FReadings = 0;
};

// A time read at a whole minute shows that minute in local time, not the one
// before, however long passes between the clock's two readings.
TEST_F(TimeSourcesTest, LocalTimeOfIsExactWhateverPassesBetweenTheClocksReadings) {
  SetTimeSource(std::make_unique<TTickingSource>());
  for (const TDateTime utc :
       {EncodeDateTime(2024, 6, 3, 9, 52, 0), EncodeDateTime(2024, 6, 3, 23, 59, 59),
        EncodeDateTime(2024, 1, 1, 0, 0, 0)}) {
    SCOPED_TRACE(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", utc));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", LocalTimeOf(utc)),
              FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", utc + 10.0 / 24));
  }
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
