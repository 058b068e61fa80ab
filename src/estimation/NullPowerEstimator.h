// The estimator of a role the user has not configured: nothing is expected,
// so every estimate is 0 kWh. Registered with both estimator roles.
#pragma once

#include "estimation/PowerEstimator.h"

namespace corvanta {

class TNullPowerEstimator : public TPowerEstimator {
 public:
  CORVANTA_CLASS(TNullPowerEstimator, TPowerEstimator)
  static void DescribeClass(TClassDescription<TNullPowerEstimator>& c);

  float GetEstimatedEnergy(TDateTime, int32_t) override { return 0; }
};

}  // namespace corvanta
