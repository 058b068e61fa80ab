/*
 * Gives the do-nothing publisher its type name and marks it as the default.
 */
#include "publisher/NullPublisher.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TNullPublisher)

void TNullPublisher::DescribeClass(TClassDescription<TNullPublisher>& c) {
  c.TypeStr("Null").TypeDescription("Not Configured").DefaultType(true);
}

}  // namespace corvanta
