// A power estimator answers one question: how much energy (kWh) is expected
// over a stretch of minutes from a local time. The program holds two, a
// generation estimator (solar forecast) and a usage estimator (household
// profile); the energy level estimator combines them for the battery manager.
//
// The base class keeps the answer in a power profile: a step function whose
// axis is seconds (DateTimeToUnixTime of local times) and whose values are
// watts. Subclasses fill the profile; readers average it under the lock.
//
// Each role has its own factory; the composition root registers the classes
// at start-up in the program's order:
//
//   RegisterGenerationEstimatorClass(TSolcastPowerEstimator::StaticClassType());
//   RegisterUsageEstimatorClass(TManualUsageEstimator::StaticClassType());
//   auto generation = GenerationEstimatorFactory().CreateObjectFromSubPath(store,
//   "GenerationEstimator");
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "estimation/RangedValues.h"
#include "framework/BaseClass.h"
#include "framework/ClassFactory.h"
#include "runtime/CriticalSection.h"

namespace corvanta {

class TPowerEstimator : public TFactoryObject {
 public:
  CORVANTA_CLASS(TPowerEstimator, TFactoryObject)

  static constexpr float WattsPerKilowatt = 1000;

  TPowerEstimator() = default;
  TPowerEstimator(const TPowerEstimator&) = delete;
  TPowerEstimator& operator=(const TPowerEstimator&) = delete;

  // Expected energy in kWh over `minutes` from the local time `startDateTime`:
  // the profile's average power over the range times its length. Zero
  // minutes give 0; negative minutes give the power in force at the start
  // times a negative duration. EOverflow when minutes x 60 passes 32 bits.
  virtual float GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes);
  // The Data/ files of the answers the estimates come from; none for an
  // estimator that asks no service. Any thread.
  virtual std::vector<std::string> AnswerFiles() const { return {}; }

 protected:
  // Kilowatts to whole watts, halves to even; EOverflow beyond 32 bits.
  static int32_t KilowattsToWatts(double kilowatts);
  // Guards EstimatedPowerLevels(); named after the object's class.
  const ICriticalSectionEx<>& CriticalSection() const;
  // Watts over seconds; 0 W everywhere until a subclass fills it.
  TRangedValues& EstimatedPowerLevels() { return FEstimatedPowerLevels; }
  const TRangedValues& EstimatedPowerLevels() const { return FEstimatedPowerLevels; }

 private:
  // The class name is known only once the object is built, so the lock is
  // made on first use.
  mutable std::once_flag FCriticalSectionCreated;
  mutable ICriticalSectionEx<> FCriticalSection;
  TRangedValues FEstimatedPowerLevels{0, 0};
};

// The registry of one estimator role; the generation and usage roles each
// have their own instance.
class TPowerEstimatorFactory : public TFactory<TPowerEstimator> {
 public:
  TPowerEstimatorFactory() : TFactory("TPowerEstimatorFactory") {}
};

// The process-wide factories of the two roles.
TPowerEstimatorFactory& GenerationEstimatorFactory();
TPowerEstimatorFactory& UsageEstimatorFactory();
// Add an estimator class to a role (start-up, in the program's fixed order).
void RegisterGenerationEstimatorClass(TClassRef classType);
void RegisterUsageEstimatorClass(TClassRef classType);

}  // namespace corvanta
