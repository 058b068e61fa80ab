/*
 * Turns the stored watt profile into energy and supplies what subclasses need to fill it.
 * Subclasses convert kilowatts with KilowattsToWatts and write the profile under
 * CriticalSection(), the same lock GetEstimatedEnergy takes to average it. Two separate registries
 * keep the generation and usage classes apart.
 */
#include "estimation/PowerEstimator.h"

#include <cmath>
#include <limits>
#include <string>

#include "common/Exceptions.h"
#include "common/FormatSettings.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TPowerEstimator)

float TPowerEstimator::GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) {
  // Widened before multiplying, because the product passes 32 bits from 35,791,395 minutes on.
  const int64_t seconds = int64_t{minutes} * 60;
  if (seconds > std::numeric_limits<int32_t>::max() ||
      seconds < std::numeric_limits<int32_t>::min()) {
    throw EOverflow("An estimate over " + std::to_string(minutes) + " minutes is too long");
  }
  int32_t averageWatts = 0;
  {
    // The lock covers only the profile read; the conversion below works on a local copy.
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    averageWatts =
        FEstimatedPowerLevels.GetValue_SL(gm_Avg, DateTimeToUnixTime(startDateTime), seconds);
  }
  // Dividing by 60.0 keeps part hours: 90 minutes at 500 W give 1.5 x 500 / 1000 = 0.75 kWh.
  return static_cast<float>(minutes / 60.0 * averageWatts / WattsPerKilowatt);
}

int32_t TPowerEstimator::KilowattsToWatts(double kilowatts) {
  const double watts = std::nearbyint(kilowatts * WattsPerKilowatt);
  // Written so that NaN fails too.
  if (!(watts >= std::numeric_limits<int32_t>::min() &&
        watts <= std::numeric_limits<int32_t>::max())) {
    throw EOverflow("A power of " + FloatToStr(kilowatts, TFormatSettings::Invariant()) +
                    " kW is out of range");
  }
  return static_cast<int32_t>(watts);
}

const ICriticalSectionEx<>& TPowerEstimator::CriticalSection() const {
  // Concurrent first callers wait here until one has made the lock. If creation throws, the flag
  // stays unset and the next call tries again.
  std::call_once(FCriticalSectionCreated, [this] {
    FCriticalSection = TCriticalSectionEx<>::Create(ClassType()->ClassName() + ".CriticalSection");
  });
  return FCriticalSection;
}

// ---------------------------------------------------------------- factories

TPowerEstimatorFactory& GenerationEstimatorFactory() {
  // Built on the first call, so registration does not depend on the initialisation order of
  // globals.
  static TPowerEstimatorFactory factory;
  return factory;
}

TPowerEstimatorFactory& UsageEstimatorFactory() {
  static TPowerEstimatorFactory factory;
  return factory;
}

void RegisterGenerationEstimatorClass(TClassRef classType) {
  GenerationEstimatorFactory().RegisterClass(classType);
}

void RegisterUsageEstimatorClass(TClassRef classType) {
  UsageEstimatorFactory().RegisterClass(classType);
}

}  // namespace corvanta
