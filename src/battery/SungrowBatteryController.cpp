#include "battery/SungrowBatteryController.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TSungrowBatteryController)

void TSungrowBatteryController::DescribeClass(TClassDescription<TSungrowBatteryController>& c) {
  c.TypeStr("Sungrow");
}

TSungrowBatteryController::TSungrowBatteryController() {
  SetBaseRegister(SungrowBaseRegister);
  SetEndianness(LittleEndian);
  // Unknown until the inverter has told it.
  FMaxExportPower = 0;
}

TSungrowBatteryController::~TSungrowBatteryController() { StopWorker(); }

void TSungrowBatteryController::InternalInitialise() {
  ReadSmallFloat(rbInput, regRatedEnergyCapacity, 10, FFullCapacity);
  ReadFloat(rbInput, regNominalOutputPower, 10, FMaxInverterPower);
  ReadFloat(rbInput, regMaxExportPower, 100, FMaxExportPower);
}

void TSungrowBatteryController::GetStateOfCharge() {
  ReadSmallFloat(rbInput, regStateOfCharge, 10, FStateOfCharge);
}

void TSungrowBatteryController::GetGridPower() {
  ReadSignedFloat(rbInput, regGridPower, WattsPerKilowatt, FGridPower);
}

void TSungrowBatteryController::GetInverterPower() {
  ReadSignedFloat(rbInput, regInverterPower, WattsPerKilowatt, FInverterPower);
}

void TSungrowBatteryController::GetPVPower() {
  ReadFloat(rbInput, regPVPower, WattsPerKilowatt, FSolarGeneration);
}

void TSungrowBatteryController::GetBatteryPower() {
  ReadSignedFloat(rbInput, regBatteryPower, WattsPerKilowatt, FBatteryPower);
}

void TSungrowBatteryController::GetLoadPower() {
  ReadFloat(rbInput, regLoadPower, WattsPerKilowatt, FLoadPower);
}

void TSungrowBatteryController::SetExportLimit(float value) {
  WriteWord(regMaxExportLimit, ScaledWord(value, 100));
  WriteWord(regEnableExportLimit, emsEnableExportLimit);
  TInherited::SetExportLimit(value);
}

void TSungrowBatteryController::InternalProcessCommand(const TBatteryCommand& command) {
  // Checked before the first write, so a power the register cannot hold
  // leaves the inverter untouched.
  const uint16_t chargeDischargePower = ScaledWord(FMaxInverterPower, WattsPerKilowatt);
  TInherited::InternalProcessCommand(command);
  uint16_t emsMode = 0;
  uint16_t chargeDischarge = 0;
  switch (command.Mode) {
    case bmSelfConsumption:
    case bmSelfConsumptionWithCurtailment:
      emsMode = emsSelfConsumption;
      chargeDischarge = emsStop;
      break;
    case bmForceExport:
      emsMode = emsExternmalEMS;
      chargeDischarge = emsForceDischarge;
      break;
    default:
      throw EUnsupportedMode(command.Mode);
  }
  WriteWord(regRemoteEMSControlMode, emsMode);
  WriteWord(regEMSHeartbeat, emsHeartbeatInterval);
  WriteWord(regChargeDischarge, chargeDischarge);
  WriteWord(regChargeDischargePower, chargeDischargePower);
}

}  // namespace corvanta
