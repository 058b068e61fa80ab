// A polling price source that asks a web service with one HTTPS GET. Every
// new answer is copied byte for byte to "Data/<Source>-YYYYMMDD-HHMMSS.txt"
// before the concrete source parses it; an answer identical to the previous
// one is neither copied nor parsed.
//
// Failed requests (any status but 200, or the client's 1000, or a 200 answer
// that cannot be used: not the expected JSON, or no current interval that
// contains now) are spaced out so a wrong API key or an outage never floods
// the service: one second after the first failure, doubling up to five
// minutes, at least as long as a 429 answer asks for (up to an hour), and
// back to the plain one-second poll after the next usable answer.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "prices/PollingGridPriceDataSource.h"
#include "prices/ServiceAnswer.h"
#include "web/MyHTTPClient.h"
#include "web/RetryBackoff.h"

namespace corvanta {

class THTTPGridPriceDataSource : public TPollingGridPriceDataSource {
 public:
  CORVANTA_CLASS(THTTPGridPriceDataSource, TPollingGridPriceDataSource)

  static constexpr std::chrono::milliseconds InitialRetryWait{1'000};
  static constexpr std::chrono::milliseconds MaxRetryWait{5 * 60 * 1'000};
  // The longest wait a server's Retry-After or RateLimit-Reset is followed
  // for: prices change every few minutes, so a longer one is a mistake, and
  // a command decided on the last price expires well within it anyway.
  static constexpr std::chrono::milliseconds MaxServerWait{60 * 60 * 1'000};

  THTTPGridPriceDataSource();
  ~THTTPGridPriceDataSource() override;

  // Short name for archive files and log lines ("Amber").
  virtual std::string SourceName() const = 0;
  // The full request URL, built from the settings.
  virtual std::string URL() const = 0;

  // Parses one answer into the price list and the current price, holding the
  // lock. A text that is not the expected JSON raises; what was set before
  // the fault stays. An answer holding a price that is not one raises
  // EUnusableServiceAnswer before anything changes; it is logged here and
  // goes no further. Runs on the timer thread after a new 200 answer.
  virtual void ProcessResponse(const std::string& data) = 0;

  std::string AnswerFile() const override;

 protected:
  // Appends the service's request headers; none here.
  virtual void AddHeaders(THeaderList& headers) const;
  // Fixes the URL and headers from the settings just loaded.
  void InternalLoadSettings(TSettingsStore& store) override;
  void InternalFetchPrices() override;
  // Lets the next request go at once.
  void WallClockStepped() override { FBackoff.AllowNextRequest(); }

  // Takes the lock and empties the price list for a new answer, returning
  // the lock's guard. Text that is not JSON at all still empties the list;
  // JSON of another shape raises and leaves everything as it was.
  IAutoCriticalSection StartNewPriceList(const TServiceAnswer& answer);

 private:
  void RecordFailedRequest(int status);
  void RecordUnusableAnswer(const std::string& reason);
  // A failure for the back-off; `lastFailure` names it in the warning.
  void RecordFailure(const std::string& lastFailure,
                     std::optional<TDateTime> serverRetryTime = std::nullopt);
  void ArchiveCurrentData();

  const std::unique_ptr<TMyHTTPClient> FHTTPClient;
  // Timer thread only, like everything below.
  std::string FPreviousData;
  std::string FCurrentData;
  // CurrentData was parsed without an error.
  bool FCurrentDataParsed = false;
  TRetryBackoff FBackoff{InitialRetryWait, MaxRetryWait, MaxServerWait};
  // Written on the timer thread, read by whoever records a decision.
  mutable std::mutex FAnswerFileLock;
  std::string FAnswerFile;
};

}  // namespace corvanta
