// The Solcast account (API key, masked), the one or two rooftop arrays and
// the forecast percentile.
// Main (user interface) thread only.
#pragma once

#include "estimation/SolcastPowerEstimator.h"
#include "ui/mapping/EditFrame.h"

namespace corvanta {

class TSolcastPowerEstimatorEditFrame : public TAutoEditFrame<TSolcastPowerEstimator> {
 public:
  explicit TSolcastPowerEstimatorEditFrame(QWidget* parent);
};

}  // namespace corvanta
