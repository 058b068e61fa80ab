// Several estimators answering as one: each estimate is the sum of the
// members' estimates, in the order they were added. The aggregate owns its
// members and takes no lock of its own (each member locks itself), so one
// sum may combine members fetched at different times.
#pragma once

#include <memory>
#include <vector>

#include "estimation/PowerEstimator.h"

namespace corvanta {

class TAggregatingPowerEstimator : public TPowerEstimator {
 public:
  CORVANTA_CLASS(TAggregatingPowerEstimator, TPowerEstimator)

  void AddPowerEstimator(std::unique_ptr<TPowerEstimator> powerEstimator);
  const std::vector<std::unique_ptr<TPowerEstimator>>& PowerEstimatorList() const {
    return FPowerEstimatorList;
  }

  // The members' sum, accumulated in a 32-bit float from 0.
  float GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) override;
  // The members' files, in member order.
  std::vector<std::string> AnswerFiles() const override;
  // Stops every member's threads.
  void StopThreads() override;

 private:
  std::vector<std::unique_ptr<TPowerEstimator>> FPowerEstimatorList;
};

}  // namespace corvanta
