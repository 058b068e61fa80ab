/*
 * Maps the battery readings and commands of the Modbus base class onto one family of plant
 * registers. The Get methods each read one register and pass the result to a setter, while
 * InternalProcessCommand and SetExportLimit write. StartMode works the other way: it derives a
 * mode from the registers those two write, so a change to what they write must be matched there
 * and in WriteText.
 */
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

// The worker is stopped here because virtual calls no longer reach this class's overrides once
// this body has ended.
TSigenergyBatteryController::~TSigenergyBatteryController() { StopWorker(); }

void TSigenergyBatteryController::InternalInitialise() {
  SetFullCapacity(ReadFloat(rbHolding, regRatedEnergyCapacity, 100, ciPlantAddress));
}

void TSigenergyBatteryController::GetStateOfCharge() {
  SetStateOfCharge(ReadSmallFloat(rbHolding, regStateOfCharge, 10, ciPlantAddress));
}

void TSigenergyBatteryController::GetGridPower() {
  SetGridPower(ReadSignedFloat(rbHolding, regGridPower, WattsPerKilowatt, ciPlantAddress));
}

void TSigenergyBatteryController::GetInverterPower() {
  SetInverterPower(ReadSignedFloat(rbHolding, regInverterPower, WattsPerKilowatt, ciPlantAddress));
}

void TSigenergyBatteryController::GetPVPower() {
  SetSolarGeneration(ReadFloat(rbHolding, regPVPower, WattsPerKilowatt));
}

void TSigenergyBatteryController::GetBatteryPower() {
  SetBatteryPower(ReadSignedFloat(rbHolding, regBatteryPower, WattsPerKilowatt));
}

// The register is written first, so if the write throws, the base is not told of a limit the
// inverter never took.
void TSigenergyBatteryController::SetExportLimit(float value) {
  WriteDWord(regMaxExportLimit, ScaledDWord(value, WattsPerKilowatt), ciPlantAddress);
  TInherited::SetExportLimit(value);
}

void TSigenergyBatteryController::InternalProcessCommand(const TBatteryCommand& command) {
  TInherited::InternalProcessCommand(command);
  uint16_t controlMode = 0;
  switch (command.Mode) {
    case bmSelfConsumption:
    // Curtailment uses the same control mode as plain self consumption; only the export limit
    // tells the two apart, as StartMode shows.
    case bmSelfConsumptionWithCurtailment:
      controlMode = emsSelfConsumption;
      break;
    case bmForceExport:
      controlMode = emsDischargeFromSolarFirst;
      break;
    default:
      // Thrown before either register below is written.
      throw EUnsupportedMode(command.Mode);
  }
  // StartMode looks at the control mode only when this register holds 1.
  WriteWord(regRemoteEMSEnable, 1, ciPlantAddress);
  WriteWord(regRemoteEMSControlMode, controlMode, ciPlantAddress);
}

std::string TSigenergyBatteryController::WriteText(uint16_t registerNo, uint32_t value) const {
  switch (registerNo) {
    case regMaxExportLimit:
      return NamedWriteText(registerNo, "export limit", value,
                            KilowattsText(value, WattsPerKilowatt));
    case regRemoteEMSEnable:
      return NamedWriteText(registerNo, "remote control", value, value == 1 ? "on" : "off");
    case regRemoteEMSControlMode:
      return NamedWriteText(registerNo, "mode", value,
                            value == emsSelfConsumption           ? "self consumption"
                            : value == emsDischargeFromSolarFirst ? "force export"
                                                                  : "");
    // Registers this class does not write itself are left to the base to describe.
    default:
      return TInherited::WriteText(registerNo, value);
  }
}

TBatteryControllerMode TSigenergyBatteryController::StartMode() {
  // Without remote control the inverter runs its own everyday mode.
  if (ReadWord(rbHolding, regRemoteEMSEnable, ciPlantAddress) != 1) return bmSelfConsumption;
  const uint16_t controlMode = ReadWord(rbHolding, regRemoteEMSControlMode, ciPlantAddress);
  if (controlMode == emsDischargeFromSolarFirst) return bmForceExport;
  // A control mode that the commands here never write counts as self consumption, whatever the
  // export limit.
  if (controlMode != emsSelfConsumption) return bmSelfConsumption;
  const uint32_t limit = ReadDWord(rbHolding, regMaxExportLimit, ciPlantAddress);
  // Only a limit strictly below the maximum is curtailment. With a maximum of 10 kW, scaled to
  // 10000, a register value of 6000 is curtailment and 10000 is not.
  return limit < ScaledDWord(MaxExportPower(), WattsPerKilowatt) ? bmSelfConsumptionWithCurtailment
                                                                 : bmSelfConsumption;
}

}  // namespace corvanta
