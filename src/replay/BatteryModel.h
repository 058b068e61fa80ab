// A battery and the home around it, a minute at a time: the solar and load
// as they were recorded, the battery charging or discharging within its
// limits as the command in force asks, the grid taking the rest. Charging
// and discharging each lose the square root of the round-trip efficiency.
//
//   TBatteryModel battery({.CapacityKWh = 13.5, .ChargeKW = 5, .DischargeKW = 5,
//                          .RoundTripEfficiency = 0.9}, 10.8);
//   const TMinuteFlows flows = battery.Step(command, solarKW, loadKW);
//
// What it leaves out: the inverter's own losses and limits other than the
// battery's and the command's export limit; solar that the export limit or
// a full battery could not use is simply not made; the battery is never
// drawn below empty.
#pragma once

#include "battery/MainsBatteryController.h"

namespace corvanta {

struct TBatteryLimits {
  double CapacityKWh = 0;
  double ChargeKW = 0;
  double DischargeKW = 0;
  double RoundTripEfficiency = 0.9;  // 0 to 1
};

// The grid's side of one minute.
struct TMinuteFlows {
  double ExportKWh = 0;
  double ImportKWh = 0;
};

class TBatteryModel {
 public:
  TBatteryModel(const TBatteryLimits& limits, double storedKWh);

  double StoredKWh() const { return FStored; }
  // % of the capacity.
  double StateOfCharge() const;
  void SetStoredKWh(double kWh);

  // One minute under `command`. A forced export that has reached its reserve
  // stops, as the controller's guard stops it: `command` becomes self
  // consumption at the same export limit.
  TMinuteFlows Step(TBatteryCommand& command, double solarKW, double loadKW);

 private:
  // Positive: kW into the battery asked for; negative: out of it. Returns
  // the kW that went (within the limits and what the battery holds or can
  // take).
  double Move(double askedKW);

  TBatteryLimits FLimits;
  double FStored;
};

}  // namespace corvanta
