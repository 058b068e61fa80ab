// Sungrow hybrid inverters: input registers numbered from 1 (wire address =
// register number - 1), 32-bit values low word first, one unit for all.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "battery/ModbusBatteryController.h"

namespace corvanta {

class TSungrowBatteryController : public TModbusBatteryController {
 public:
  CORVANTA_CLASS(TSungrowBatteryController, TModbusBatteryController)
  static void DescribeClass(TClassDescription<TSungrowBatteryController>& c);

  static constexpr uint16_t SungrowBaseRegister = 1;

  static constexpr uint16_t regRatedEnergyCapacity = 13039;
  static constexpr uint16_t regNominalOutputPower = 5001;
  static constexpr uint16_t regMaxExportPower = 5623;
  static constexpr uint16_t regStateOfCharge = 13023;
  static constexpr uint16_t regGridPower = 5601;
  static constexpr uint16_t regInverterPower = 13034;
  static constexpr uint16_t regPVPower = 5017;
  static constexpr uint16_t regBatteryPower = 5214;
  static constexpr uint16_t regLoadPower = 13008;
  static constexpr uint16_t regMaxExportLimit = 31222;
  static constexpr uint16_t regEnableExportLimit = 13087;
  static constexpr uint16_t regRemoteEMSControlMode = 13050;
  static constexpr uint16_t regEMSHeartbeat = 13080;
  static constexpr uint16_t regChargeDischarge = 13051;
  static constexpr uint16_t regChargeDischargePower = 13052;

  static constexpr uint16_t emsEnableExportLimit = 0xAA;
  static constexpr uint16_t emsSelfConsumption = 0;
  static constexpr uint16_t emsExternmalEMS = 3;
  static constexpr uint16_t emsHeartbeatInterval = 360;
  static constexpr uint16_t emsStop = 0xCC;
  static constexpr uint16_t emsForceDischarge = 0xBB;

  TSungrowBatteryController();
  ~TSungrowBatteryController() override;

  // The inverter's nominal output (kW), read at initialisation.
  float MaxInverterPower() const { return FMaxInverterPower; }
  // The export limit comes from the inverter at initialisation; the stored
  // setting is not used.
  void SetMaxExportPower(float) override {}

 protected:
  void InternalInitialise() override;
  void GetStateOfCharge() override;
  void GetGridPower() override;
  void GetInverterPower() override;
  void GetPVPower() override;
  void GetBatteryPower() override;
  void GetLoadPower() override;
  void InternalProcessCommand(const TBatteryCommand& command) override;
  void SetExportLimit(float value) override;
  // Force Export or curtailment by the control registers the commands write.
  TBatteryControllerMode StartMode() override;
  std::string WriteText(uint16_t registerNo, uint32_t value) const override;

 private:
  std::atomic<float> FMaxInverterPower{0};
};

}  // namespace corvanta
