/*
 * Checks date and time helpers built on TDateTime, a count of days from 30 December 1899 whose
 * fraction is the time of day. Values are encoded from calendar parts and then compared after
 * conversion to Unix seconds, ISO 8601 text, local time or regional text. The Try functions report
 * bad input as an empty optional, while StrToDateTime throws. Regional results depend on the
 * TFormatSettings passed in, and zone results on the time zone in force.
 */
#include "common/DateUtils.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace corvanta {
namespace {

TEST(DateUtilsTest, EncodeAndDecodeRoundTrip) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDateTime(1970, 1, 1), UnixDateDelta);
  // A leap day in its last two seconds: an error in the fraction would show up as a wrong
  // millisecond or carry into the next second.
  const TDateTime dt = EncodeDateTime(2024, 2, 29, 23, 59, 58, 999);
  const TDateTimeParts parts = DecodeDateTime(dt);
  EXPECT_EQ(parts.Year, 2024);
  EXPECT_EQ(parts.Month, 2);
  EXPECT_EQ(parts.Day, 29);
  EXPECT_EQ(parts.Hour, 23);
  EXPECT_EQ(parts.Minute, 59);
  EXPECT_EQ(parts.Second, 58);
  EXPECT_EQ(parts.MilliSecond, 999);
  EXPECT_EQ(DateOf(dt), EncodeDateTime(2024, 2, 29));
  EXPECT_NEAR(TimeOf(dt), EncodeTime(23, 59, 58, 999), 1e-12);
}

TEST(DateUtilsTest, DateTimeToUnixTime) {
  EXPECT_EQ(DateTimeToUnixTime(-1), 0);
  EXPECT_EQ(DateTimeToUnixTime(0), 0);
  // Small values are scaled from zero without taking off UnixDateDelta: 0.25 * 86400 = 21600. For
  // the 2024 dates below the delta is subtracted, and a negative value gives 0.
  EXPECT_EQ(DateTimeToUnixTime(0.25), 21600);
  EXPECT_EQ(DateTimeToUnixTime(1.0), 86400);
  EXPECT_EQ(DateTimeToUnixTime(EncodeDateTime(2024, 1, 1, 10, 0, 0)), 1704103200);
  // Milliseconds are cut off, not rounded, so .999 stays in the same second.
  EXPECT_EQ(DateTimeToUnixTime(EncodeDateTime(2024, 1, 1, 10, 0, 0, 999)), 1704103200);
  // A result too large for 64 bits is held at the maximum instead of overflowing.
  EXPECT_EQ(DateTimeToUnixTime(1e19), INT64_MAX);
  EXPECT_EQ(UnixTimeToDateTime(1704103200), EncodeDateTime(2024, 1, 1, 10));
}

TEST(DateUtilsTest, Iso8601TimesAreReadAsUtc) {
  const TDateTime base = EncodeDateTime(2023, 8, 16, 8, 0, 0);
  // An offset is subtracted to reach UTC: 18:00 at +10:00 and 03:30 at -04:30 both give 08:00.
  // Seconds, or the whole time, may be left out.
  const std::pair<const char*, TDateTime> cases[] = {
      {"2023-08-16T08:00:00Z", base},
      {"2023-08-16T08:00:00.0000000Z", base},
      {"2023-08-16T08:00:00.123Z", EncodeDateTime(2023, 8, 16, 8, 0, 0, 123)},
      {"2023-08-16T08:00:01Z", EncodeDateTime(2023, 8, 16, 8, 0, 1)},
      {"2023-08-16T18:00:00+10:00", base},
      {"2023-08-16T18:00:00+1000", base},
      {"2023-08-16T03:30:00-04:30", base},
      {"2023-08-16T08:00Z", base},
      {"2023-08-16", EncodeDateTime(2023, 8, 16)},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = TryISO8601ToUTC(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // Compared as whole milliseconds, so that tiny differences in the floating-point fraction do
    // not matter.
    EXPECT_EQ(DateTimeToMilliseconds(*parsed), DateTimeToMilliseconds(expected)) << text;
  }
  // Values out of range, text after the zone and a decimal point without digits make the whole
  // text invalid; no partial result is returned.
  for (const char* bad : {"", "N/A", "2023-13-01T00:00:00Z", "2023-08-16T25:00:00Z",
                          "2023-08-16T08:00:00Zjunk", "16/08/2023", "2023-08-16T08:00:00.Z"}) {
    EXPECT_EQ(TryISO8601ToUTC(bad), std::nullopt) << bad;
  }
}

TEST(DateUtilsTest, UtcAndLocalFollowTheZoneRules) {
  {
    // The zone object lives in its own block, so it is gone before the next one is created.
    test::TScopedTimeZone zone("Australia/Brisbane");
    const TDateTime utc = EncodeDateTime(2023, 8, 16, 8, 0, 0, 250);
    EXPECT_EQ(UTCToLocal(utc), EncodeDateTime(2023, 8, 16, 18, 0, 0, 250));
    EXPECT_EQ(LocalToUTC(EncodeDateTime(2023, 8, 16, 18, 0, 0, 250)), utc);
  }
  {
    // Sydney keeps daylight saving: +11 in January, +10 in July.
    test::TScopedTimeZone zone("Australia/Sydney");
    EXPECT_EQ(UTCToLocal(EncodeDateTime(2024, 1, 15, 0)), EncodeDateTime(2024, 1, 15, 11));
    EXPECT_EQ(UTCToLocal(EncodeDateTime(2024, 7, 15, 0)), EncodeDateTime(2024, 7, 15, 10));
  }
}

TEST(DateUtilsTest, FormatDateTimeWithRegionalSeparators) {
  TFormatSettings settings;
  // In a format, "/" and ":" stand for the configured separators, while the "." before the
  // milliseconds is literal and stays the same under both settings.
  settings.DateSeparator = '-';
  settings.TimeSeparator = '.';
  const TDateTime dt = EncodeDateTime(2024, 12, 14, 9, 5, 3, 42);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", dt, TFormatSettings::Invariant()),
            "14/12/2024 09:05:03.042");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", dt, settings), "14-12-2024 09.05.03.042");
  // Single letters drop the leading zero, and minutes are "n" because "m" is the month.
  EXPECT_EQ(FormatDateTime("d/m/yy h:n", dt, TFormatSettings::Invariant()), "14/12/24 9:5");
  // With "ampm" present the hour switches to the 12-hour clock, so 15:30 becomes 03:30 PM.
  EXPECT_EQ(FormatDateTime("hh:nn ampm", EncodeDateTime(2024, 1, 1, 15, 30),
                           TFormatSettings::Invariant()),
            "03:30 PM");
  EXPECT_EQ(FormatDateTime("'at' hh", dt, TFormatSettings::Invariant()), "at 09");
}

TEST(DateUtilsTest, DateTimeToStrLeavesOutMidnight) {
  const TFormatSettings settings = TFormatSettings::Invariant();
  // Midnight cannot be told from a date without a time, so 00:00:00 is not printed.
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5), settings), "05/03/2024");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 7, 8, 9), settings), "05/03/2024 07:08:09");
}

TEST(DateUtilsTest, ParsesRegionalDateAndTimeText) {
  const TFormatSettings settings = TFormatSettings::Invariant();
  EXPECT_EQ(TryStrToDateTime("14/12/2024 09:05:03", settings),
            EncodeDateTime(2024, 12, 14, 9, 5, 3));
  EXPECT_EQ(TryStrToDateTime("1/1/2024 10:00", settings), EncodeDateTime(2024, 1, 1, 10));
  EXPECT_EQ(TryStrToDateTime("1/1/2024", settings), EncodeDateTime(2024, 1, 1));
  EXPECT_EQ(TryStrToTime("3:30 PM", settings), EncodeTime(15, 30));
  TFormatSettings american = settings;
  // The order of day and month comes from ShortDateFormat; read day first, 12/14/2024 would have a
  // month 14.
  american.ShortDateFormat = "mm/dd/yyyy";
  EXPECT_EQ(TryStrToDate("12/14/2024", american), EncodeDateTime(2024, 12, 14));
  // A day that does not exist, such as 31 February, is refused and not carried over into March.
  for (const char* bad : {"", "31/02/2024", "14/12/2024 25:00", "yesterday", "14/12/2024 9:00x"}) {
    EXPECT_EQ(TryStrToDateTime(bad, settings), std::nullopt) << bad;
  }
  EXPECT_THROW(StrToDateTime("not a date", settings), EConvertError);
}

}  // namespace
}  // namespace corvanta
