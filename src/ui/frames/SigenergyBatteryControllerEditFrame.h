// The Sigenergy inverter's address and unit, and the highest export power.
// Main (user interface) thread only.
#pragma once

#include "battery/SigenergyBatteryController.h"
#include "ui/mapping/EditFrame.h"

namespace corvanta {

class TSigenergyBatteryControllerEditFrame : public TAutoEditFrame<TSigenergyBatteryController> {
 public:
  explicit TSigenergyBatteryControllerEditFrame(QWidget* parent);
};

}  // namespace corvanta
