#include "battery/SigenergyBatteryController.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TSigenergyBatteryController)

void TSigenergyBatteryController::DescribeClass(TClassDescription<TSigenergyBatteryController>& c) {
  c.TypeStr("Sigenergy").DefaultType(true);
}

TSigenergyBatteryController::TSigenergyBatteryController() {
  SetBaseRegister(SigenergyBaseRegister);
  SetEndianness(BigEndian);
}

TSigenergyBatteryController::~TSigenergyBatteryController() { StopWorker(); }

void TSigenergyBatteryController::InternalInitialise() {
  ReadFloat(rbHolding, regRatedEnergyCapacity, 100, FFullCapacity, ciPlantAddress);
}

void TSigenergyBatteryController::GetStateOfCharge() {
  ReadSmallFloat(rbHolding, regStateOfCharge, 10, FStateOfCharge, ciPlantAddress);
}

void TSigenergyBatteryController::GetGridPower() {
  ReadSignedFloat(rbHolding, regGridPower, WattsPerKilowatt, FGridPower, ciPlantAddress);
}

void TSigenergyBatteryController::GetInverterPower() {
  ReadSignedFloat(rbHolding, regInverterPower, WattsPerKilowatt, FInverterPower, ciPlantAddress);
}

void TSigenergyBatteryController::GetPVPower() {
  ReadFloat(rbHolding, regPVPower, WattsPerKilowatt, FSolarGeneration);
}

void TSigenergyBatteryController::GetBatteryPower() {
  ReadSignedFloat(rbHolding, regBatteryPower, WattsPerKilowatt, FBatteryPower);
}

void TSigenergyBatteryController::SetExportLimit(float value) {
  WriteDWord(regMaxExportLimit, ScaledDWord(value, WattsPerKilowatt), ciPlantAddress);
  TInherited::SetExportLimit(value);
}

void TSigenergyBatteryController::InternalProcessCommand(const TBatteryCommand& command) {
  TInherited::InternalProcessCommand(command);
  uint16_t controlMode = 0;
  switch (command.Mode) {
    case bmSelfConsumption:
    case bmSelfConsumptionWithCurtailment:
      controlMode = emsSelfConsumption;
      break;
    case bmForceExport:
      controlMode = emsDischargeFromSolarFirst;
      break;
    default:
      throw EUnsupportedMode(command.Mode);
  }
  WriteWord(regRemoteEMSEnable, 1, ciPlantAddress);
  WriteWord(regRemoteEMSControlMode, controlMode, ciPlantAddress);
}

}  // namespace corvanta
