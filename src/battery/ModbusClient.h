// A Modbus TCP client: reads and writes 16-bit registers over a connection,
// validating every request before it is sent and checking every response
// field by field. Transient failures (no connection, time-outs, garbled
// answers, busy devices) are retried on a fresh connection up to MaxTries
// times; a device's permanent refusal is reported at once.
//
// Retries may be paced (SetRetryPacing): a wait before each, doubling from
// one retry to the next up to a maximum and back to the first after any
// success, and no retry once the operation's time budget would be spent.
//
// Every operation returns true on success. On failure it returns false with
// LastOperationFailed, LastErrorMessage and (for a device exception)
// LastModBusExceptionCode set, or raises when RaiseExceptionOnError is true.
// Invalid requests always raise EModBusValidationError.
//
// Not thread-safe: one thread uses a client and its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "battery/Connection.h"
#include "common/EnumUtils.h"
#include "common/Exceptions.h"
#include "runtime/Waits.h"

namespace corvanta {

CORVANTA_ENUM(TModBusWordOrder, uint8_t, woBigEndian, woLittleEndian);

constexpr uint8_t MbFunctionReadHoldingRegisters = 3;
constexpr uint8_t MbFunctionReadInputRegisters = 4;
constexpr uint8_t MbFunctionWriteSingleRegister = 6;
constexpr uint8_t MbFunctionWriteMultipleRegisters = 16;
constexpr int MbMbapHeaderSize = 7;
constexpr uint16_t MbProtocolId = 0;
constexpr uint8_t MbExceptionFlag = 128;
// Function code, address and quantity (or value) of a request of code 3, 4 or 6.
constexpr uint16_t MbStandardPduLength = 5;
constexpr int MbDefaultPort = 502;
constexpr uint32_t MbDefaultTimeout = 1000;  // ms
constexpr uint16_t MbDefaultMaxTries = 1;
constexpr uint8_t MbDefaultUnitId = 1;
constexpr uint16_t MbDefaultBaseRegister = 0;
constexpr int MbMaxReadRegisters = 125;
constexpr int MbMaxWriteRegisters = 123;
constexpr int MbMaxAddressSpace = 65536;
constexpr size_t MinReadResponsePayloadSize = 2;
constexpr size_t MinWriteResponsePayloadSize = 5;

constexpr uint8_t MbExceptionIllegalFunction = 1;
constexpr uint8_t MbExceptionIllegalDataAddress = 2;
constexpr uint8_t MbExceptionIllegalDataValue = 3;
constexpr uint8_t MbExceptionSlaveDeviceFailure = 4;
constexpr uint8_t MbExceptionAcknowledge = 5;
constexpr uint8_t MbExceptionSlaveDeviceBusy = 6;
constexpr uint8_t MbExceptionMemoryParityError = 8;
constexpr uint8_t MbExceptionGatewayPathUnavailable = 10;
constexpr uint8_t MbExceptionGatewayTargetNoResponse = 11;

CORVANTA_DECLARE_EXCEPTION(EModBusException, Exception);
// Failures worth another attempt on a fresh connection.
CORVANTA_DECLARE_EXCEPTION(EModBusOtherTransientError, EModBusException);
CORVANTA_DECLARE_EXCEPTION(EModBusConnectionError, EModBusOtherTransientError);
CORVANTA_DECLARE_EXCEPTION(EModBusTimeoutError, EModBusOtherTransientError);
CORVANTA_DECLARE_EXCEPTION(EModBusCommunicationError, EModBusOtherTransientError);
// A request that must not be sent.
CORVANTA_DECLARE_EXCEPTION(EModBusValidationError, EModBusException);

// The device answered with a Modbus exception code.
class EModBusRequestException : public EModBusException {
 public:
  EModBusRequestException(std::string message, uint8_t modBusExceptionCode)
      : EModBusException(std::move(message)), FModBusExceptionCode(modBusExceptionCode) {}
  uint8_t ModBusExceptionCode() const { return FModBusExceptionCode; }
  const char* ClassName() const override { return "EModBusRequestException"; }

 private:
  uint8_t FModBusExceptionCode;
};
CORVANTA_DECLARE_EXCEPTION(EModBusIllegalFunction, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusIllegalDataAddress, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusIllegalDataValue, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusSlaveDeviceFailure, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusAcknowledge, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusSlaveDeviceBusy, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusMemoryParityError, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusGatewayPathUnavailable, EModBusRequestException);
CORVANTA_DECLARE_EXCEPTION(EModBusGatewayTargetNoResponse, EModBusRequestException);

class TModBusClient {
 public:
  // Owns the connection and frees it with the client.
  explicit TModBusClient(std::unique_ptr<TConnection> connection);
  // Uses a connection that the caller keeps.
  explicit TModBusClient(TConnection& connection);
  ~TModBusClient();
  TModBusClient(const TModBusClient&) = delete;
  TModBusClient& operator=(const TModBusClient&) = delete;

  TConnection& Connection() const { return *FConnection; }
  bool OwnsConnection() const { return FOwnedConnection != nullptr; }

  // Register numbers: wire address = register number - BaseRegister.
  bool ReadHoldingRegisters(uint16_t registerNo, uint16_t blocks,
                            std::vector<uint16_t>& registerData);
  bool ReadInputRegisters(uint16_t registerNo, uint16_t blocks,
                          std::vector<uint16_t>& registerData);
  bool ReadHoldingRegister(uint16_t registerNo, uint16_t& value);
  bool ReadInputRegister(uint16_t registerNo, uint16_t& value);
  // Two registers combined by WordOrder.
  bool ReadHoldingDWord(uint16_t registerNo, uint32_t& value);
  bool ReadInputDWord(uint16_t registerNo, uint32_t& value);
  // `length` input registers as text, two characters a register, high byte
  // first, each byte the character of that code, ending at the first zero.
  bool ReadInputString(uint16_t registerNo, uint16_t length, std::string& value);
  bool WriteRegister(uint16_t registerNo, uint16_t value);
  // One word is written with function 6, more with function 16.
  bool WriteRegisters(uint16_t registerNo, const std::vector<uint16_t>& registerData);
  // Split by WordOrder into two registers.
  bool WriteDWord(uint16_t registerNo, uint32_t value);

  uint16_t BaseRegister() const { return FBaseRegister; }
  void SetBaseRegister(uint16_t value) { FBaseRegister = value; }
  // How long to wait for each part of a response (ms).
  uint32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(uint32_t ms) { FTimeOut = ms; }
  uint16_t MaxTries() const { return FMaxTries; }
  void SetMaxTries(uint16_t value) { FMaxTries = value; }
  TModBusWordOrder WordOrder() const { return FWordOrder; }
  void SetWordOrder(TModBusWordOrder value) { FWordOrder = value; }
  uint8_t UnitID() const { return FUnitID; }
  void SetUnitID(uint8_t value) { FUnitID = value; }
  bool RaiseExceptionOnError() const { return FRaiseExceptionOnError; }
  void SetRaiseExceptionOnError(bool value) { FRaiseExceptionOnError = value; }
  // Once `check` answers true no further attempt is made (its owner is
  // going away and must not wait for thirty of them); a paced wait ends early.
  void SetAbortCheck(TBooleanFunction check) { FAbortCheck = std::move(check); }
  // Waits `firstWait` before the first retry after a failure, twice as long
  // before each further one up to `maxWait`, and `firstWait` again after a
  // success; no retry starts once an operation's attempts and waits would
  // last longer than `budget`. Without it (the default) retries follow at
  // once.
  void SetRetryPacing(std::chrono::milliseconds firstWait, std::chrono::milliseconds maxWait,
                      std::chrono::milliseconds budget);

  bool LastOperationFailed() const { return FLastOperationFailed; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  uint8_t LastModBusExceptionCode() const { return FLastModBusExceptionCode; }

 private:
  template <class TOperation>
  bool PerformOperation(const TOperation& operation);
  bool ShouldRetry(int tries) const;
  // The paced wait before a retry of an operation begun at `startedAt`
  // (GetTickCount64); false when no retry should follow.
  bool WaitBeforeRetry(uint64_t startedAt);
  bool EnsureConnected();
  void DisconnectDueToError();

  bool ReadRegisters(uint8_t functionCode, uint16_t registerNo, uint16_t blocks,
                     std::vector<uint16_t>& registerData);
  bool ReadDWord(uint8_t functionCode, uint16_t registerNo, uint32_t& value);
  void ValidateRead(uint16_t registerNo, uint16_t blocks);
  void ValidateWrite(uint16_t registerNo, size_t count);
  uint16_t WireAddress(uint16_t registerNo);
  uint16_t NextTransactionId() { return ++FTransactionId; }
  TBytes BuildRequest(uint8_t functionCode, uint16_t wireAddress, uint16_t quantityOrValue,
                      const std::vector<uint16_t>& values = {});
  bool SendRequest(TBytes& request);
  bool WaitForResponse();
  bool ReadExactBytes(size_t count, TBytes& bytes);
  bool ReceiveResponse(size_t minPayloadSize, TBytes& payload);
  bool ExtractRegistersFromPayload(const TBytes& payload, uint8_t functionCode, uint16_t blocks,
                                   std::vector<uint16_t>& registerData);
  bool ValidateWriteResponse(const TBytes& payload, uint16_t wireAddress, uint16_t expected,
                             const char* mismatchMessage);

  // Records the failure; raises E when RaiseExceptionOnError is set, and
  // always for validation errors.
  template <class E>
  void SetError(const std::string& message);
  void SetRequestError(uint8_t modBusExceptionCode);
  void ClearError();

  std::unique_ptr<TConnection> FOwnedConnection;
  TConnection* FConnection;
  uint16_t FBaseRegister = MbDefaultBaseRegister;
  uint32_t FTimeOut = MbDefaultTimeout;
  uint16_t FMaxTries = MbDefaultMaxTries;
  uint8_t FUnitID = MbDefaultUnitId;
  TModBusWordOrder FWordOrder = woBigEndian;
  bool FRaiseExceptionOnError = false;
  bool FLastOperationFailed = false;
  std::string FLastErrorMessage;
  uint8_t FLastModBusExceptionCode = 0;
  uint16_t FTransactionId = 0;
  TBooleanFunction FAbortCheck;
  // Retry pacing; a first wait of 0 turns it off.
  std::chrono::milliseconds FFirstRetryWait{0};
  std::chrono::milliseconds FMaxRetryWait{0};
  std::chrono::milliseconds FRetryBudget{0};
  // The wait before the next retry; kept across operations until a success.
  std::chrono::milliseconds FNextRetryWait{0};
};

}  // namespace corvanta
