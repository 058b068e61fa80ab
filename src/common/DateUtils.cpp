/*
 * Converts between a day count held as a double and calendar parts, Unix seconds, local time and
 * text. Decoding first rounds to whole milliseconds and then splits off the day with a floored
 * division, so floating-point noise cannot yield an impossible time and moments before day zero
 * keep a non-negative time of day. The parsers move a small cursor through the text, fill a
 * TDateTimeParts and check it with IsValidDateTime before encoding, because the encoders do no
 * range checks. Both local-time conversions hold one lock while the C library consults the time
 * zone.
 */
#include "common/DateUtils.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/Exceptions.h"
#include "common/StrUtils.h"

namespace corvanta {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as the end of the previous year, so a leap day falls last and
  // shifts no later month.
  year -= month <= 2;
  // Subtracting 399 makes the truncating division round down: year -1 gives -400 / 400 = -1, not
  // 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months count from March as 0, and (153 * m + 2) / 5 is the number of days before month m: 31
  // for April, 61 for May.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 Gregorian years have 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01.
  return era * 146097 + dayOfEra - 719468;
}

// Inverse of DaysFromCivil, using the same 400-year eras and years that start in March.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year. The last term matters on day
  // 146096 alone: it yields 145999 / 365 = 399 instead of 400.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February were counted in the previous year, so they get that year back.
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// The month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Rounds towards minus infinity where plain division rounds towards zero: one millisecond before
// day zero belongs to day -1, leaving 86399999 ms as its time of day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Milliseconds have no place in std::tm, so callers carry them separately. tm_isdst stays 0 here.
std::tm ToTm(const TDateTimeParts& parts) {
  std::tm tm{};
  tm.tm_year = parts.Year - 1900;
  tm.tm_mon = parts.Month - 1;
  tm.tm_mday = parts.Day;
  tm.tm_hour = parts.Hour;
  tm.tm_min = parts.Minute;
  tm.tm_sec = parts.Second;
  return tm;
}

TDateTime FromTm(const std::tm& tm, int milliSecond) {
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, milliSecond);
}

}  // namespace

// The month test must come before DaysInMonth, which relies on it. Second 60 is refused, so leap
// seconds do not pass.
bool IsValidDateTime(const TDateTimeParts& p) {
  return p.Year >= 1 && p.Year <= 9999 && p.Month >= 1 && p.Month <= 12 && p.Day >= 1 &&
         p.Day <= DaysInMonth(p.Year, p.Month) && p.Hour >= 0 && p.Hour < 24 && p.Minute >= 0 &&
         p.Minute < 60 && p.Second >= 0 && p.Second < 60 && p.MilliSecond >= 0 &&
         p.MilliSecond < 1000;
}

// Does not validate; callers with outside input run IsValidDateTime first. 1970-01-01 12:00
// becomes 25569 + 43200000 / 86400000 = 25569.5.
TDateTime EncodeParts(const TDateTimeParts& p) {
  const int64_t days = DaysFromCivil(p.Year, p.Month, p.Day) + static_cast<int64_t>(UnixDateDelta);
  const int64_t ms = ((p.Hour * 60LL + p.Minute) * 60 + p.Second) * 1000 + p.MilliSecond;
  return static_cast<double>(days) + static_cast<double>(ms) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int milliSecond) {
  return EncodeParts({year, month, day, hour, minute, second, milliSecond});
}

TDateTime EncodeTime(int hour, int minute, int second, int milliSecond) {
  return static_cast<double>(((hour * 60LL + minute) * 60 + second) * 1000 + milliSecond) /
         MSecsPerDay;
}

int64_t DateTimeToMilliseconds(TDateTime dateTime) {
  return std::llround(dateTime * static_cast<double>(MSecsPerDay));
}

// The count stays linear below zero: -21600000 ms splits into day -1 plus 0.75, giving -0.25,
// which is 18:00 on 1899-12-29.
TDateTime MillisecondsToDateTime(int64_t milliseconds) {
  const int64_t days = FloorDiv(milliseconds, MSecsPerDay);
  return static_cast<double>(days) +
         static_cast<double>(milliseconds - days * MSecsPerDay) / MSecsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime dateTime) {
  // Rounding before the split lets a value just short of midnight carry into the next day, instead
  // of showing 1000 ms or hour 24.
  const int64_t total = DateTimeToMilliseconds(dateTime);
  const int64_t days = FloorDiv(total, MSecsPerDay);
  int64_t ms = total - days * MSecsPerDay;
  TDateTimeParts parts;
  CivilFromDays(days - static_cast<int64_t>(UnixDateDelta), parts.Year, parts.Month, parts.Day);
  parts.MilliSecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  parts.Second = static_cast<int>(ms % 60);
  ms /= 60;
  parts.Minute = static_cast<int>(ms % 60);
  parts.Hour = static_cast<int>(ms / 60);
  return parts;
}

// Shares the rounding of DecodeDateTime, so a value less than half a millisecond before midnight
// already counts as the next day.
TDateTime DateOf(TDateTime dateTime) {
  return static_cast<double>(FloorDiv(DateTimeToMilliseconds(dateTime), MSecsPerDay));
}

TDateTime TimeOf(TDateTime dateTime) {
  const int64_t total = DateTimeToMilliseconds(dateTime);
  return static_cast<double>(total - FloorDiv(total, MSecsPerDay) * MSecsPerDay) / MSecsPerDay;
}

int64_t DateTimeToUnixTime(TDateTime dateTime) {
  if (dateTime <= 0) return 0;
  // Small values are taken as durations from day zero and rounded to the nearest second: 0.5 gives
  // 43200.
  if (dateTime <= 1000) return static_cast<int64_t>(std::nearbyint(dateTime * SecsPerDay));
  if (dateTime >= 9.223372036854775e18) return INT64_MAX;
  const int64_t ms = DateTimeToMilliseconds(dateTime);
  const int64_t days = FloorDiv(ms, MSecsPerDay);
  const int64_t timeOfDayMs = ms - days * MSecsPerDay;
  // Real dates drop the milliseconds instead of rounding, so 00:00:01.999 on 1970-01-01 gives 1.
  // Dates before 1970 come out negative.
  return (days - static_cast<int64_t>(UnixDateDelta)) * 86400 + timeOfDayMs / 1000;
}

TDateTime UnixTimeToDateTime(int64_t unixSeconds) {
  return MillisecondsToDateTime((unixSeconds + static_cast<int64_t>(UnixDateDelta) * 86400) * 1000);
}

namespace {

// The C library locks the time-zone state that mktime and localtime_r share
// (mktime rereads TZ), but out of ThreadSanitizer's sight; taking a lock of
// our own as well lets it see the history's thread and the main thread
// ordered. The calls are short, so nobody waits long.
std::mutex TimeZoneLock;

}  // namespace

TDateTime UTCToLocal(TDateTime utc) {
  const TDateTimeParts parts = DecodeDateTime(utc);
  std::tm tm = ToTm(parts);
  // timegm reads the fields as UTC whatever TZ says; the zone's rules enter with localtime_r.
  const std::time_t instant = timegm(&tm);
  std::tm local{};
  {
    std::lock_guard lock(TimeZoneLock);
    localtime_r(&instant, &local);
  }
  return FromTm(local, parts.MilliSecond);
}

TDateTime LocalToUTC(TDateTime local) {
  const TDateTimeParts parts = DecodeDateTime(local);
  std::tm tm = ToTm(parts);
  // Asks mktime to work out whether summer time applies. The 0 left by ToTm would declare standard
  // time and shift summer times.
  tm.tm_isdst = -1;
  std::time_t instant = 0;
  {
    std::lock_guard lock(TimeZoneLock);
    instant = std::mktime(&tm);
  }
  std::tm utc{};
  gmtime_r(&instant, &utc);
  return FromTm(utc, parts.MilliSecond);
}

namespace {

// A cursor over text for the small parsers below.
class TScanner {
 public:
  // Holds a view, not a copy, so the text must outlive the scanner.
  explicit TScanner(std::string_view text) : FText(text) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  // A mismatch leaves the cursor in place, so callers can try one alternative after another.
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++FPos;
    return true;
  }
  // Exactly `count` digits, or 1 to `count` when `exact` is false.
  std::optional<int> Digits(size_t count, bool exact = true) {
    // The cursor moves only on success. A run longer than `count` is not refused here: reading 4
    // digits of "20241" gives 2024 and leaves the 1 for the caller's next check to reject.
    size_t n = 0;
    int value = 0;
    while (n < count && FPos + n < FText.size() && FText[FPos + n] >= '0' &&
           FText[FPos + n] <= '9') {
      value = value * 10 + (FText[FPos + n] - '0');
      ++n;
    }
    if (n == 0 || (exact && n != count)) return std::nullopt;
    FPos += n;
    return value;
  }
  // A run of digits read as a fraction, rounded to milliseconds.
  int FractionAsMilliseconds() {
    double fraction = 0, scale = 0.1;
    while (Peek() >= '0' && Peek() <= '9') {
      fraction += (Peek() - '0') * scale;
      scale /= 10;
      ++FPos;
    }
    // Can return 1000, as ".9996" does, so the result must not go straight into a MilliSecond
    // field.
    return static_cast<int>(std::lround(fraction * 1000));
  }
  std::string_view Rest() const { return FText.substr(std::min(FPos, FText.size())); }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

}  // namespace

std::optional<TDateTime> TryISO8601ToUTC(std::string_view text) {
  TScanner scan(Trim(text));
  TDateTimeParts parts;
  auto year = scan.Digits(4);
  if (!year || !scan.Accept('-')) return std::nullopt;
  auto month = scan.Digits(2);
  if (!month || !scan.Accept('-')) return std::nullopt;
  auto day = scan.Digits(2);
  if (!day) return std::nullopt;
  parts.Year = *year;
  parts.Month = *month;
  parts.Day = *day;
  int extraMilliseconds = 0;
  int offsetMinutes = 0;
  // A zone is read only after a time, so a bare date means midnight UTC and a date followed
  // directly by Z is refused as leftover text.
  if (scan.Accept('T') || scan.Accept(' ')) {
    auto hour = scan.Digits(2);
    if (!hour || !scan.Accept(':')) return std::nullopt;
    auto minute = scan.Digits(2);
    if (!minute) return std::nullopt;
    parts.Hour = *hour;
    parts.Minute = *minute;
    if (scan.Accept(':')) {
      auto second = scan.Digits(2);
      if (!second) return std::nullopt;
      parts.Second = *second;
      if (scan.Accept('.') || scan.Accept(',')) {
        if (!(scan.Peek() >= '0' && scan.Peek() <= '9')) return std::nullopt;
        extraMilliseconds = scan.FractionAsMilliseconds();
      }
    }
    if (scan.Accept('Z') || scan.Accept('z')) {
    } else if (scan.Peek() == '+' || scan.Peek() == '-') {
      // The comma expression consumes the plus sign and yields 1.
      const int sign = scan.Accept('-') ? -1 : (scan.Accept('+'), 1);
      auto offsetHours = scan.Digits(2);
      if (!offsetHours) return std::nullopt;
      int offsetMins = 0;
      if (scan.Accept(':')) {
        auto m = scan.Digits(2);
        if (!m) return std::nullopt;
        offsetMins = *m;
      } else if (!scan.AtEnd()) {
        auto m = scan.Digits(2);
        if (!m) return std::nullopt;
        offsetMins = *m;
      }
      // The sign covers the minutes too: -03:30 becomes -(3 * 60 + 30) = -210.
      offsetMinutes = sign * (*offsetHours * 60 + offsetMins);
    }
  }
  if (!scan.AtEnd() || !IsValidDateTime(parts)) return std::nullopt;
  // The fraction is added after encoding so that 1000 ms carries into the next second. The offset
  // is subtracted to reach UTC: 12:00+02:00 is 10:00, and crossing midnight needs no special case.
  const int64_t ms = DateTimeToMilliseconds(EncodeParts(parts)) + extraMilliseconds -
                     static_cast<int64_t>(offsetMinutes) * 60000;
  return MillisecondsToDateTime(ms);
}

std::string FormatDateTime(std::string_view pattern, TDateTime dateTime,
                           const TFormatSettings& settings) {
  const TDateTimeParts p = DecodeDateTime(dateTime);
  // Decided from the whole pattern up front, because the hour usually comes before the am/pm mark.
  const bool twelveHour = LowerCase(pattern).find("ampm") != std::string::npos;
  std::string out;
  auto pad = [](int value, int width) {
    std::string digits = std::to_string(value);
    return digits.size() < static_cast<size_t>(width)
               ? std::string(static_cast<size_t>(width) - digits.size(), '0') + digits
               : digits;
  };
  for (size_t i = 0; i < pattern.size();) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
    // A run of the same letter, ignoring case, forms one field, and its length selects the width.
    size_t run = 1;
    while (i + run < pattern.size() &&
           std::tolower(static_cast<unsigned char>(pattern[i + run])) == c) {
      ++run;
    }
    if (c == '"' || c == '\'') {
      // The literal ends at the same kind of quote that opened it. Without a closing quote it
      // takes the rest of the pattern, and i then lies past the end, which stops the loop.
      const size_t close = pattern.find(pattern[i], i + 1);
      const size_t end = close == std::string_view::npos ? pattern.size() : close;
      out += pattern.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    if (c == 'a' && StartsText("ampm", pattern.substr(i))) {
      out += p.Hour < 12 ? settings.TimeAMString : settings.TimePMString;
      i += 4;
      continue;
    }
    const int width = run >= 2 ? 2 : 1;
    switch (c) {
      case 'y':
        // One or two letters give two digits, three or more give four: 2024 prints as "24" or
        // "2024".
        out += run >= 3 ? pad(p.Year, 4) : pad(p.Year % 100, 2);
        break;
      case 'm':
        out += pad(p.Month, width);
        break;
      case 'd':
        out += pad(p.Day, width);
        break;
      case 'h': {
        int hour = p.Hour;
        // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
        if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
        out += pad(hour, width);
        break;
      }
      case 'n':
        out += pad(p.Minute, width);
        break;
      case 's':
        out += pad(p.Second, width);
        break;
      case 'z':
        out += pad(p.MilliSecond, run >= 3 ? 3 : 1);
        break;
      case '/':
        out += std::string(run, settings.DateSeparator);
        break;
      case ':':
        out += std::string(run, settings.TimeSeparator);
        break;
      default:
        out += std::string(pattern.substr(i, run));
        break;
    }
    i += run;
  }
  return out;
}

std::string DateTimeToStr(TDateTime dateTime, const TFormatSettings& settings) {
  std::string text = FormatDateTime(settings.ShortDateFormat, dateTime, settings);
  // TimeOf rounds to the millisecond, so comparing with 0 is exact and agrees with the date just
  // formatted.
  if (TimeOf(dateTime) != 0)
    text += " " + FormatDateTime(settings.LongTimeFormat, dateTime, settings);
  return text;
}

std::optional<TDateTime> TryStrToDate(std::string_view text, const TFormatSettings& settings) {
  // The order of day, month and year follows the short date format.
  std::vector<char> order;
  for (char c : LowerCase(settings.ShortDateFormat)) {
    // Repeated letters collapse into one entry, so "dd/mm/yyyy" gives d, m, y.
    if ((c == 'd' || c == 'm' || c == 'y') && (order.empty() || order.back() != c)) {
      order.push_back(c);
    }
  }
  // A format that does not name exactly three fields falls back to day, month, year.
  if (order.size() != 3) order = {'d', 'm', 'y'};
  TScanner scan(Trim(text));
  TDateTimeParts parts;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && !scan.Accept(settings.DateSeparator)) return std::nullopt;
    auto value = scan.Digits(order[i] == 'y' ? 4 : 2, false);
    if (!value) return std::nullopt;
    if (order[i] == 'd') parts.Day = *value;
    if (order[i] == 'm') parts.Month = *value;
    // Years below 100 belong to this century's 2000s: 24 means 2024 and 99 means 2099.
    if (order[i] == 'y') parts.Year = *value < 100 ? 2000 + *value : *value;
  }
  if (!scan.AtEnd() || !IsValidDateTime(parts)) return std::nullopt;
  return EncodeParts(parts);
}

std::optional<TDateTime> TryStrToTime(std::string_view text, const TFormatSettings& settings) {
  TScanner scan(Trim(text));
  TDateTimeParts parts;
  auto hour = scan.Digits(2, false);
  if (!hour || !scan.Accept(settings.TimeSeparator)) return std::nullopt;
  auto minute = scan.Digits(2, false);
  if (!minute) return std::nullopt;
  parts.Hour = *hour;
  parts.Minute = *minute;
  if (scan.Accept(settings.TimeSeparator)) {
    auto second = scan.Digits(2, false);
    if (!second) return std::nullopt;
    parts.Second = *second;
    if (scan.Accept('.')) {
      // These digits are a count of milliseconds, not a fraction: ".5" is 5 ms here but 500 ms in
      // TryISO8601ToUTC.
      auto ms = scan.Digits(3, false);
      if (!ms) return std::nullopt;
      parts.MilliSecond = *ms;
    }
  }
  std::string_view rest = Trim(scan.Rest());
  if (!rest.empty()) {
    const bool pm = SameText(rest, settings.TimePMString);
    if (!pm && !SameText(rest, settings.TimeAMString)) return std::nullopt;
    if (parts.Hour < 1 || parts.Hour > 12) return std::nullopt;
    // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. The check above has limited the hour to
    // 1 to 12.
    parts.Hour = parts.Hour % 12 + (pm ? 12 : 0);
  }
  // The date fields keep their defaults, a valid day, so this tests the time alone.
  if (!IsValidDateTime(parts)) return std::nullopt;
  return EncodeTime(parts.Hour, parts.Minute, parts.Second, parts.MilliSecond);
}

std::optional<TDateTime> TryStrToDateTime(std::string_view text, const TFormatSettings& settings) {
  std::string_view trimmed = Trim(text);
  // The first space ends the date; later ones stay with the time, so "09:05 PM" survives. Text
  // without a space must be a date and means midnight.
  const size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return TryStrToDate(trimmed, settings);
  auto date = TryStrToDate(trimmed.substr(0, space), settings);
  auto time = TryStrToTime(trimmed.substr(space + 1), settings);
  if (!date || !time) return std::nullopt;
  return *date + *time;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  auto value = TryStrToDateTime(text, settings);
  if (!value) throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return *value;
}

}  // namespace corvanta
