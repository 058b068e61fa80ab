// How the energy stored in the battery would move over a window if only the
// home's solar generation and usage acted on it. The window is walked in
// steps on the Interval grid of the local day (midnight, midnight +
// Interval, ...); each step adds the expected generation and takes away the
// expected usage. The battery manager adds the results to the battery's
// content to judge how much it can export before a deadline.
//
//   TEnergyLevelEstimator estimator;
//   estimator.SetGenerationEstimator(generation);   // not owned; never null
//   estimator.SetUsageEstimator(usage);
//   float minLevel, maxLevel;
//   estimator.GetMinAndMaxEnergyEstimates(LocalNow(), eveningCutOff, minLevel, maxLevel);
#pragma once

#include <cstdint>
#include <vector>

#include "common/DateUtils.h"
#include "estimation/PowerEstimator.h"

namespace corvanta {

// One step of the walk: what the two estimators answered for it.
struct TEstimateStep {
  int64_t StartMs = 0;  // local, DateTimeToMilliseconds
  int32_t Minutes = 0;
  float Usage = 0;       // kWh
  float Generation = 0;  // kWh
  bool operator==(const TEstimateStep&) const = default;
};

class TEnergyLevelEstimator {
 public:
  static constexpr int32_t DefaultInterval = 30;  // minutes

  virtual ~TEnergyLevelEstimator() = default;

  TPowerEstimator* GenerationEstimator() const { return FGenerationEstimator; }
  void SetGenerationEstimator(TPowerEstimator* value) { FGenerationEstimator = value; }
  TPowerEstimator* UsageEstimator() const { return FUsageEstimator; }
  void SetUsageEstimator(TPowerEstimator* value) { FUsageEstimator = value; }

  // Over [startTime, endTime) (local): `minEnergyLevel` is the lowest running
  // level counting the starting level 0 (never positive), `maxEnergyLevel`
  // the highest level at or after the step that first reached that low (at
  // least 0 when the level never drops below 0). Both kWh, both 0 for an
  // empty window. The first and last steps are cut to whole minutes. Each
  // step asks the usage estimator first, then the generation estimator.
  // `interval` (minutes) must be positive.
  virtual void GetMinAndMaxEnergyEstimates(TDateTime startTime, TDateTime endTime,
                                           float& minEnergyLevel, float& maxEnergyLevel,
                                           int32_t interval = DefaultInterval);

  // Every step walked from now on is appended to `steps` (not owned; null
  // stops it): the answers a decision was made on, kept with it.
  void SetStepLog(std::vector<TEstimateStep>* steps) { FStepLog = steps; }

 private:
  TPowerEstimator* FGenerationEstimator = nullptr;
  TPowerEstimator* FUsageEstimator = nullptr;
  std::vector<TEstimateStep>* FStepLog = nullptr;
};

}  // namespace corvanta
