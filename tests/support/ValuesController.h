// A controller whose live values and reading time a test sets directly,
// without a device or a worker.
#pragma once

#include "battery/MainsBatteryController.h"

namespace corvanta::test {

class TValuesController : public TMainsBatteryController {
 public:
  void GetStateOfCharge() override {}
  void Set(float soc, float full, float exportLimit, float solar, float inverter, float grid,
           float battery, float load) {
    SetStateOfCharge(soc);
    SetFullCapacity(full);
    SetExportLimit(exportLimit);
    SetSolarGeneration(solar);
    SetInverterPower(inverter);
    SetGridPower(grid);
    SetBatteryPower(battery);
    SetLoadPower(load);
  }
  using TMainsBatteryController::SetLastReadingTime;
};

}  // namespace corvanta::test
