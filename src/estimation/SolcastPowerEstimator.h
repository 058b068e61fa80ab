// The solar forecast from the Solcast rooftop-site API, for up to two arrays.
//
// TSolcastPowerEstimator is the component (the default generation
// estimator); its settings go to both arrays, and its estimate is their sum.
// Each array is a TSolcastBasePowerEstimator that fetches its site's forecast
// every six hours with its own timer thread, HTTP client and files
// (Data/Solcast-<ArrayName>.txt), and turns it into half-hour power levels:
// each period holds the percentile-blended estimate for the 30 minutes
// before its period_end. An array whose settings are incomplete (array 2
// left empty) never polls and adds nothing.
//
// TSolcastBasePowerEstimator is never chosen by type name; the composition
// root registers its field list (TObjectUtils::RegisterClass) so that arrays
// can validate themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "estimation/AggregatingPowerEstimator.h"
#include "estimation/HTTPSourcePowerEstimator.h"
#include "web/ServiceHosts.h"

namespace corvanta {

class TSolcastBasePowerEstimator : public THTTPSourcePowerEstimator {
 public:
  CORVANTA_CLASS(TSolcastBasePowerEstimator, THTTPSourcePowerEstimator)
  static void DescribeClass(TClassDescription<TSolcastBasePowerEstimator>& c);

  // Where the service lives: the build's host, or CORVANTA_SOLCAST_URL.
  static const TServiceHost ServiceHost;
  static constexpr int32_t DefaultPercentile = 50;
  static constexpr double DefaultDataValidPeriod = 6;  // hours
  // Solcast's forecast periods are half an hour; each is placed before its end.
  static constexpr int64_t PeriodSeconds = 1800;

  ~TSolcastBasePowerEstimator() override;

  const std::string& APIKey() const { return FAPIKey; }
  void SetAPIKey(const std::string& value) { FAPIKey = value; }
  const std::string& ResourceID() const { return FResourceID; }
  void SetResourceID(const std::string& value) { FResourceID = value; }
  const std::string& ArrayName() const { return FArrayName; }
  void SetArrayName(const std::string& value) { FArrayName = value; }
  int32_t Percentile() const { return FPercentile; }
  void SetPercentile(int32_t value) { FPercentile = value; }

  // "Solcast-" + ArrayName.
  std::string SourceName() const override;

  // The estimate (kW) for a percentile from the 10th, 50th and 90th
  // percentile estimates: those three exactly, linear between them, the
  // median outside 0..100.
  static float BlendedEstimate(int32_t percentile, double estimate10, double estimate50,
                               double estimate90);
  // Replaces `levels` (watts over seconds of local wall-clock time) by the
  // forecast in `text`. Text that is not a JSON object with a "forecasts"
  // array raises EConvertError and leaves `levels` alone; a period without
  // one of its four members raises EConvertError with the periods before it
  // applied; a power beyond 32 bits raises EOverflow.
  static void ParseForecast(std::string_view text, int32_t percentile, TRangedValues& levels);

 protected:
  // Only an array whose settings validate sets up its request and polls.
  void InternalInitialise() override;
  double DataValidPeriod() const override { return DefaultDataValidPeriod; }
  // The service host + "/rooftop_sites/<ResourceID>/forecasts?format=json";
  // the resource ID is escaped so that it stays one path segment.
  std::string URL() const override;
  // "Authorization: Bearer <APIKey>".
  void AddHeaders() override;
  void ProcessResponse() override;

 private:
  std::string FAPIKey;
  std::string FResourceID;
  std::string FArrayName;
  int32_t FPercentile = DefaultPercentile;
};

class TSolcastPowerEstimator : public TPowerEstimator {
 public:
  CORVANTA_CLASS(TSolcastPowerEstimator, TPowerEstimator)
  static void DescribeClass(TClassDescription<TSolcastPowerEstimator>& c);

  TSolcastPowerEstimator();

  // Read from array 1, written to both.
  const std::string& APIKey() const { return FArray1->APIKey(); }
  void SetAPIKey(const std::string& value);
  const std::string& ResourceID1() const { return FArray1->ResourceID(); }
  void SetResourceID1(const std::string& value) { FArray1->SetResourceID(value); }
  const std::string& ArrayName1() const { return FArray1->ArrayName(); }
  void SetArrayName1(const std::string& value) { FArray1->SetArrayName(value); }
  const std::string& ResourceID2() const { return FArray2->ResourceID(); }
  void SetResourceID2(const std::string& value) { FArray2->SetResourceID(value); }
  const std::string& ArrayName2() const { return FArray2->ArrayName(); }
  void SetArrayName2(const std::string& value) { FArray2->SetArrayName(value); }
  // Read from array 1, written to both.
  int32_t Percentile() const { return FArray1->Percentile(); }
  void SetPercentile(int32_t value);

  TSolcastBasePowerEstimator& SolcastBasePowerEstimator1() { return *FArray1; }
  TSolcastBasePowerEstimator& SolcastBasePowerEstimator2() { return *FArray2; }

  // Both arrays' estimates added, array 1 first.
  float GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) override;
  std::vector<std::string> AnswerFiles() const override {
    return FAggregatingPowerEstimator->AnswerFiles();
  }
  // Stops both arrays' polling.
  void StopThreads() override { FAggregatingPowerEstimator->StopThreads(); }

 private:
  // Owns both arrays; freeing it stops their timers.
  std::unique_ptr<TAggregatingPowerEstimator> FAggregatingPowerEstimator;
  TSolcastBasePowerEstimator* FArray1;
  TSolcastBasePowerEstimator* FArray2;
};

}  // namespace corvanta
