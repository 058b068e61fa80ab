// The Sungrow inverter's address and unit. The export power is left out: the
// controller learns it from the inverter, and the value in the settings
// file is kept as it is.
// Main (user interface) thread only.
#pragma once

#include "battery/SungrowBatteryController.h"
#include "ui/mapping/EditFrame.h"

namespace corvanta {

class TSungrowBatteryControllerEditFrame : public TAutoEditFrame<TSungrowBatteryController> {
 public:
  explicit TSungrowBatteryControllerEditFrame(QWidget* parent);
  void GetIgnoredFields(std::vector<std::string>& ignoredFields) override;
};

}  // namespace corvanta
