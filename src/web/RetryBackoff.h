// Spacing of requests to a web service after failures, so a wrong API key
// or an outage never turns a poller into a flood that gets the account
// locked. The caller passes "now" (UTC) to every call, which keeps the rule
// free of clocks and lets tests drive it with any time they like.
//
//   if (!FBackoff.MayRequest(UTCNow())) return;
//   if (FHTTPClient->Get() == 200) {
//     FBackoff.RecordSuccess();
//   } else if (FBackoff.RecordFailure(
//                  UTCNow(), ServerRetryTime(FHTTPClient->ResponseHeaders(), UTCNow()))) {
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
  // After the first failure of a run the caller waits `initialWait`; each
  // further failure doubles the wait, up to `maxWait`. Both must be positive
  // and `initialWait` no longer than `maxWait`. A server's own wait is
  // followed up to `maxServerWait` (0: however long it asks).
  TRetryBackoff(std::chrono::milliseconds initialWait, std::chrono::milliseconds maxWait,
                std::chrono::milliseconds maxServerWait = std::chrono::milliseconds(0));

  // False while a wait imposed by a failure is still running at `utcNow`.
  bool MayRequest(TDateTime utcNow) const;

  // A successful answer ends the run: no wait, and the next failure starts
  // again from the initial wait.
  void RecordSuccess();

  // A failed request made at `utcNow`. The next request waits for the
  // current step of the doubling, or until `serverRetryTime` (UTC) when the
  // server asked for longer. Returns true when this failure brought the wait
  // up to its maximum for the first time in the run, the moment worth a
  // warning.
  bool RecordFailure(TDateTime utcNow, std::optional<TDateTime> serverRetryTime = std::nullopt);

  // The earliest time (UTC) of the next request; 0 when it may go at once.
  TDateTime NextRequestTime() const;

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
  // Milliseconds since 1899-12-30 (UTC), compared exactly; 0 for no wait.
  int64_t FNotBefore = 0;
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
