/*
 * Turns register reads and writes into Modbus TCP frames and the answers back into values. A
 * public call checks its arguments first, outside the retry loop, then hands PerformOperation a
 * closure that builds, sends, receives and checks one complete exchange, so a retry repeats all of
 * it. The steps inside report failure through SetError or SetRequestError, which either throw or
 * let false travel up. PerformOperation accepts both forms and decides from the recorded exception
 * code whether to go on. The transaction ID, the last-error fields and the next retry wait are
 * state shared by these steps.
 */
#include "battery/ModbusClient.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#include "common/StrUtils.h"

namespace corvanta {

namespace {

// High byte first, as Modbus TCP sends its 16-bit fields: 0x1234 is appended as 0x12, 0x34.
void PutWord(TBytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Does no bounds check: the caller must make sure that `at` + 1 lies inside `bytes`.
uint16_t GetWord(const TBytes& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::string HexByte(unsigned value) { return "$" + IntToHex(value, 2); }

// Needs two words, which ReadDWord ensures by asking for two registers. Words 0x1234, 0x5678 give
// 0x12345678 in big-endian order and 0x56781234 otherwise; the bytes inside a word keep their
// places.
uint32_t CombineWords(TModBusWordOrder order, const std::vector<uint16_t>& words) {
  // Held in 32 unsigned bits so that the shift by 16 below cannot overflow.
  const uint32_t high = order == woBigEndian ? words[0] : words[1];
  const uint32_t low = order == woBigEndian ? words[1] : words[0];
  return high << 16 | low;
}

// The inverse of CombineWords for the same order: in little-endian order 0x12345678 becomes
// {0x5678, 0x1234}.
std::vector<uint16_t> SplitDWord(TModBusWordOrder order, uint32_t value) {
  const auto high = static_cast<uint16_t>(value >> 16);
  const auto low = static_cast<uint16_t>(value & 0xFFFF);
  return order == woBigEndian ? std::vector<uint16_t>{high, low} : std::vector<uint16_t>{low, high};
}

// Codes 5, 6 and 8 (and 0: no device answer at all) may pass by themselves.
bool IsTransient(uint8_t modBusExceptionCode) {
  // A code that is not listed counts as permanent, so an unknown refusal is not retried.
  switch (modBusExceptionCode) {
    case 0:
    case MbExceptionAcknowledge:
    case MbExceptionSlaveDeviceBusy:
    case MbExceptionMemoryParityError:
      return true;
    default:
      return false;
  }
}

// Each instance has the same signature whatever class it throws, which lets the table below store
// the class as a plain function pointer.
template <class E>
void RaiseRequestException(const std::string& message, uint8_t code) {
  throw E(message, code);
}

struct TModBusExceptionEntry {
  uint8_t Code;
  const char* Message;
  void (*Raise)(const std::string& message, uint8_t code);
};

// Keep each code unique: SetRequestError scans the whole table without stopping, so a later
// duplicate would win. A code without an entry is still reported, as a plain
// EModBusRequestException.
constexpr TModBusExceptionEntry ModBusExceptions[] = {
    {MbExceptionIllegalFunction, "Illegal function",
     &RaiseRequestException<EModBusIllegalFunction>},
    {MbExceptionIllegalDataAddress, "Illegal data address",
     &RaiseRequestException<EModBusIllegalDataAddress>},
    {MbExceptionIllegalDataValue, "Illegal data value",
     &RaiseRequestException<EModBusIllegalDataValue>},
    {MbExceptionSlaveDeviceFailure, "Slave device failure",
     &RaiseRequestException<EModBusSlaveDeviceFailure>},
    {MbExceptionAcknowledge, "Acknowledge", &RaiseRequestException<EModBusAcknowledge>},
    {MbExceptionSlaveDeviceBusy, "Slave device busy",
     &RaiseRequestException<EModBusSlaveDeviceBusy>},
    {MbExceptionMemoryParityError, "Memory parity error",
     &RaiseRequestException<EModBusMemoryParityError>},
    {MbExceptionGatewayPathUnavailable, "Gateway path unavailable",
     &RaiseRequestException<EModBusGatewayPathUnavailable>},
    {MbExceptionGatewayTargetNoResponse, "Gateway target device failed to respond",
     &RaiseRequestException<EModBusGatewayTargetNoResponse>},
};

// Text is UTF-8 in memory: a byte above 127 becomes the character of that code.
void AppendCharacter(std::string& text, uint8_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else {
    // The two-byte UTF-8 form: the top two bits go into the first byte, the low six into the
    // second. 0xE9 becomes 0xC3, 0xA9.
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Members are initialised in the order of their declaration, so FOwnedConnection must stay
// declared before FConnection, which takes its pointer from it.
TModBusClient::TModBusClient(std::unique_ptr<TConnection> connection)
    : FOwnedConnection(std::move(connection)), FConnection(FOwnedConnection.get()) {}

// FOwnedConnection stays null, so the client never frees this connection; it must outlive the
// client.
TModBusClient::TModBusClient(TConnection& connection) : FConnection(&connection) {}

TModBusClient::~TModBusClient() = default;

// ---------------------------------------------------------------- errors

template <class E>
void TModBusClient::SetError(const std::string& message) {
  // The fields are filled before the throw, so they hold the failure whether it is raised or
  // returned. The exception code is left as it is, because ShouldRetry still needs one seen in an
  // earlier attempt.
  FLastOperationFailed = true;
  FLastErrorMessage = message;
  // For a validation error this line does not return. The Validate methods and WireAddress depend
  // on that: they have no return after SetError and would otherwise go on with bad values.
  if (FRaiseExceptionOnError || std::is_same_v<E, EModBusValidationError>) throw E(message);
}

// Starts with the general text and class for an unlisted code; a matching table entry replaces
// both.
void TModBusClient::SetRequestError(uint8_t modBusExceptionCode) {
  std::string message = "Unknown exception code: " + HexByte(modBusExceptionCode);
  auto raise = &RaiseRequestException<EModBusRequestException>;
  for (const TModBusExceptionEntry& entry : ModBusExceptions) {
    if (entry.Code == modBusExceptionCode) {
      message = entry.Message;
      raise = entry.Raise;
    }
  }
  FLastOperationFailed = true;
  FLastErrorMessage = message;
  // Must be set before the throw: once PerformOperation has caught the exception, ShouldRetry
  // reads this field and not the exception object.
  FLastModBusExceptionCode = modBusExceptionCode;
  if (FRaiseExceptionOnError) raise(message, modBusExceptionCode);
}

void TModBusClient::ClearError() {
  FLastOperationFailed = false;
  FLastErrorMessage.clear();
  FLastModBusExceptionCode = 0;
}

// ---------------------------------------------------------------- attempts

void TModBusClient::SetRetryPacing(std::chrono::milliseconds firstWait,
                                   std::chrono::milliseconds maxWait,
                                   std::chrono::milliseconds budget) {
  FFirstRetryWait = firstWait;
  // A maximum below the first wait is lifted to it, so waits cannot shrink from one retry to the
  // next.
  FMaxRetryWait = std::max(firstWait, maxWait);
  FRetryBudget = budget;
  FNextRetryWait = firstWait;
}

template <class TOperation>
bool TModBusClient::PerformOperation(const TOperation& operation) {
  // Also resets the exception code; a permanent one left by the previous operation would stop this
  // one from retrying.
  ClearError();
  const uint64_t startedAt = GetTickCount64();
  // The loop has no limit of its own: ShouldRetry ends it. A FMaxTries of 0 or 1 both give exactly
  // one attempt.
  for (int tries = 1;; ++tries) {
    bool succeeded = false;
    std::exception_ptr failure;
    try {
      succeeded = EnsureConnected() && operation();
    } catch (const EModBusRequestException&) {
      // Kept instead of passed on, so a client that raises gets the same retries as one that
      // returns false.
      failure = std::current_exception();
    } catch (const EModBusOtherTransientError&) {
      failure = std::current_exception();
    } catch (const EModBusException&) {
      // Must follow the two narrower handlers above, whose classes derive from this one. What is
      // left goes to the caller without a retry.
      throw;
    } catch (const std::exception& e) {
      // These errors did not come through SetError, so they are recorded here. They are passed on
      // without a retry, even when FRaiseExceptionOnError is false.
      FLastOperationFailed = true;
      FLastErrorMessage = e.what();
      throw;
    }
    if (succeeded) {
      // Failed attempts before this one have filled the error fields, which must not outlast a
      // success.
      ClearError();
      FNextRetryWait = FFirstRetryWait;
      return true;
    }
    const bool retry = ShouldRetry(tries);
    // Whatever is left of the failed exchange goes with the old connection,
    // before any wait, so the device is not kept waiting on it.
    if (retry) DisconnectDueToError();
    if (!retry || !WaitBeforeRetry(startedAt)) {
      // Rethrows the last attempt's exception with its original class. Without one, the caller
      // gets false and the fields that attempt recorded.
      if (failure) std::rethrow_exception(failure);
      return false;
    }
  }
}

// With a first wait of 100 ms, a maximum of 1000 and a budget of 500, and attempts that fail
// instantly, the waits are 100 and 200; the next would end at 300 + 400 = 700, so the operation
// gives up. The following operation then starts at 400, unless a success has reset the wait.
bool TModBusClient::WaitBeforeRetry(uint64_t startedAt) {
  if (FFirstRetryWait.count() <= 0) return true;
  const std::chrono::milliseconds wait = FNextRetryWait;
  const auto elapsed = std::chrono::milliseconds(GetTickCount64() - startedAt);
  // Counts the time so far plus the coming wait, but not the attempt after it. A refusal here
  // leaves FNextRetryWait as it was.
  if (elapsed + wait > FRetryBudget) return false;
  FNextRetryWait = std::min(wait * 2, FMaxRetryWait);
  // True when the abort check ended the wait.
  return !WaitForFunction([this] { return FAbortCheck && FAbortCheck(); },
                          static_cast<int>(wait.count()));
}

// Within one operation a device's exception code, once seen, decides.
bool TModBusClient::ShouldRetry(int tries) const {
  // Code 2 ends the operation after one attempt. Code 6 followed by a time-out still reads as 6
  // and allows further tries, and a failure without any code reads as 0 and does too.
  return tries < FMaxTries && IsTransient(FLastModBusExceptionCode) &&
         !(FAbortCheck && FAbortCheck());
}

// Runs at the start of each attempt, so it is also what reconnects after DisconnectDueToError. A
// failed connect uses up one try.
bool TModBusClient::EnsureConnected() {
  if (FConnection->Connected() || FConnection->Connect()) return true;
  SetError<EModBusConnectionError>("Failed to establish connection");
  return false;
}

void TModBusClient::DisconnectDueToError() {
  if (FConnection->Connected()) FConnection->Disconnect();
}

// ---------------------------------------------------------------- validation

uint16_t TModBusClient::WireAddress(uint16_t registerNo) {
  // With a base of 1, register 10 becomes address 9 and register 0 is refused; without this test
  // the subtraction would wrap to 65535.
  if (registerNo < FBaseRegister) {
    SetError<EModBusValidationError>("Register number (" + std::to_string(registerNo) +
                                     ") cannot be less than BaseRegister (" +
                                     std::to_string(FBaseRegister) + ")");
  }
  return static_cast<uint16_t>(registerNo - FBaseRegister);
}

void TModBusClient::ValidateRead(uint16_t registerNo, uint16_t blocks) {
  if (blocks == 0) SetError<EModBusValidationError>("Block count must be greater than zero");
  if (blocks > MbMaxReadRegisters) {
    SetError<EModBusValidationError>("Block count (" + std::to_string(blocks) +
                                     ") exceeds maximum allowed (" +
                                     std::to_string(MbMaxReadRegisters) + ")");
  }
  const uint16_t address = WireAddress(registerNo);
  // The sum is made in int and cannot wrap at 16 bits: address 65535 passes with one block, while
  // two give 65537 and are refused.
  if (address + blocks > MbMaxAddressSpace) {
    SetError<EModBusValidationError>("Register range (address " + std::to_string(address) + " + " +
                                     std::to_string(blocks) +
                                     " blocks) exceeds ModBus address space");
  }
}

void TModBusClient::ValidateWrite(uint16_t registerNo, size_t count) {
  if (count == 0) SetError<EModBusValidationError>("RegisterData array cannot be empty");
  // The limit of 123 also keeps the byte count in BuildRequest, at most 246, within its single
  // byte.
  if (count > MbMaxWriteRegisters) {
    SetError<EModBusValidationError>("Register count (" + std::to_string(count) +
                                     ") exceeds maximum allowed (" +
                                     std::to_string(MbMaxWriteRegisters) + ")");
  }
  const uint16_t address = WireAddress(registerNo);
  if (address + count > MbMaxAddressSpace) {
    SetError<EModBusValidationError>("Register range (address " + std::to_string(address) + " + " +
                                     std::to_string(count) +
                                     " registers) exceeds ModBus address space");
  }
}

// ---------------------------------------------------------------- frames

TBytes TModBusClient::BuildRequest(uint8_t functionCode, uint16_t wireAddress,
                                   uint16_t quantityOrValue, const std::vector<uint16_t>& values) {
  const auto byteCount = static_cast<uint8_t>(2 * values.size());
  // The length field counts what follows it, from the unit ID on. A read has 6; a write of two
  // registers has 5 + 2 + 4 = 11. The unit ID is also part of the 7-byte header, so the whole
  // frame is 7 + 11 - 1 = 17 bytes.
  const auto length = static_cast<uint16_t>(values.empty() ? MbStandardPduLength + 1
                                                           : MbStandardPduLength + 2 + byteCount);
  TBytes request;
  request.reserve(MbMbapHeaderSize + length - 1);
  // Each attempt builds its request anew and so gets a new ID, which ReceiveResponse compares with
  // the answer. The counter wraps from 65535 to 0.
  PutWord(request, NextTransactionId());
  PutWord(request, MbProtocolId);
  PutWord(request, length);
  request.push_back(FUnitID);
  request.push_back(functionCode);
  PutWord(request, wireAddress);
  PutWord(request, quantityOrValue);
  if (!values.empty()) {
    request.push_back(byteCount);
    for (uint16_t value : values) PutWord(request, value);
  }
  return request;
}

bool TModBusClient::SendRequest(TBytes& request) {
  const int length = static_cast<int>(request.size());
  // A partial send counts as a failure; the rest is not sent later.
  if (FConnection->SendData(request) == length) return true;
  SetError<EModBusCommunicationError>("Failed to send request data");
  return false;
}

bool TModBusClient::WaitForResponse() {
  // The time-out applies to each wait, not to the whole answer, so one that arrives in pieces may
  // take longer in total.
  if (FConnection->WaitForDataAvailable(static_cast<int>(FTimeOut))) return true;
  SetError<EModBusTimeoutError>("Timeout waiting for response");
  return false;
}

// Collects pieces until `count` bytes are there, since TCP may split an answer anywhere.
bool TModBusClient::ReadExactBytes(size_t count, TBytes& bytes) {
  bytes.clear();
  TBytes part;
  while (bytes.size() < count) {
    if (!WaitForResponse()) return false;
    // Asks only for what is still missing, so bytes beyond this part of the frame are not taken.
    const int received = FConnection->ReadData(part, static_cast<int>(count - bytes.size()));
    if (received <= 0) {
      SetError<EModBusCommunicationError>("Failed to read expected data");
      return false;
    }
    bytes.insert(bytes.end(), part.begin(), part.begin() + received);
  }
  return true;
}

// Reads the 7-byte header first, then as many bytes as its length field announces. On success
// `payload` starts with the function code; the unit ID has been checked and is not in it.
bool TModBusClient::ReceiveResponse(size_t minPayloadSize, TBytes& payload) {
  TBytes header;
  if (!WaitForResponse() || !ReadExactBytes(MbMbapHeaderSize, header)) return false;
  if (GetWord(header, 0) != FTransactionId) {
    SetError<EModBusCommunicationError>("Transaction ID mismatch in response");
    return false;
  }
  if (GetWord(header, 2) != MbProtocolId) {
    SetError<EModBusCommunicationError>("Invalid protocol ID in response");
    return false;
  }
  if (header[6] != FUnitID) {
    SetError<EModBusCommunicationError>("Unit ID mismatch in response");
    return false;
  }
  const uint16_t length = GetWord(header, 4);
  // Must come before the subtraction, which would turn 0 into a huge unsigned size.
  if (length == 0) throw EOverflow("Range check error: response length field is 0");
  // The length includes the unit ID, already read as the header's last byte. A length of 3 leaves
  // two bytes, for example 0x83, 0x02: function 3 refused with code 2.
  const size_t payloadLength = length - 1u;
  payload.clear();
  if (payloadLength > 0 && !ReadExactBytes(payloadLength, payload)) return false;
  // The exception bit is looked at before the length: a refusal is two bytes,
  // shorter than any good write answer, and must be reported as what it is.
  if (!payload.empty() && (payload[0] & MbExceptionFlag) != 0) {
    if (payload.size() < 2) {
      SetError<EModBusCommunicationError>("Malformed exception response");
    } else {
      SetRequestError(payload[1]);
    }
    return false;
  }
  // Also catches an empty payload, which skipped both the read and the exception test above.
  if (payloadLength < minPayloadSize) {
    SetError<EModBusCommunicationError>("Response payload too short");
    return false;
  }
  return true;
}

// Expects the function code, a byte count and then the registers, high byte first. `registerData`
// is changed only after all checks have passed.
bool TModBusClient::ExtractRegistersFromPayload(const TBytes& payload, uint8_t functionCode,
                                                uint16_t blocks,
                                                std::vector<uint16_t>& registerData) {
  if (payload.size() <= 1) {
    SetError<EModBusCommunicationError>("Response payload too short for register data");
    return false;
  }
  if (payload[0] != functionCode) {
    SetError<EModBusCommunicationError>("Function code mismatch in response: expected " +
                                        HexByte(functionCode) + ", received " +
                                        HexByte(payload[0]));
    return false;
  }
  // Two registers must announce 4 bytes. The largest read, 125 registers, gives 250 and still fits
  // the byte.
  if (payload[1] != 2 * blocks) {
    SetError<EModBusCommunicationError>("Unexpected byte count in response");
    return false;
  }
  // The announced count is compared with what really arrived, so the loop below cannot read past
  // the end.
  if (payload.size() < payload[1] + 2u) {
    SetError<EModBusCommunicationError>("Incomplete register data in response");
    return false;
  }
  registerData.resize(blocks);
  for (size_t i = 0; i < blocks; ++i) registerData[i] = GetWord(payload, 2 + 2 * i);
  return true;
}

// A good write answer repeats the address in bytes 1 and 2 and, in bytes 3 and 4, the value
// (function 6) or the register count (function 16).
bool TModBusClient::ValidateWriteResponse(const TBytes& payload, uint16_t wireAddress,
                                          uint16_t expected, const char* mismatchMessage) {
  if (payload.size() <= 4) {
    SetError<EModBusCommunicationError>("Incomplete write response");
    return false;
  }
  if (GetWord(payload, 1) != wireAddress) {
    SetError<EModBusCommunicationError>("Register address mismatch in write response");
    return false;
  }
  if (GetWord(payload, 3) != expected) {
    SetError<EModBusCommunicationError>(mismatchMessage);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- operations

bool TModBusClient::ReadRegisters(uint8_t functionCode, uint16_t registerNo, uint16_t blocks,
                                  std::vector<uint16_t>& registerData) {
  // Outside PerformOperation, so a bad request raises before any connection is opened or try used.
  ValidateRead(registerNo, blocks);
  const uint16_t address = WireAddress(registerNo);
  return PerformOperation([&] {
    TBytes request = BuildRequest(functionCode, address, blocks);
    TBytes payload;
    return SendRequest(request) && ReceiveResponse(MinReadResponsePayloadSize, payload) &&
           ExtractRegistersFromPayload(payload, functionCode, blocks, registerData);
  });
}

bool TModBusClient::ReadHoldingRegisters(uint16_t registerNo, uint16_t blocks,
                                         std::vector<uint16_t>& registerData) {
  return ReadRegisters(MbFunctionReadHoldingRegisters, registerNo, blocks, registerData);
}

bool TModBusClient::ReadInputRegisters(uint16_t registerNo, uint16_t blocks,
                                       std::vector<uint16_t>& registerData) {
  return ReadRegisters(MbFunctionReadInputRegisters, registerNo, blocks, registerData);
}

bool TModBusClient::ReadHoldingRegister(uint16_t registerNo, uint16_t& value) {
  std::vector<uint16_t> data;
  // On failure `value` keeps what the caller had in it.
  if (!ReadHoldingRegisters(registerNo, 1, data)) return false;
  value = data[0];
  return true;
}

bool TModBusClient::ReadInputRegister(uint16_t registerNo, uint16_t& value) {
  std::vector<uint16_t> data;
  if (!ReadInputRegisters(registerNo, 1, data)) return false;
  value = data[0];
  return true;
}

bool TModBusClient::ReadDWord(uint8_t functionCode, uint16_t registerNo, uint32_t& value) {
  std::vector<uint16_t> data;
  if (!ReadRegisters(functionCode, registerNo, 2, data)) return false;
  value = CombineWords(FWordOrder, data);
  return true;
}

bool TModBusClient::ReadHoldingDWord(uint16_t registerNo, uint32_t& value) {
  return ReadDWord(MbFunctionReadHoldingRegisters, registerNo, value);
}

bool TModBusClient::ReadInputDWord(uint16_t registerNo, uint32_t& value) {
  return ReadDWord(MbFunctionReadInputRegisters, registerNo, value);
}

bool TModBusClient::ReadInputString(uint16_t registerNo, uint16_t length, std::string& value) {
  // Checked here for a message about the string; the upper limit comes from ValidateRead, so at
  // most 125 registers or 250 characters.
  if (length == 0) SetError<EModBusValidationError>("String length must be greater than zero");
  std::vector<uint16_t> data;
  if (!ReadInputRegisters(registerNo, length, data)) return false;
  value.clear();
  for (uint16_t word : data) {
    for (const auto code : {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF)}) {
      // Ends the whole string, not just this register: 0x4869, 0x2100 gives "Hi!" and later
      // registers are ignored.
      if (code == 0) return true;
      AppendCharacter(value, code);
    }
  }
  return true;
}

bool TModBusClient::WriteRegister(uint16_t registerNo, uint16_t value) {
  ValidateWrite(registerNo, 1);
  const uint16_t address = WireAddress(registerNo);
  return PerformOperation([&] {
    TBytes request = BuildRequest(MbFunctionWriteSingleRegister, address, value);
    TBytes payload;
    // The device must echo the value itself, so it is passed as the expected word.
    return SendRequest(request) && ReceiveResponse(MinWriteResponsePayloadSize, payload) &&
           ValidateWriteResponse(payload, address, value, "Value mismatch in write response");
  });
}

bool TModBusClient::WriteRegisters(uint16_t registerNo, const std::vector<uint16_t>& registerData) {
  ValidateWrite(registerNo, registerData.size());
  // The empty list has been refused above, so index 0 exists. WriteRegister validates again and
  // runs its own retry loop.
  if (registerData.size() == 1) return WriteRegister(registerNo, registerData[0]);
  const uint16_t address = WireAddress(registerNo);
  const auto count = static_cast<uint16_t>(registerData.size());
  return PerformOperation([&] {
    TBytes request = BuildRequest(MbFunctionWriteMultipleRegisters, address, count, registerData);
    TBytes payload;
    return SendRequest(request) && ReceiveResponse(MinWriteResponsePayloadSize, payload) &&
           ValidateWriteResponse(payload, address, count,
                                 "Register count mismatch in write response");
  });
}

bool TModBusClient::WriteDWord(uint16_t registerNo, uint32_t value) {
  // Two words always go out in one request with function 16, so both halves travel in the same
  // frame.
  return WriteRegisters(registerNo, SplitDWord(FWordOrder, value));
}

}  // namespace corvanta
