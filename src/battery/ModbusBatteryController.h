// A battery controller that drives its inverter over Modbus TCP: the
// connection, the client and typed register access. The concrete classes
// fix the base register and word order and fill in their register maps.
//
// The registers a command writes are remembered, so they can be read back
// (CommandDifferences); a dry run logs each write instead of sending it.
// Attempts after a failure are paced (the client's retry pacing below), so
// a small gateway that is busy or answers garbage is not flooded with
// connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// The rest of a reply that has begun is waited for no longer than a reply
// itself: a reply cut short costs a second, not the link's half a minute.
constexpr int ReplyRestTimeout = ModbusTimeout;  // ms
// Pacing of the attempts after a failure: the first retry waits this long,
// each further one twice as long as the last...
constexpr std::chrono::milliseconds FirstRetryWait{100};
// ...up to this, about what a gateway needs to restart its TCP service.
constexpr std::chrono::milliseconds MaxRetryWait{5000};
// An operation stops retrying once its attempts and waits would run past
// this: a dead link shows as Error within seconds, and a command waiting
// behind a failing reading is tried soon.
constexpr std::chrono::milliseconds RetryTimeBudget{10000};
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

  // The same class at the same address (as written) and unit.
  bool SameDevice(const TMainsBatteryController& other) const override;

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
  // Holding registers. A dry run logs "Dry run: would write " + WriteText +
  // " on unit <id>" instead; otherwise the write is remembered for
  // CommandDifferences.
  void WriteWord(uint16_t registerNo, uint16_t value, int unit = SlaveUnit);
  void WriteDWord(uint16_t registerNo, uint32_t value, int unit = SlaveUnit);
  // value × multiplier rounded (halves to even); EOverflow outside 0…65535.
  static uint16_t ScaledWord(float value, float multiplier);
  // value × multiplier rounded (halves to even); EOverflow outside 32 bits unsigned.
  static uint32_t ScaledDWord(float value, float multiplier);

  // A write in words, for the dry run: "40031 (mode) := 2 (self
  // consumption)". Here the bare "40031 := 2"; device classes name their
  // registers and values.
  virtual std::string WriteText(uint16_t registerNo, uint32_t value) const;
  // "40031 (name) := 2 (meaning)"; without a meaning "40029 (name) := 1".
  static std::string NamedWriteText(uint16_t registerNo, const std::string& name, uint32_t value,
                                    const std::string& meaning = "");
  // `value` in `unitsPerKilowatt` as kW, '.'-text: "5.00 kW".
  static std::string KilowattsText(uint32_t value, double unitsPerKilowatt);

  // Forgets the registers of the last command, then writes the new one.
  void InternalProcessCommand(const TBatteryCommand& command) override;
  // Reads back every register the last command wrote.
  std::vector<TCommandDifference> CommandDifferences() override;
  // "register 30014 (unit 247) holds 65535", of the last value read.
  std::string LastReadText() const override;
  // The link's failures in words: "cannot reach the inverter (connection
  // refused)".
  std::string FailureText(const std::exception& e) const override;

 private:
  // A register written by the last command, as written.
  struct TWrittenRegister {
    uint16_t RegisterNo;
    int Unit;
    std::vector<uint16_t> Words;
  };

  // Gives up when asked (AbandonExchangeIfAsked), then sets the unit of the
  // next exchange.
  void SelectUnit(int unit);
  // The unit identifier `unit` (SlaveUnit for SlaveAddress) stands for.
  int UnitID(int unit) const { return unit == SlaveUnit ? FSlaveAddress : unit; }
  // The value of `words` in the order of Endianness.
  uint32_t Combined(const std::vector<uint16_t>& words) const;
  // A dry run reports the write and answers true: nothing is to be sent.
  bool LeftOutByDryRun(uint16_t registerNo, uint32_t value, int unit);
  // Notes the value just read, for LastReadText.
  void NoteRead(uint16_t registerNo, int unit, const std::string& value);

  // Owned by FModbusClient.
  TNativeTCPConnection* FNativeTCPConnection;
  std::unique_ptr<TModBusClient> FModbusClient;
  std::string FAddress;
  int32_t FSlaveAddress = 0;
  TEndianness FEndianness = BigEndian;
  // The worker's own, like the last read.
  std::vector<TWrittenRegister> FWrittenRegisters;
  std::string FLastRead;
};

}  // namespace corvanta
