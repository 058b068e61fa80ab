// An estimator fed by a web service: each fetch is one HTTPS GET; a new
// answer is kept in Data/ twice (an archive copy named by the time of saving
// and the latest copy Data/<SourceName>.txt) and handed to the subclass's
// parser, after which the profile is fresh for DataValidPeriod() hours. At
// the first use the latest copy is read back, and its age decides how long
// it is still fresh, so a restart does not spend a request.
//
// Services limit requests per day, so the estimator never polls faster than
// the data needs:
// - an answer equal to the previous one is still a valid forecast: the
//   validity is extended, nothing is archived or parsed again;
// - after a failed request (not 200, transport failure, or an answer that
//   does not parse) the next one waits 1 minute, doubling up to 6 hours,
//   and at least as long as the server's Retry-After asks (up to 6 hours);
//   a usable 200 answer ends the wait.
//
// Subclasses give SourceName, URL, AddHeaders and ProcessResponse (which
// parses CurrentData() into the profile under CriticalSection()).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "estimation/PollingPowerEstimator.h"
#include "web/MyHTTPClient.h"
#include "web/RetryBackoff.h"

namespace corvanta {

class THTTPSourcePowerEstimator : public TPollingPowerEstimator {
 public:
  CORVANTA_CLASS(THTTPSourcePowerEstimator, TPollingPowerEstimator)

  static constexpr double DefaultDataValidPeriod = 1;  // hours
  static constexpr std::chrono::milliseconds FirstRetryWait = std::chrono::minutes(1);
  static constexpr std::chrono::milliseconds MaxRetryWait = std::chrono::hours(6);
  // The longest wait a server's Retry-After or RateLimit-Reset is followed
  // for: a forecast a quarter of a day old is still useful, but one asked
  // for only after days would leave the decisions without the sun.
  static constexpr std::chrono::milliseconds MaxServerWait = std::chrono::hours(6);

  THTTPSourcePowerEstimator();
  ~THTTPSourcePowerEstimator() override;

  // Short name of the source for file names and log lines ("Solcast-Roof").
  virtual std::string SourceName() const = 0;
  // Data/<SourceName>.txt; a source name cannot lead the path out of Data.
  virtual std::string LatestDataFileName() const;
  std::vector<std::string> AnswerFiles() const override;

 protected:
  void InternalInitialise() override;
  void InternalFetchData() override;

  // Reads the latest copy, if any, into the profile; fresh from its age.
  virtual void ReadSavedData();
  // Hours an answer stays fresh.
  virtual double DataValidPeriod() const { return DefaultDataValidPeriod; }
  virtual void UpdateDataValidTo(TDateTime currentDataDateTime);
  virtual std::string URL() const = 0;
  virtual void AddHeaders() {}
  virtual void ProcessResponse() = 0;

  TMyHTTPClient& HTTPClient() { return *FHTTPClient; }
  // The answer being parsed.
  const std::string& CurrentData() const { return FCurrentData; }

 private:
  // The source name with the characters a file name must not hold replaced.
  std::string FileNamePart() const;
  void AcceptUnchangedData();
  void ProcessNewData();
  // Archive and latest copies; a disk problem costs the copies, not the forecast.
  void KeepCopies();
  void RecordFailure(std::optional<TDateTime> serverRetryTime);

  std::unique_ptr<TMyHTTPClient> FHTTPClient;
  std::string FPreviousData;
  std::string FCurrentData;
  // Written on the polling thread, read by whoever records a decision.
  mutable std::mutex FAnswerFileLock;
  std::string FAnswerFile;
  // CurrentData parsed without error, so an unchanged answer may be trusted.
  bool FCurrentDataProcessed = false;
  TRetryBackoff FBackoff{FirstRetryWait, MaxRetryWait, MaxServerWait};
};

}  // namespace corvanta
