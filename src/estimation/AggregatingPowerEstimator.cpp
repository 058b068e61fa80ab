/*
 * Passes each call on to the members in list order and combines what they return; a member's
 * exception ends the call there.
 */
#include "estimation/AggregatingPowerEstimator.h"

#include "common/Exceptions.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TAggregatingPowerEstimator)

void TAggregatingPowerEstimator::AddPowerEstimator(
    std::unique_ptr<TPowerEstimator> powerEstimator) {
  // Refusing null here lets the loops below dereference members unchecked.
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

std::vector<std::string> TAggregatingPowerEstimator::AnswerFiles() const {
  std::vector<std::string> files;
  for (const auto& member : FPowerEstimatorList) {
    // The returned vector lives until the inner loop ends, so its strings can be moved out instead
    // of copied.
    for (std::string& file : member->AnswerFiles()) files.push_back(std::move(file));
  }
  return files;
}

void TAggregatingPowerEstimator::StopThreads() {
  for (const auto& member : FPowerEstimatorList) member->StopThreads();
}

}  // namespace corvanta
