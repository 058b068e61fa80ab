/*
 * Turns typed register reads and writes into Modbus TCP exchanges with an inverter, for device
 * classes that know the registers. Each exchange first passes through SelectUnit, which honours a
 * request to give up and sets the unit, and then through one shared client whose failures surface
 * as exceptions. A successful typed read leaves a text describing the value, and a successful
 * write is remembered word by word. Processing a command clears that memory before writing, so a
 * later comparison reads back just the registers of the latest command. In a dry run writes stop
 * short of the client and nothing is remembered.
 */
#include "battery/ModbusBatteryController.h"

#include <cctype>
#include <cmath>

#include "battery/TCPConnection.h"
#include "common/FormatSettings.h"

namespace corvanta {

namespace {

// The client raises on its own; this holds should it ever be told not to.
void RaiseIfFailed(bool succeeded, const TModBusClient& client) {
  if (!succeeded) throw EModBusException(client.LastErrorMessage());
}

// Rounded to the nearest integer, halves to even (the default rounding mode).
double Scaled(float value, float multiplier, double maximum, const char* registerKind) {
  // The product is formed in double because a float holds only 24 significant bits, too few for
  // large 32-bit register values. With halves to even, 2.5 becomes 2 and 3.5 becomes 4.
  const double scaled = std::nearbyint(static_cast<double>(value) * multiplier);
  // Written as a negated range test so that NaN, for which both comparisons are false, raises too.
  // The check follows the rounding: -0.4 rounds to negative zero and passes as 0, while -0.6
  // becomes -1 and raises.
  if (!(scaled >= 0 && scaled <= maximum)) {
    throw EOverflow("Range check error: " + FloatToStr(scaled, TFormatSettings::Invariant()) +
                    " does not fit a " + registerKind);
  }
  return scaled;
}

}  // namespace

CORVANTA_DEFINE_CLASS(TModbusBatteryController)

void TModbusBatteryController::DescribeClass(TClassDescription<TModbusBatteryController>& c) {
  c.Property("Address", &T::Address, &T::SetAddress)
      .Caption("IP Address")
      .Help("the inverter: host name or IP address, optional :port (502)")
      .Required()
      .Check(TCPAddressProblem);
  // Modbus unit identifiers of a device: 0 is the broadcast address, 248 and
  // above are reserved.
  c.Property("SlaveAddress", &T::SlaveAddress, &T::SetSlaveAddress)
      .Default(1)
      .Range(1, 247)
      .Help("the inverter's Modbus unit");
}

TModbusBatteryController::TModbusBatteryController() {
  auto connection = std::make_unique<TNativeTCPConnection>();
  // The plain pointer is taken before ownership moves to the client below; it stays valid for as
  // long as the client lives.
  FNativeTCPConnection = connection.get();
  FNativeTCPConnection->SetPort(MbDefaultPort);
  FNativeTCPConnection->SetReadTimeout(ReplyRestTimeout);
  // Raised on the worker, inside the client's exchanges.
  FNativeTCPConnection->SetOnDisconnected([this](TConnection&) { ConnectionLost(); });
  FModbusClient = std::make_unique<TModBusClient>(std::move(connection));
  FModbusClient->SetTimeOut(ModbusTimeout);
  FModbusClient->SetMaxTries(MaxTries);
  FModbusClient->SetRaiseExceptionOnError(true);
  FModbusClient->SetRetryPacing(FirstRetryWait, MaxRetryWait, RetryTimeBudget);
  // Lets a request to give up reach an exchange already under way, including its retries;
  // SelectUnit only asks before one starts.
  FModbusClient->SetAbortCheck([this] { return ShouldAbandonExchange(); });
}

// The worker is stopped first because it uses the client and the callbacks that capture this
// object. The disconnect handler is then detached, so that closing the connection while the
// members are destroyed cannot call into a half-destroyed controller.
TModbusBatteryController::~TModbusBatteryController() {
  StopWorker();
  FNativeTCPConnection->SetOnDisconnected(nullptr);
}

// Keeps the text as written, which SameDevice compares, and hands the parsed parts to the
// connection. A text without a port gives 502, so changing "host:1502" to "host" also resets the
// port.
void TModbusBatteryController::SetAddress(const std::string& value) {
  FAddress = value;
  const TTCPAddress address = ParseTCPAddress(value, MbDefaultPort);
  FNativeTCPConnection->SetAddress(address.Host);
  FNativeTCPConnection->SetPort(address.Port);
}

// The client's word order and FEndianness must change together: the client orders the 32-bit
// values it transfers, while WriteDWord and Combined use the field to split and join the words for
// the read-back.
void TModbusBatteryController::SetEndianness(TEndianness value) {
  FEndianness = value;
  FModbusClient->SetWordOrder(value == BigEndian ? woBigEndian : woLittleEndian);
}

bool TModbusBatteryController::SameDevice(const TMainsBatteryController& other) const {
  const auto* modbus = dynamic_cast<const TModbusBatteryController*>(&other);
  // The null test on the cast must precede the field comparisons. Addresses are compared as text,
  // so "host" and "host:502" count as different devices.
  return TInherited::SameDevice(other) && modbus && modbus->FAddress == FAddress &&
         modbus->FSlaveAddress == FSlaveAddress;
}

void TModbusBatteryController::NoteRead(uint16_t registerNo, int unit, const std::string& value) {
  FLastRead = "register " + std::to_string(registerNo) + " (unit " + std::to_string(UnitID(unit)) +
              ") holds " + value;
}

std::string TModbusBatteryController::LastReadText() const {
  // Until a first read has succeeded there is nothing to tell, and the inherited text is used.
  return FLastRead.empty() ? TInherited::LastReadText() : FLastRead;
}

void TModbusBatteryController::SelectUnit(int unit) {
  AbandonExchangeIfAsked();
  const int unitID = UnitID(unit);
  // A truncated identifier would address another device.
  if (unitID < 0 || unitID > 255) {
    throw EOverflow("Range check error: unit identifier " + std::to_string(unitID) +
                    " does not fit a byte");
  }
  // The client keeps this unit until it is set again, so a method that talks to the device has to
  // call SelectUnit before its own exchange.
  FModbusClient->SetUnitID(static_cast<uint8_t>(unitID));
}

uint16_t TModbusBatteryController::ReadWord(TRegisterBank bank, uint16_t registerNo, int unit) {
  SelectUnit(unit);
  uint16_t value = 0;
  RaiseIfFailed(bank == rbHolding ? FModbusClient->ReadHoldingRegister(registerNo, value)
                                  : FModbusClient->ReadInputRegister(registerNo, value),
                *FModbusClient);
  // Reached only after a successful read; a failed one raises above and leaves the previous text
  // in place.
  NoteRead(registerNo, unit, std::to_string(value));
  return value;
}

uint32_t TModbusBatteryController::ReadDWord(TRegisterBank bank, uint16_t registerNo, int unit) {
  SelectUnit(unit);
  uint32_t value = 0;
  RaiseIfFailed(bank == rbHolding ? FModbusClient->ReadHoldingDWord(registerNo, value)
                                  : FModbusClient->ReadInputDWord(registerNo, value),
                *FModbusClient);
  NoteRead(registerNo, unit, std::to_string(value));
  return value;
}

// Reinterprets the 32 bits as two's complement: 4294967196 (0xFFFFFF9C) becomes -100. ReadDWord
// has already noted the unsigned number, so the value is noted again with its sign.
int32_t TModbusBatteryController::ReadInteger(TRegisterBank bank, uint16_t registerNo, int unit) {
  const auto value = static_cast<int32_t>(ReadDWord(bank, registerNo, unit));
  NoteRead(registerNo, unit, std::to_string(value));
  return value;
}

float TModbusBatteryController::ReadSmallFloat(TRegisterBank bank, uint16_t registerNo,
                                               float divisor, int unit) {
  return static_cast<float>(ReadWord(bank, registerNo, unit) / static_cast<double>(divisor));
}

float TModbusBatteryController::ReadFloat(TRegisterBank bank, uint16_t registerNo, float divisor,
                                          int unit) {
  // Dividing in double keeps all 32 bits until the single rounding to float; in float arithmetic
  // 16777217 would already have become 16777216 before the division.
  return static_cast<float>(ReadDWord(bank, registerNo, unit) / static_cast<double>(divisor));
}

float TModbusBatteryController::ReadSignedFloat(TRegisterBank bank, uint16_t registerNo,
                                                float divisor, int unit) {
  return static_cast<float>(ReadInteger(bank, registerNo, unit) / static_cast<double>(divisor));
}

// Both write methods ask this before SelectUnit, so a dry run neither touches the client nor adds
// to FWrittenRegisters, and CommandDifferences then has nothing to compare.
bool TModbusBatteryController::LeftOutByDryRun(uint16_t registerNo, uint32_t value, int unit) {
  if (!DryRun()) return false;
  ReportDryRunWrite("Dry run: would write " + WriteText(registerNo, value) + " on unit " +
                    std::to_string(UnitID(unit)));
  return true;
}

namespace {

// "connect: Connection refused (111)" as "connection refused".
std::string ConnectErrorInWords(std::string text) {
  if (const size_t colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  // The last " (" is sought, so earlier brackets in the message survive. Finding it also proves
  // the text is not empty, which back() requires.
  if (const size_t code = text.rfind(" ("); code != std::string::npos && text.back() == ')') {
    text.erase(code);
  }
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // such as bytes of a UTF-8 text.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// Tests the exception types in turn, and the first match decides the wording; whatever is not a
// Modbus failure listed here goes to the inherited text.
std::string TModbusBatteryController::FailureText(const std::exception& e) const {
  // Short enough for the status row; the log has the address and the details.
  if (dynamic_cast<const EModBusConnectionError*>(&e)) {
    const std::string why = ConnectErrorInWords(FNativeTCPConnection->LastConnectError());
    return "cannot reach the inverter" + (why.empty() ? "" : " (" + why + ")");
  }
  if (dynamic_cast<const EModBusTimeoutError*>(&e)) return "the inverter does not answer";
  if (dynamic_cast<const EModBusCommunicationError*>(&e)) {
    return "the inverter's answer cannot be read (" + std::string(e.what()) + ")";
  }
  if (dynamic_cast<const EModBusRequestException*>(&e)) {
    return "the inverter refused a request (" + std::string(e.what()) + ")";
  }
  return TInherited::FailureText(e);
}

std::string TModbusBatteryController::WriteText(uint16_t registerNo, uint32_t value) const {
  return std::to_string(registerNo) + " := " + std::to_string(value);
}

std::string TModbusBatteryController::NamedWriteText(uint16_t registerNo, const std::string& name,
                                                     uint32_t value, const std::string& meaning) {
  return std::to_string(registerNo) + " (" + name + ") := " + std::to_string(value) +
         (meaning.empty() ? "" : " (" + meaning + ")");
}

std::string TModbusBatteryController::KilowattsText(uint32_t value, double unitsPerKilowatt) {
  return FormatFixed(value / unitsPerKilowatt, 2, TFormatSettings::Invariant()) + " kW";
}

void TModbusBatteryController::WriteWord(uint16_t registerNo, uint16_t value, int unit) {
  if (LeftOutByDryRun(registerNo, value, unit)) return;
  SelectUnit(unit);
  RaiseIfFailed(FModbusClient->WriteRegister(registerNo, value), *FModbusClient);
  // Remembered only once the write has succeeded, with the unit as passed in; SlaveUnit is
  // resolved again at read-back.
  FWrittenRegisters.push_back({registerNo, unit, {value}});
}

void TModbusBatteryController::WriteDWord(uint16_t registerNo, uint32_t value, int unit) {
  if (LeftOutByDryRun(registerNo, value, unit)) return;
  SelectUnit(unit);
  RaiseIfFailed(FModbusClient->WriteDWord(registerNo, value), *FModbusClient);
  // Splits the value into the words as they lie in consecutive registers, since the read-back
  // fetches plain words. For 0x00012345 the high word is 1 and the low word 0x2345: BigEndian
  // stores {1, 0x2345}, LittleEndian {0x2345, 1}.
  const auto high = static_cast<uint16_t>(value >> 16);
  const auto low = static_cast<uint16_t>(value & 0xFFFF);
  FWrittenRegisters.push_back({registerNo, unit,
                               FEndianness == BigEndian ? std::vector<uint16_t>{high, low}
                                                        : std::vector<uint16_t>{low, high}});
}

// The reverse of the split in WriteDWord, for one word or two. The halves are held as uint32_t so
// that shifting a high word of 0x8000 or more stays within unsigned arithmetic.
uint32_t TModbusBatteryController::Combined(const std::vector<uint16_t>& words) const {
  if (words.size() == 1) return words[0];
  const uint32_t high = FEndianness == BigEndian ? words[0] : words[1];
  const uint32_t low = FEndianness == BigEndian ? words[1] : words[0];
  return high << 16 | low;
}

void TModbusBatteryController::InternalProcessCommand(const TBatteryCommand& command) {
  // Cleared before the inherited method issues the writes; if the command fails halfway, the list
  // holds just the writes that got through.
  FWrittenRegisters.clear();
  TInherited::InternalProcessCommand(command);
}

// Reads each write back as raw holding registers and reports those whose words differ, with the
// found value before the written one. These reads bypass NoteRead, so LastReadText is unaffected.
// A failed read raises and no partial list is returned.
std::vector<TCommandDifference> TModbusBatteryController::CommandDifferences() {
  std::vector<TCommandDifference> differences;
  for (const TWrittenRegister& written : FWrittenRegisters) {
    SelectUnit(written.Unit);
    std::vector<uint16_t> found;
    RaiseIfFailed(FModbusClient->ReadHoldingRegisters(
                      written.RegisterNo, static_cast<uint16_t>(written.Words.size()), found),
                  *FModbusClient);
    if (found == written.Words) continue;
    differences.push_back(
        {written.RegisterNo, UnitID(written.Unit), Combined(found), Combined(written.Words)});
  }
  return differences;
}

uint16_t TModbusBatteryController::ScaledWord(float value, float multiplier) {
  // The range check in Scaled comes before the narrowing cast, which would otherwise wrap: 5 ×
  // 1000 gives 5000, whereas 70 × 1000 raises instead of turning into 4464.
  return static_cast<uint16_t>(Scaled(value, multiplier, 65535, "16-bit register"));
}

uint32_t TModbusBatteryController::ScaledDWord(float value, float multiplier) {
  return static_cast<uint32_t>(Scaled(value, multiplier, 4294967295.0, "32-bit register"));
}

}  // namespace corvanta
