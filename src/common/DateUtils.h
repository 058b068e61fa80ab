// TDateTime: days since 1899-12-30 00:00 as a double, the fraction being the
// time of day; local time unless a name says UTC. Calendar arithmetic,
// local/UTC conversion by the system's time-zone rules, ISO 8601 parsing and
// the regional date/time text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/FormatSettings.h"

namespace corvanta {

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;
constexpr TDateTime OneHour = 1.0 / HoursPerDay;
constexpr TDateTime OneMinute = 1.0 / MinsPerDay;
constexpr TDateTime OneSecond = 1.0 / SecsPerDay;
constexpr TDateTime UnixDateDelta = 25569;  // 1970-01-01 as a TDateTime

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int milliSecond = 0);
TDateTime EncodeTime(int hour, int minute, int second = 0, int milliSecond = 0);
// The parts of `dateTime`, rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime dateTime);
TDateTime EncodeParts(const TDateTimeParts& parts);
bool IsValidDateTime(const TDateTimeParts& parts);

// The whole-day part and the time-of-day part.
TDateTime DateOf(TDateTime dateTime);
TDateTime TimeOf(TDateTime dateTime);

// Milliseconds since 1899-12-30, rounded; the exact form for comparisons.
int64_t DateTimeToMilliseconds(TDateTime dateTime);
TDateTime MillisecondsToDateTime(int64_t milliseconds);

// Seconds of a profile key: a time of day (below 1000 days) as seconds since
// 1899-12-30, a real date as Unix seconds of that wall-clock time.
int64_t DateTimeToUnixTime(TDateTime dateTime);
// Unix seconds (UTC) as a TDateTime on the same clock.
TDateTime UnixTimeToDateTime(int64_t unixSeconds);

// Conversions by the system's time-zone rules (TZ) for that instant.
TDateTime UTCToLocal(TDateTime utc);
TDateTime LocalToUTC(TDateTime local);

// ISO 8601 "YYYY-MM-DD[THH:MM[:SS[.fraction]]][Z|+HH:MM|+HHMM|+HH]" as UTC.
// Up to seven (or more) fractional digits are read to the millisecond. A text
// without a zone is taken as UTC.
std::optional<TDateTime> TryISO8601ToUTC(std::string_view text);

// Formats with the letters d dd m mm yy yyyy h hh n nn s ss z zzz ampm, '/'
// and ':' standing for the regional separators, and quoted literals.
std::string FormatDateTime(std::string_view pattern, TDateTime dateTime,
                           const TFormatSettings& settings = GetFormatSettings());
// Short date, then the long time unless it is exactly midnight.
std::string DateTimeToStr(TDateTime dateTime,
                          const TFormatSettings& settings = GetFormatSettings());

// Texts in the regional short date and time forms ("14/12/2024 09:05:03").
std::optional<TDateTime> TryStrToDate(std::string_view text,
                                      const TFormatSettings& settings = GetFormatSettings());
std::optional<TDateTime> TryStrToTime(std::string_view text,
                                      const TFormatSettings& settings = GetFormatSettings());
std::optional<TDateTime> TryStrToDateTime(std::string_view text,
                                          const TFormatSettings& settings = GetFormatSettings());
// As TryStrToDateTime, raising EConvertError on text that does not parse.
TDateTime StrToDateTime(std::string_view text,
                        const TFormatSettings& settings = GetFormatSettings());

}  // namespace corvanta
