// Spacing of requests to a web service after failures, so a wrong API key
// or an outage never turns a poller into a flood that gets the account
// locked. The caller passes "now" to every call, on a monotonic clock so a
// wall clock set back cannot stretch a wait; that keeps the rule free of
// clocks and lets tests drive it with any time they like.
//
//   if (!FBackoff.MayRequest(MonotonicNow())) return;
//   if (FHTTPClient->Get() == 200) {
//     FBackoff.RecordSuccess();
//   } else if (FBackoff.RecordFailure(MonotonicNow(), serverRetryTime)) {
//     LogWarning(...);  // the wait has reached its maximum
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/DateUtils.h"
#include "web/MyHTTPClient.h"

namespace corvanta {

class TRetryBackoff {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  // After the first failure of a run the caller waits `initialWait`; each
  // further failure doubles the wait, up to `maxWait`. Both must be positive
  // and `initialWait` no longer than `maxWait`. A server's own wait is
  // followed up to `maxServerWait` (0: however long it asks).
  TRetryBackoff(std::chrono::milliseconds initialWait, std::chrono::milliseconds maxWait,
                std::chrono::milliseconds maxServerWait = std::chrono::milliseconds(0));

  // False while a wait imposed by a failure is still running at `now`.
  bool MayRequest(TTime now) const;

  // A successful answer ends the run: no wait, and the next failure starts
  // again from the initial wait.
  void RecordSuccess();

  // A failed request made at `now`. The next request waits for the current
  // step of the doubling, or until `serverRetryTime` when the server asked
  // for longer. Returns true when this failure brought the wait up to its
  // maximum for the first time in the run, the moment worth a warning.
  bool RecordFailure(TTime now, std::optional<TTime> serverRetryTime = std::nullopt);

  // The next request may go at once; the run of failures goes on (the
  // next failure waits the next step of the doubling).
  void AllowNextRequest() { FNotBefore.reset(); }

  // The earliest time of the next request; none when it may go at once.
  std::optional<TTime> NextRequestTime() const { return FNotBefore; }

  // When a server asked for a wait longer than maxServerWait, the first time
  // in a run of failures: the warning to log ("<service> asked to wait N s
  // ...; waiting M s instead"); nullopt otherwise and at every later call of
  // the run, so it is logged once.
  std::optional<std::string> TakeCappedServerWaitMessage(const std::string& serviceName);

 private:
  std::chrono::milliseconds FInitialWait;
  std::chrono::milliseconds FMaxWait;
  // The wait the next failure imposes.
  std::chrono::milliseconds FNextWait;
  std::optional<TTime> FNotBefore;
  bool FMaxWaitReached = false;
  std::chrono::milliseconds FMaxServerWait;
  std::optional<std::chrono::seconds> FCappedServerWait;
  bool FCapReported = false;
};

// When the server asked to be left alone until, read from an answer's
// headers (a 429 usually): "Retry-After" as seconds or as an HTTP date, and
// "RateLimit-Reset" as seconds; the later of the two when both are given.
// nullopt when neither is present and readable.
std::optional<TDateTime> ServerRetryTime(const THeaderList& headers, TDateTime utcNow);

}  // namespace corvanta
