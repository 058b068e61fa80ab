// The standard battery manager's rules: the curtailed export power, then
// the reserve, minimum sell price and export rate of the normal and of the
// high-price mode, each mode in its own group.
// Main (user interface) thread only.
#pragma once

#include "management/StandardBatteryManager.h"
#include "ui/mapping/EditFrame.h"

namespace corvanta {

class TStandardBatteryManagerFrame : public TAutoEditFrame<TStandardBatteryManager> {
 public:
  explicit TStandardBatteryManagerFrame(QWidget* parent);
};

}  // namespace corvanta
