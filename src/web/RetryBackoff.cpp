/*
 * Decides when a client may ask a web service again after failures, and reads from an answer's
 * headers how long the server wants to be left alone. Each failure sets the earliest next request
 * by a doubling wait or by the server's time, whichever is later; a success clears the whole run.
 * ServerRetryTime gives a UTC wall-clock time while TRetryBackoff counts on a steady clock, so a
 * caller has to convert between the two. Headers that cannot be read yield nullopt, which in
 * RecordFailure leaves the doubling alone in charge.
 */
#include "web/RetryBackoff.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

#include "common/Exceptions.h"
#include "common/StrUtils.h"

namespace corvanta {

TRetryBackoff::TRetryBackoff(std::chrono::milliseconds initialWait,
                             std::chrono::milliseconds maxWait,
                             std::chrono::milliseconds maxServerWait)
    : FInitialWait(initialWait),
      FMaxWait(maxWait),
      FNextWait(initialWait),
      FMaxServerWait(maxServerWait) {
  // A zero wait would stay zero however often it is doubled, and an initial wait above the maximum
  // would shrink after the first failure.
  Assert(initialWait.count() > 0 && initialWait <= maxWait,
         "TRetryBackoff needs 0 < initial wait <= maximum wait");
}

bool TRetryBackoff::MayRequest(TTime now) const { return !FNotBefore || now >= *FNotBefore; }

void TRetryBackoff::RecordSuccess() {
  FNextWait = FInitialWait;
  FNotBefore.reset();
  FMaxWaitReached = false;
  FCappedServerWait.reset();
  FCapReported = false;
}

bool TRetryBackoff::RecordFailure(TTime now, std::optional<TTime> serverRetryTime) {
  // Read before it is doubled: this failure imposes the current step, the next failure the
  // following one. With 10 s and a maximum of 60 s the waits run 10, 20, 40, 60, 60, and the
  // fourth failure returns true.
  const std::chrono::milliseconds wait = FNextWait;
  FNextWait = std::min(wait * 2, FMaxWait);
  TTime notBefore = now + wait;
  if (serverRetryTime) {
    TTime serverNotBefore = *serverRetryTime;
    if (FMaxServerWait.count() > 0 && serverNotBefore - now > FMaxServerWait) {
      if (!FCapReported) {
        // Overwritten by each capped failure until the message is taken, so the message names the
        // latest wait. The cap below applies whether or not it was reported.
        FCappedServerWait = std::chrono::duration_cast<std::chrono::seconds>(serverNotBefore - now);
      }
      serverNotBefore = now + FMaxServerWait;
    }
    // A server time already past, or sooner than the doubling's, changes nothing.
    notBefore = std::max(notBefore, serverNotBefore);
  }
  FNotBefore = notBefore;

  // When the initial and maximum waits are equal, the very first failure returns true.
  const bool reachedNow = wait == FMaxWait && !FMaxWaitReached;
  if (wait == FMaxWait) FMaxWaitReached = true;
  return reachedNow;
}

std::optional<std::string> TRetryBackoff::TakeCappedServerWaitMessage(
    const std::string& serviceName) {
  if (!FCappedServerWait || FCapReported) return std::nullopt;
  FCapReported = true;
  return serviceName + " asked to wait " + std::to_string(FCappedServerWait->count()) +
         " s before the next request; waiting " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(FMaxServerWait).count()) +
         " s instead";
}

namespace {

// Longer hints are not meant seriously; refusing them keeps the time
// arithmetic far from overflow.
constexpr int64_t MaxRetrySeconds = 10LL * 366 * 24 * 60 * 60;

// Takes the whole text or nothing: "12x", an empty text and a number too big for int64_t all give
// nullopt.
std::optional<int64_t> ParseNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// delta-seconds: digits only.
std::optional<TDateTime> SecondsFrom(std::string_view text, TDateTime utcNow) {
  // from_chars would accept a leading minus, so the digits are checked before parsing.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int64_t> seconds = ParseNumber(text);
  if (!seconds || *seconds > MaxRetrySeconds) return std::nullopt;
  return MillisecondsToDateTime(DateTimeToMilliseconds(utcNow) + *seconds * 1000);
}

std::optional<int> MonthNumber(std::string_view name) {
  static constexpr std::array<std::string_view, 12> names = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < names.size(); ++i) {
    if (name == names[i]) return static_cast<int>(i + 1);
  }
  return std::nullopt;
}

// The three date forms a server may send, split at blanks, commas, hyphens
// and colons:
//   "Sun, 06 Nov 1994 08:49:37 GMT"   weekday day month year h m s GMT
//   "Sunday, 06-Nov-94 08:49:37 GMT"  the same with a two-digit year
//   "Sun Nov  6 08:49:37 1994"        weekday month day h m s year
std::optional<TDateTime> HTTPDateToUTC(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  // Runs one step past the end so that the last token is stored too. Neighbouring separators, as
  // in ", ", make no empty tokens.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || std::string_view(" ,-:").find(text[i]) != std::string_view::npos) {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view day, month, year, hour, minute, second;
  if (tokens.size() == 8 && tokens[7] == "GMT") {
    day = tokens[1], month = tokens[2], year = tokens[3];
    hour = tokens[4], minute = tokens[5], second = tokens[6];
  } else if (tokens.size() == 7) {
    month = tokens[1], day = tokens[2], year = tokens[6];
    hour = tokens[3], minute = tokens[4], second = tokens[5];
  } else {
    return std::nullopt;
  }
  const std::optional<int> monthNumber = MonthNumber(month);
  const auto dayNumber = ParseNumber(day), yearNumber = ParseNumber(year);
  const auto h = ParseNumber(hour), m = ParseNumber(minute), s = ParseNumber(second);
  if (!monthNumber || !dayNumber || !yearNumber || !h || !m || !s) return std::nullopt;
  int64_t fullYear = *yearNumber;
  // 94 becomes 1994, 69 becomes 2069 and 70 becomes 1970.
  if (year.size() == 2) fullYear += fullYear < 70 ? 2000 : 1900;

  // A plain cast to int could turn 4294967297 into a believable 1; clamped, it becomes 10000.
  const auto clamp = [](int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, -1, 10000));
  };
  const TDateTimeParts parts{
      clamp(fullYear), *monthNumber, clamp(*dayNumber), clamp(*h), clamp(*m), clamp(*s), 0};
  if (!IsValidDateTime(parts)) return std::nullopt;
  return EncodeParts(parts);
}

}  // namespace

std::optional<TDateTime> ServerRetryTime(const THeaderList& headers, TDateTime utcNow) {
  std::optional<TDateTime> result;
  // Keeps the later time; a header that could not be read leaves the result as it was.
  const auto consider = [&result](std::optional<TDateTime> time) {
    if (time && (!result || *time > *result)) result = time;
  };
  if (const std::optional<std::string> retryAfter = headers.Value("Retry-After")) {
    const std::string_view text = Trim(*retryAfter);
    const std::optional<TDateTime> seconds = SecondsFrom(text, utcNow);
    consider(seconds ? seconds : HTTPDateToUTC(text));
  }
  if (const std::optional<std::string> reset = headers.Value("RateLimit-Reset")) {
    consider(SecondsFrom(Trim(*reset), utcNow));
  }
  return result;
}

}  // namespace corvanta
