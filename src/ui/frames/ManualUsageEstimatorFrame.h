// The manual usage estimator: the day's total of its profile, and a button
// that opens the profile's editor. The profile (the field Data) is edited
// there, not in this frame.
// Main (user interface) thread only.
#pragma once

#include "estimation/ManualUsageEstimator.h"
#include "ui/mapping/EditFrame.h"

class QLabel;

namespace corvanta {

class TManualUsageEstimatorFrame : public TAutoEditFrame<TManualUsageEstimator> {
 public:
  explicit TManualUsageEstimatorFrame(QWidget* parent);
  void GetIgnoredFields(std::vector<std::string>& ignoredFields) override;
  void FieldsToFrame() override;

 private:
  void ConfigureManualUsageEstimatorClick();
  void UpdateTotalUsageLabel();

  QLabel* FTotalUsageLabel;
};

}  // namespace corvanta
