// The frame of an estimator that is not configured: it has nothing to edit.
// Main (user interface) thread only.
#pragma once

#include "estimation/NullPowerEstimator.h"
#include "ui/mapping/EditFrame.h"

namespace corvanta {

class TNullPowerEstimatorFrame : public TAutoEditFrame<TNullPowerEstimator> {
 public:
  explicit TNullPowerEstimatorFrame(QWidget* parent);
};

}  // namespace corvanta
