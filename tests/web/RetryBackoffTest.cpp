/*
 * Drives a TRetryBackoff through timed successes and failures and checks when the next request may
 * go, then checks how ServerRetryTime turns response headers into a moment. The parameterised
 * cases are scripts of steps replayed against one backoff object, so each wait depends on the
 * failures recorded before it. Time is passed in as an argument, so hours of waiting are covered
 * without sleeping. Separate tests cover constructor limits, letting a request through early, and
 * the cap on a server's wait.
 */
#include "web/RetryBackoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {
namespace {

using namespace std::chrono_literals;

using TTime = TRetryBackoff::TTime;

// Any moment of the monotonic clock will do.
const TTime Start = TTime() + 1000h;

// The cast drops any fraction of a millisecond, so a rounding error in the double can only move a
// positive time earlier, by at most one millisecond.
TTime At(double seconds) {
  return Start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// One event of a run and what must follow it. Times are seconds since Start.
struct TStep {
  bool Success = false;
  double AtSeconds = 0;
  // A failed answer's "come back at" hint, in seconds after AtSeconds.
  std::optional<double> ServerRetrySeconds{};
  // How long after AtSeconds the next request may go.
  double WaitSeconds = 0;
  // True only on the step where the wait first reaches the maximum in a run of failures; later
  // steps at the maximum expect false.
  bool ReportsMaxReached = false;
};

// The designated initialisers must follow the order in which TStep declares its members; those
// left out keep their defaults, so a plain failure carries no server hint.
TStep Failure(double at, double wait, bool reportsMaxReached = false) {
  return {.AtSeconds = at, .WaitSeconds = wait, .ReportsMaxReached = reportsMaxReached};
}
TStep TooManyRequests(double at, double serverRetry, double wait) {
  return {.AtSeconds = at, .ServerRetrySeconds = serverRetry, .WaitSeconds = wait};
}
TStep Success(double at) { return {.Success = true, .AtSeconds = at}; }

struct TBackoffCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters and
  // digits.
  std::string Name{};
  std::chrono::milliseconds InitialWait{};
  std::chrono::milliseconds MaxWait{};
  std::vector<TStep> Steps{};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TBackoffCase; without it a failing case would be printed as raw bytes.
void PrintTo(const TBackoffCase& c, std::ostream* out) { *out << c.Name; }

class RetryBackoffTest : public ::testing::TestWithParam<TBackoffCase> {};

TEST_P(RetryBackoffTest, WaitsAsTheRunOfAnswersRequires) {
  const TBackoffCase& c = GetParam();
  TRetryBackoff backoff(c.InitialWait, c.MaxWait);
  EXPECT_TRUE(backoff.MayRequest(Start));

  for (size_t i = 0; i < c.Steps.size(); ++i) {
    const TStep& step = c.Steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.AtSeconds) + " s");
    const TTime now = At(step.AtSeconds);
    // A success ends the run: no wait remains, so the failure checks further down do not apply.
    if (step.Success) {
      backoff.RecordSuccess();
      EXPECT_TRUE(backoff.MayRequest(now));
      EXPECT_FALSE(backoff.NextRequestTime());
      continue;
    }
    std::optional<TTime> serverRetry;
    // The hint is relative in the script but RecordFailure takes a moment, so it is added to the
    // time of the failure.
    if (step.ServerRetrySeconds) serverRetry = At(step.AtSeconds + *step.ServerRetrySeconds);
    EXPECT_EQ(backoff.RecordFailure(now, serverRetry), step.ReportsMaxReached);

    const TTime next = At(step.AtSeconds + step.WaitSeconds);
    // An empty optional never equals a value, so this also fails if no next time was set.
    EXPECT_TRUE(backoff.NextRequestTime() == next);
    EXPECT_FALSE(backoff.MayRequest(now));
    // One millisecond early is still refused while the exact moment is allowed, which pins the
    // boundary as inclusive. The check at now above needs a wait greater than zero in each failure
    // step.
    EXPECT_FALSE(backoff.MayRequest(At(step.AtSeconds + step.WaitSeconds - 0.001)));
    EXPECT_TRUE(backoff.MayRequest(next));
  }
}

// Waits double from the initial one and are clipped at the maximum: from 1 s the tenth wait would
// be 512 s, so it becomes 300 s and is reported. Reaching the maximum exactly counts too, as with
// 1, 2, 4 s and a maximum of 4 s. Failures with a server hint still advance the doubling: after
// hints at 0 s and 120 s, the third failure waits 4 s.
INSTANTIATE_TEST_SUITE_P(
    Runs, RetryBackoffTest,
    ::testing::Values(
        // Each failure happens the moment the previous wait allows a request.
        TBackoffCase{"PriceSourceDoublesFromOneSecondToFiveMinutes",
                     1s,
                     5min,
                     {Failure(0, 1), Failure(1, 2), Failure(3, 4), Failure(7, 8), Failure(15, 16),
                      Failure(31, 32), Failure(63, 64), Failure(127, 128), Failure(255, 256),
                      Failure(511, 300, true), Failure(811, 300), Failure(1111, 300)}},
        TBackoffCase{
            "SolcastDoublesFromOneMinuteToSixHours",
            1min,
            6h,
            {Failure(0, 60), Failure(60, 120), Failure(180, 240), Failure(420, 480),
             Failure(900, 960), Failure(1860, 1920), Failure(3780, 3840), Failure(7620, 7680),
             Failure(15300, 15360), Failure(30660, 21600, true), Failure(52260, 21600)}},
        TBackoffCase{"SuccessStartsTheNextRunFromTheInitialWait",
                     1s,
                     5min,
                     {Failure(0, 1), Failure(1, 2), Failure(3, 4), Success(7), Failure(100, 1),
                      Failure(101, 2)}},
        TBackoffCase{"ServerHintLongerThanTheBackoffWins",
                     1s,
                     5min,
                     {TooManyRequests(0, 120, 120), TooManyRequests(120, 30, 30), Failure(150, 4)}},
        TBackoffCase{"BackoffLongerThanTheServerHintWins",
                     1s,
                     5min,
                     {Failure(0, 1), Failure(1, 2), Failure(3, 4), Failure(7, 8),
                      TooManyRequests(15, 5, 16)}},
        TBackoffCase{"ServerHintMayExceedTheMaximum",
                     1s,
                     5min,
                     {TooManyRequests(0, 3600, 3600), Failure(3600, 2)}},
        TBackoffCase{"MaximumReportedOncePerRun",
                     1s,
                     4s,
                     {Failure(0, 1), Failure(1, 2), Failure(3, 4, true), Failure(7, 4), Success(11),
                      Failure(12, 1), Failure(13, 2), Failure(15, 4, true)}},
        TBackoffCase{"InitialWaitEqualToTheMaximum",
                     5s,
                     5s,
                     {Failure(0, 5, true), Failure(5, 5), Success(10), Failure(11, 5, true)}}),
    [](const auto& info) { return info.param.Name; });

// Zero doubled stays zero, and an initial wait above the maximum contradicts it, so both throw;
// equal waits are accepted.
TEST(RetryBackoffSettingsTest, RefusesWaitsThatCannotWork) {
  EXPECT_THROW(TRetryBackoff(0ms, 1s), EAssertionFailed);
  EXPECT_THROW(TRetryBackoff(2s, 1s), EAssertionFailed);
  EXPECT_NO_THROW(TRetryBackoff(1s, 1s));
}

// A request let through at once (the wall clock was set, say) does not
// start the run of failures again.
TEST(RetryBackoffAllowTest, AllowingTheNextRequestKeepsTheDoublingGoing) {
  TRetryBackoff backoff(1s, 5min);
  backoff.RecordFailure(At(0));
  backoff.RecordFailure(At(1));
  // The second failure, at 1 s, set a 2 s wait, so requests are held until 3 s.
  EXPECT_FALSE(backoff.MayRequest(At(2)));
  backoff.AllowNextRequest();
  EXPECT_TRUE(backoff.MayRequest(At(2)));
  EXPECT_FALSE(backoff.NextRequestTime());
  // Had the run been forgotten, this failure would wait 1 s and end at 3 s instead of 6 s.
  backoff.RecordFailure(At(2));
  EXPECT_TRUE(backoff.NextRequestTime() == At(6)) << "the third failure waits 4 s";
}

// A server's wait beyond the cap is cut to the cap, and said once per run.
TEST(RetryBackoffCapTest, AServersWaitIsCappedAndTheCapReportedOncePerRun) {
  TRetryBackoff backoff(1s, 5min, 1h);
  EXPECT_EQ(backoff.TakeCappedServerWaitMessage("Amber"), std::nullopt);
  backoff.RecordFailure(At(0), At(86400));
  EXPECT_TRUE(backoff.NextRequestTime() == At(3600));
  // Taking the message also clears it, so the same call straight afterwards gives nothing.
  EXPECT_EQ(backoff.TakeCappedServerWaitMessage("Amber"),
            "Amber asked to wait 86400 s before the next request; waiting 3600 s instead");
  EXPECT_EQ(backoff.TakeCappedServerWaitMessage("Amber"), std::nullopt);

  // Again in the same run: capped, not reported; a wait within the cap is followed.
  backoff.RecordFailure(At(3600), At(3600 + 7200));
  EXPECT_TRUE(backoff.NextRequestTime() == At(7200));
  EXPECT_EQ(backoff.TakeCappedServerWaitMessage("Amber"), std::nullopt);
  // The hint of 1800 s is under the cap and longer than the 4 s the third failure would wait by
  // itself, so it is used unchanged.
  backoff.RecordFailure(At(7200), At(7200 + 1800));
  EXPECT_TRUE(backoff.NextRequestTime() == At(9000));

  // A new run reports it again.
  backoff.RecordSuccess();
  // One second over the cap is enough to be cut and reported.
  backoff.RecordFailure(At(9000), At(9000 + 3601));
  EXPECT_EQ(backoff.TakeCappedServerWaitMessage("Solcast"),
            "Solcast asked to wait 3601 s before the next request; waiting 3600 s instead");

  // Without a cap any wait is followed.
  TRetryBackoff uncapped(1s, 5min);
  // The 5 min maximum bounds only the doubling, not what the server asks for.
  uncapped.RecordFailure(At(0), At(86400));
  EXPECT_TRUE(uncapped.NextRequestTime() == At(86400));
  EXPECT_EQ(uncapped.TakeCappedServerWaitMessage("Amber"), std::nullopt);
}

struct TServerRetryCase {
  std::string Name{};
  std::vector<THeader> Headers{};
  // Empty when the headers give no usable time.
  std::optional<TDateTime> Expected{};
};

TEST(ServerRetryTimeTest, ReadsRetryAfterAndRateLimitReset) {
  const TDateTime now = EncodeDateTime(1994, 11, 6, 8, 0, 0);
  const TDateTime dateGiven = EncodeDateTime(1994, 11, 6, 8, 49, 37);
  // Counts from the fixed now, in whole milliseconds; the LL suffix keeps the multiplication in 64
  // bits.
  const auto after = [now](int seconds) {
    return std::optional<TDateTime>(
        MillisecondsToDateTime(DateTimeToMilliseconds(now) + seconds * 1000LL));
  };
  // Retry-After may hold whole seconds or a date in one of three formats, while RateLimit-Reset is
  // read as seconds only. With both present the later moment wins: 30 s gives 08:00:30, which
  // loses to the date at 08:49:37. A value that can't be read is skipped without spoiling the
  // other header.
  const TServerRetryCase cases[] = {
      {"seconds", {{"Retry-After", "120"}}, after(120)},
      {"seconds with blanks", {{"Retry-After", " 7 "}}, after(7)},
      {"name in any case", {{"retry-after", "60"}}, after(60)},
      {"IMF date", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}, dateGiven},
      {"RFC 850 date", {{"Retry-After", "Sunday, 06-Nov-94 08:49:37 GMT"}}, dateGiven},
      {"asctime date", {{"Retry-After", "Sun Nov  6 08:49:37 1994"}}, dateGiven},
      {"rate limit reset", {{"RateLimit-Reset", "30"}}, after(30)},
      {"the later of both", {{"Retry-After", "10"}, {"RateLimit-Reset", "30"}}, after(30)},
      {"the later of both, date first",
       {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"RateLimit-Reset", "30"}},
       dateGiven},
      {"unreadable retry-after leaves the reset",
       {{"Retry-After", "soon"}, {"RateLimit-Reset", "30"}},
       after(30)},
      {"none", {{"Content-Type", "application/json"}}, std::nullopt},
      {"words", {{"Retry-After", "soon"}}, std::nullopt},
      {"negative", {{"Retry-After", "-5"}}, std::nullopt},
      {"fraction", {{"Retry-After", "1.5"}}, std::nullopt},
      {"empty", {{"Retry-After", ""}}, std::nullopt},
      {"absurdly large", {{"Retry-After", "99999999999999999999"}}, std::nullopt},
      {"impossible date", {{"Retry-After", "Thu, 31 Feb 1994 08:49:37 GMT"}}, std::nullopt},
      {"unknown month", {{"Retry-After", "Sun, 06 Foo 1994 08:49:37 GMT"}}, std::nullopt},
      {"not GMT", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 PST"}}, std::nullopt},
      {"reset as a date", {{"RateLimit-Reset", "Sun, 06 Nov 1994 08:49:37 GMT"}}, std::nullopt},
  };
  for (const TServerRetryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THeaderList headers;
    for (const THeader& header : c.Headers) headers.AddHeader(header.Name, header.Value);
    const std::optional<TDateTime> result = ServerRetryTime(headers, now);
    // Has to be an ASSERT: it leaves the test on a mismatch, so Expected is known to hold a value
    // when it is dereferenced below.
    ASSERT_EQ(result.has_value(), c.Expected.has_value());
    if (result) {
      EXPECT_EQ(DateTimeToMilliseconds(*result), DateTimeToMilliseconds(*c.Expected));
    }
  }
}

}  // namespace
}  // namespace corvanta
