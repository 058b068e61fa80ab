#include "replay/BatteryModel.h"

#include <algorithm>
#include <cmath>

namespace corvanta {

namespace {

constexpr double MinuteHours = 1.0 / 60;

}  // namespace

TBatteryModel::TBatteryModel(const TBatteryLimits& limits, double storedKWh) : FLimits(limits) {
  SetStoredKWh(storedKWh);
}

double TBatteryModel::StateOfCharge() const {
  return FLimits.CapacityKWh > 0 ? FStored / FLimits.CapacityKWh * 100 : 0;
}

void TBatteryModel::SetStoredKWh(double kWh) {
  FStored = std::clamp(kWh, 0.0, FLimits.CapacityKWh);
}

double TBatteryModel::Move(double askedKW) {
  const double oneWay = std::sqrt(std::clamp(FLimits.RoundTripEfficiency, 0.01, 1.0));
  if (askedKW >= 0) {
    const double room = (FLimits.CapacityKWh - FStored) / oneWay / MinuteHours;
    const double kW = std::min({askedKW, FLimits.ChargeKW, room});
    FStored += kW * MinuteHours * oneWay;
    return kW;
  }
  const double held = FStored * oneWay / MinuteHours;
  const double kW = std::min({-askedKW, FLimits.DischargeKW, held});
  FStored = std::max(0.0, FStored - kW * MinuteHours / oneWay);
  return -kW;
}

TMinuteFlows TBatteryModel::Step(TBatteryCommand& command, double solarKW, double loadKW) {
  if (command.Mode == bmForceExport && command.ExportReserve &&
      StateOfCharge() <= *command.ExportReserve) {
    command = TBatteryCommand::Create(bmSelfConsumption, command.Rate);
  }
  const double surplus = solarKW - loadKW;
  double gridKW;  // positive: exported
  if (command.Mode == bmForceExport) {
    // The battery makes up what the export rate asks beyond the surplus,
    // or takes what the surplus leaves over.
    gridKW = surplus - Move(surplus - command.Rate);
  } else {
    gridKW = surplus - Move(surplus);
  }
  // Every command carries the export limit; solar it does not let out is
  // not made.
  gridKW = std::min(gridKW, double{command.Rate});
  return {.ExportKWh = std::max(0.0, gridKW) * MinuteHours,
          .ImportKWh = std::max(0.0, -gridKW) * MinuteHours};
}

}  // namespace corvanta
