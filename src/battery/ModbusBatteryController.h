// A battery controller that drives its inverter over Modbus TCP: the
// connection, the client and typed register access. The concrete classes
// fix the base register and word order and fill in their register maps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "battery/MainsBatteryController.h"
#include "battery/ModbusClient.h"
#include "battery/NativeTCPConnection.h"

namespace corvanta {

// Word order of 32-bit values: BigEndian puts the high 16 bits first.
CORVANTA_ENUM(TEndianness, uint8_t, BigEndian, LittleEndian);
// The two register banks a controller reads.
CORVANTA_ENUM(TRegisterBank, uint8_t, rbHolding, rbInput);

constexpr uint32_t ModbusTimeout = 1000;  // ms
constexpr uint16_t MaxTries = 30;
// Stands for SlaveAddress where a unit identifier is asked for.
constexpr int SlaveUnit = -1;

class TModbusBatteryController : public TMainsBatteryController {
 public:
  CORVANTA_CLASS(TModbusBatteryController, TMainsBatteryController)
  static void DescribeClass(TClassDescription<TModbusBatteryController>& c);

  TModbusBatteryController();
  ~TModbusBatteryController() override;

  // A host name or IP address with an optional ":port" (default 502).
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& value);
  int32_t SlaveAddress() const { return FSlaveAddress; }
  void SetSlaveAddress(int32_t value) { FSlaveAddress = value; }
  uint16_t BaseRegister() const { return FModbusClient->BaseRegister(); }
  void SetBaseRegister(uint16_t value) { FModbusClient->SetBaseRegister(value); }
  TEndianness Endianness() const { return FEndianness; }
  void SetEndianness(TEndianness value);

 protected:
  TBatteryControllerModes GetSupportedModes() const override {
    return {bmSelfConsumption, bmSelfConsumptionWithCurtailment, bmForceExport};
  }

  // Typed register access on the device's unit `unit` (SlaveUnit for
  // SlaveAddress). A failed read raises, so nothing is stored from it.
  uint16_t ReadWord(TRegisterBank bank, uint16_t registerNo, int unit = SlaveUnit);
  // Two registers in the order of Endianness.
  uint32_t ReadDWord(TRegisterBank bank, uint16_t registerNo, int unit = SlaveUnit);
  int32_t ReadInteger(TRegisterBank bank, uint16_t registerNo, int unit = SlaveUnit);
  // Unsigned 16-bit ÷ divisor.
  float ReadSmallFloat(TRegisterBank bank, uint16_t registerNo, float divisor,
                       int unit = SlaveUnit);
  // Unsigned 32-bit ÷ divisor.
  float ReadFloat(TRegisterBank bank, uint16_t registerNo, float divisor, int unit = SlaveUnit);
  // Signed 32-bit ÷ divisor.
  float ReadSignedFloat(TRegisterBank bank, uint16_t registerNo, float divisor,
                        int unit = SlaveUnit);
  void WriteWord(uint16_t registerNo, uint16_t value, int unit = SlaveUnit);
  void WriteDWord(uint16_t registerNo, uint32_t value, int unit = SlaveUnit);
  // value × multiplier rounded (halves to even); EOverflow outside 0…65535.
  static uint16_t ScaledWord(float value, float multiplier);
  // value × multiplier rounded (halves to even); EOverflow outside 32 bits unsigned.
  static uint32_t ScaledDWord(float value, float multiplier);

 private:
  void SelectUnit(int unit);

  // Owned by FModbusClient.
  TNativeTCPConnection* FNativeTCPConnection;
  std::unique_ptr<TModBusClient> FModbusClient;
  std::string FAddress;
  int32_t FSlaveAddress = 0;
  TEndianness FEndianness = BigEndian;
};

}  // namespace corvanta
