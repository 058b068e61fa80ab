#include "estimation/AggregatingPowerEstimator.h"

#include "common/Exceptions.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TAggregatingPowerEstimator)

void TAggregatingPowerEstimator::AddPowerEstimator(
    std::unique_ptr<TPowerEstimator> powerEstimator) {
  Assert(powerEstimator != nullptr, "TAggregatingPowerEstimator needs an estimator to add");
  FPowerEstimatorList.push_back(std::move(powerEstimator));
}

float TAggregatingPowerEstimator::GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) {
  float sum = 0;
  for (const auto& member : FPowerEstimatorList) {
    sum += member->GetEstimatedEnergy(startDateTime, minutes);
  }
  return sum;
}

void TAggregatingPowerEstimator::StopThreads() {
  for (const auto& member : FPowerEstimatorList) member->StopThreads();
}

}  // namespace corvanta
