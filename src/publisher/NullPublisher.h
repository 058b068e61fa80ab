// The publisher of a program the user has not connected to anything: it
// publishes nothing. The role's default.
#pragma once

#include "publisher/Publisher.h"

namespace corvanta {

class TNullPublisher : public TPublisher {
 public:
  CORVANTA_CLASS(TNullPublisher, TPublisher)
  static void DescribeClass(TClassDescription<TNullPublisher>& c);
};

}  // namespace corvanta
