// Sigenergy systems: holding registers addressed by their own numbers, 32-bit
// values high word first, plant-level registers on unit 247.
#pragma once

#include <cstdint>
#include <string>

#include "battery/ModbusBatteryController.h"

namespace corvanta {

class TSigenergyBatteryController : public TModbusBatteryController {
 public:
  CORVANTA_CLASS(TSigenergyBatteryController, TModbusBatteryController)
  static void DescribeClass(TClassDescription<TSigenergyBatteryController>& c);

  static constexpr uint16_t SigenergyBaseRegister = 0;
  // The unit of the plant as a whole.
  static constexpr int ciPlantAddress = 247;

  static constexpr uint16_t regRatedEnergyCapacity = 30083;
  static constexpr uint16_t regStateOfCharge = 30014;
  static constexpr uint16_t regGridPower = 30005;
  static constexpr uint16_t regInverterPower = 30031;
  static constexpr uint16_t regPVPower = 31035;
  static constexpr uint16_t regBatteryPower = 30599;
  static constexpr uint16_t regMaxExportLimit = 40038;
  static constexpr uint16_t regRemoteEMSEnable = 40029;
  static constexpr uint16_t regRemoteEMSControlMode = 40031;

  static constexpr uint16_t emsSelfConsumption = 2;
  static constexpr uint16_t emsDischargeFromSolarFirst = 5;

  TSigenergyBatteryController();
  ~TSigenergyBatteryController() override;

 protected:
  void InternalInitialise() override;
  void GetStateOfCharge() override;
  void GetGridPower() override;
  void GetInverterPower() override;
  void GetPVPower() override;
  void GetBatteryPower() override;
  void InternalProcessCommand(const TBatteryCommand& command) override;
  void SetExportLimit(float value) override;
  // Force Export or curtailment by the control registers the commands write.
  TBatteryControllerMode StartMode() override;
  std::string WriteText(uint16_t registerNo, uint32_t value) const override;
};

}  // namespace corvanta
