/*
 * Only defines the class and its type texts; the estimate is inline in the header.
 */
#include "estimation/NullPowerEstimator.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TNullPowerEstimator)

void TNullPowerEstimator::DescribeClass(TClassDescription<TNullPowerEstimator>& c) {
  c.TypeStr("Null").TypeDescription("Not Configured");
}

}  // namespace corvanta
