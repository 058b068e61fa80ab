/*
 * Maps readings and commands of the Modbus base class onto a hybrid inverter's registers.
 * Measurements come from input registers, while StartMode reads the control state back from
 * holding registers. InternalInitialise must run before commands are useful, because it fetches
 * the nominal power that each command sends and the maximum export power that StartMode compares
 * with.
 */
#include "battery/SungrowBatteryController.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TSungrowBatteryController)

void TSungrowBatteryController::DescribeClass(TClassDescription<TSungrowBatteryController>& c) {
  c.TypeStr("Sungrow").Ignores("MaxExportPower",
                               "Sungrow reads its export limit from the inverter");
}

TSungrowBatteryController::TSungrowBatteryController() {
  SetBaseRegister(SungrowBaseRegister);
  SetEndianness(LittleEndian);
  // Unknown until the inverter has told it. The base stores it: this class's
  // own SetMaxExportPower ignores the setting.
  TInherited::SetMaxExportPower(0);
}

// Stopped while this class's overrides and FMaxInverterPower still exist.
TSungrowBatteryController::~TSungrowBatteryController() { StopWorker(); }

void TSungrowBatteryController::InternalInitialise() {
  SetFullCapacity(ReadSmallFloat(rbInput, regRatedEnergyCapacity, 10));
  // Stays 0 until this read; InternalProcessCommand sends it as the charge/discharge power.
  FMaxInverterPower = ReadFloat(rbInput, regNominalOutputPower, 10);
  TInherited::SetMaxExportPower(ReadFloat(rbInput, regMaxExportPower, 100));
}

void TSungrowBatteryController::GetStateOfCharge() {
  SetStateOfCharge(ReadSmallFloat(rbInput, regStateOfCharge, 10));
}

void TSungrowBatteryController::GetGridPower() {
  SetGridPower(ReadSignedFloat(rbInput, regGridPower, WattsPerKilowatt));
}

void TSungrowBatteryController::GetInverterPower() {
  SetInverterPower(ReadSignedFloat(rbInput, regInverterPower, WattsPerKilowatt));
}

void TSungrowBatteryController::GetPVPower() {
  SetSolarGeneration(ReadFloat(rbInput, regPVPower, WattsPerKilowatt));
}

void TSungrowBatteryController::GetBatteryPower() {
  SetBatteryPower(ReadSignedFloat(rbInput, regBatteryPower, WattsPerKilowatt));
}

void TSungrowBatteryController::GetLoadPower() {
  SetLoadPower(ReadFloat(rbInput, regLoadPower, WattsPerKilowatt));
}

void TSungrowBatteryController::SetExportLimit(float value) {
  // The limit goes out before its switch, so switching on does not put an older limit into force.
  // At a scale of 100, 5 kW is written as 500.
  WriteWord(regMaxExportLimit, ScaledWord(value, 100));
  WriteWord(regEnableExportLimit, emsEnableExportLimit);
  // Reached only when both writes went through without an exception.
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
    // Same registers as plain self consumption; the curtailment itself lies in the export limit.
    case bmSelfConsumptionWithCurtailment:
      emsMode = emsSelfConsumption;
      chargeDischarge = emsStop;
      break;
    case bmForceExport:
      // Force discharge goes together with the external mode, and StartMode asks for both before
      // it reports Force Export.
      emsMode = emsExternmalEMS;
      chargeDischarge = emsForceDischarge;
      break;
    default:
      // Leaves before the four writes below, so an unsupported mode changes none of these
      // registers.
      throw EUnsupportedMode(command.Mode);
  }
  WriteWord(regRemoteEMSControlMode, emsMode);
  // Renewed with each command; WriteText shows the value in seconds.
  WriteWord(regEMSHeartbeat, emsHeartbeatInterval);
  WriteWord(regChargeDischarge, chargeDischarge);
  // Written in every mode, also beside a stop.
  WriteWord(regChargeDischargePower, chargeDischargePower);
}

std::string TSungrowBatteryController::WriteText(uint16_t registerNo, uint32_t value) const {
  switch (registerNo) {
    case regMaxExportLimit:
      return NamedWriteText(registerNo, "export limit", value, KilowattsText(value, 100));
    case regEnableExportLimit:
      // A value this class does not write gets an empty description instead of a guess.
      return NamedWriteText(registerNo, "export limit switch", value,
                            value == emsEnableExportLimit ? "on" : "");
    case regRemoteEMSControlMode:
      return NamedWriteText(registerNo, "EMS mode", value,
                            value == emsSelfConsumption ? "self consumption"
                            : value == emsExternmalEMS  ? "external control"
                                                        : "");
    case regEMSHeartbeat:
      return NamedWriteText(registerNo, "EMS heartbeat", value, std::to_string(value) + " s");
    case regChargeDischarge:
      return NamedWriteText(registerNo, "charge/discharge", value,
                            value == emsStop             ? "stop"
                            : value == emsForceDischarge ? "force discharge"
                                                         : "");
    case regChargeDischargePower:
      return NamedWriteText(registerNo, "charge/discharge power", value,
                            KilowattsText(value, WattsPerKilowatt));
    default:
      return TInherited::WriteText(registerNo, value);
  }
}

TBatteryControllerMode TSungrowBatteryController::StartMode() {
  // The second register is read only if the first matches. External mode without force discharge
  // falls through to the export limit checks.
  if (ReadWord(rbHolding, regRemoteEMSControlMode) == emsExternmalEMS &&
      ReadWord(rbHolding, regChargeDischarge) == emsForceDischarge) {
    return bmForceExport;
  }
  // With the switch off the limit register has no say, however low its value.
  if (ReadWord(rbHolding, regEnableExportLimit) != emsEnableExportLimit) return bmSelfConsumption;
  // With a maximum of 5 kW, scaled to 500, a limit of 300 is curtailment and 500 is not. A maximum
  // of 0 can never give curtailment, as no unsigned value is below it.
  return ReadWord(rbHolding, regMaxExportLimit) < ScaledWord(MaxExportPower(), 100)
             ? bmSelfConsumptionWithCurtailment
             : bmSelfConsumption;
}

}  // namespace corvanta
