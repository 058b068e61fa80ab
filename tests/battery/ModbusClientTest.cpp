/*
 * Drives a Modbus TCP client against a scripted loopback server and checks both what the caller
 * gets and what went over the wire. In most tests the server starts with known register values,
 * the test may install fault rules, the client sends a request, and the server's request log then
 * shows function, raw frame and connection. A rule with no count keeps applying until it is
 * replaced, so a test that wants a good answer next gives it a count of one. The last test
 * replaces the socket with a device in memory.
 */
#include "battery/ModbusClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "LoopbackPorts.h"
#include "ModbusTestServer.h"
#include "battery/NativeTCPConnection.h"

namespace corvanta {
namespace {

using test::TModbusBank;
using test::TModbusFault;
using test::TModbusFaultRule;
using test::TModbusTestServer;

// Text registers: 'H', 'é' (Latin-1 E9), '!', then a zero ending it.
const std::vector<test::TModbusRegister> ClientRegisters = {
    {.Unit = 247, .Address = 30083, .Value = 1},
    {.Unit = 247, .Address = 30084, .Value = 2},
    {.Unit = 247, .Bank = TModbusBank::Input, .Address = 10, .Value = 0x48E9},
    {.Unit = 247, .Bank = TModbusBank::Input, .Address = 11, .Value = 0x2100},
    {.Unit = 247, .Bank = TModbusBank::Input, .Address = 12, .Value = 0x4142},
};

class ModbusClientTest : public ::testing::Test {
 protected:
  // A client on a new connection to the server: unit 247, raising, one try.
  std::unique_ptr<TModBusClient> NewClient(int port = 0) const {
    auto connection = std::make_unique<TNativeTCPConnection>();
    connection->SetAddress("127.0.0.1");
    // Port 0 stands for the fixture's own server; the connection tests pass another port to miss
    // it.
    connection->SetPort(port != 0 ? port : FServer.Port());
    auto client = std::make_unique<TModBusClient>(std::move(connection));
    client->SetUnitID(247);
    client->SetRaiseExceptionOnError(true);
    return client;
  }

  // Must stay declared before the client: members are initialised in order, and building the
  // client asks this server for its port. Destruction runs the other way, so the client goes
  // first.
  TModbusTestServer FServer{ClientRegisters};
  std::unique_ptr<TModBusClient> FClient = NewClient();
};

TEST_F(ModbusClientTest, TheFirstRequestOfAClientIsExactlyTheDocumentedRead) {
  std::vector<uint16_t> data;
  ASSERT_TRUE(FClient->ReadHoldingRegisters(30083, 2, data));
  EXPECT_EQ(data, (std::vector<uint16_t>{1, 2}));
  ASSERT_EQ(FServer.Requests().size(), 1u);
  // Transaction 1, protocol 0, length 6, unit F7 (247), function 03, address 7583 (30083), count
  // 2. The length counts the bytes after itself, from the unit on.
  EXPECT_EQ(FServer.Requests()[0].Raw, "000100000006F70375830002");
  EXPECT_FALSE(FClient->LastOperationFailed());
}

TEST_F(ModbusClientTest, TheBaseRegisterIsSubtractedFromTheRegisterNumber) {
  FClient->SetBaseRegister(1);
  std::vector<uint16_t> data;
  ASSERT_TRUE(FClient->ReadHoldingRegisters(30084, 2, data));
  EXPECT_EQ(data, (std::vector<uint16_t>{1, 2}));
  // The wire carries 30084 - 1 = 30083, which is why the values are those stored at 30083.
  EXPECT_EQ(FServer.Requests().at(0).Address, 30083);
}

TEST_F(ModbusClientTest, DWordsFollowTheWordOrder) {
  uint32_t value = 0;
  ASSERT_TRUE(FClient->ReadHoldingDWord(30083, value));
  // The registers hold 1 and 2. With the high word first that is 1 * 65536 + 2; with the low word
  // first, as below, it is 2 * 65536 + 1.
  EXPECT_EQ(value, 0x00010002u);
  FClient->SetWordOrder(woLittleEndian);
  ASSERT_TRUE(FClient->ReadHoldingDWord(30083, value));
  EXPECT_EQ(value, 0x00020001u);

  FClient->SetWordOrder(woBigEndian);
  ASSERT_TRUE(FClient->WriteDWord(40038, 5000));
  FClient->SetWordOrder(woLittleEndian);
  ASSERT_TRUE(FClient->WriteDWord(40038, 5000));
  const auto writes = FServer.Writes();
  ASSERT_EQ(writes.size(), 2u);
  // 5000 fits in 16 bits, so the high word is 0 and its position shows the word order used.
  EXPECT_EQ(writes[0].Values, (std::vector<uint16_t>{0, 5000}));
  // The transaction number is 3 because the two reads above used 1 and 2 on the same client. The
  // length 000B is 11: unit, function, two address bytes, two count bytes, the byte count and four
  // data bytes.
  EXPECT_EQ(writes[1].Values, (std::vector<uint16_t>{5000, 0}));
  // Function 16, two registers, byte count 4: 13 + 4 bytes in all.
  EXPECT_EQ(writes[0].Raw, "00030000000BF7109C6600020400001388");
}

TEST_F(ModbusClientTest, OneWordIsWrittenWithFunctionSixAndMoreWithSixteen) {
  ASSERT_TRUE(FClient->WriteRegisters(40029, {1}));
  ASSERT_TRUE(FClient->WriteRegisters(40029, {1, 2}));
  const auto writes = FServer.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Raw, "000100000006F7069C5D0001");
  EXPECT_EQ(writes[1].Function, 16);
  EXPECT_EQ(writes[1].Raw, "00020000000BF7109C5D00020400010002");
}

TEST_F(ModbusClientTest, InputStringsEndAtTheFirstZeroByte) {
  std::string text;
  ASSERT_TRUE(FClient->ReadInputString(10, 3, text));
  // The client returns UTF-8, so the single byte E9 becomes C3 A9. The 'AB' stored in register 12
  // lies after the zero and must not show up.
  EXPECT_EQ(text, "H\xC3\xA9!");
  EXPECT_EQ(FServer.Requests().at(0).Function, 4);
}

TEST_F(ModbusClientTest, InvalidRequestsAlwaysRaiseAndSendNothing) {
  // Raising is switched off to show that the setting does not cover invalid arguments: these throw
  // regardless, while the failure is still recorded on the client.
  FClient->SetRaiseExceptionOnError(false);
  // One more than the 123 registers a single write may carry; reads have their own limit of 125.
  const std::vector<uint16_t> tooMany(124, 0);
  std::vector<uint16_t> data;
  std::string text;
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { FClient->ReadHoldingRegisters(0, 0, data); }, "Block count must be greater than zero"},
      {[&] { FClient->ReadInputRegisters(0, 126, data); },
       "Block count (126) exceeds maximum allowed (125)"},
      {[&] { FClient->ReadHoldingRegisters(65535, 2, data); },
       "Register range (address 65535 + 2 blocks) exceeds ModBus address space"},
      {[&] { FClient->WriteRegisters(0, {}); }, "RegisterData array cannot be empty"},
      {[&] { FClient->WriteRegisters(0, tooMany); },
       "Register count (124) exceeds maximum allowed (123)"},
      {[&] { FClient->WriteDWord(65535, 1); },
       "Register range (address 65535 + 2 registers) exceeds ModBus address space"},
      {[&] { FClient->ReadInputString(10, 0, text); }, "String length must be greater than zero"},
      {[&] {
         // The base register stays set on the shared client, so this case has to come last.
         // Earlier cases use register 0, which would lie below a base of 10.
         FClient->SetBaseRegister(10);
         FClient->WriteRegister(5, 1);
       },
       "Register number (5) cannot be less than BaseRegister (10)"},
  };
  for (const auto& [request, message] : cases) {
    try {
      request();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "No error for: " << message;
    } catch (const EModBusValidationError& e) {
      EXPECT_EQ(e.Message(), message);
      EXPECT_TRUE(FClient->LastOperationFailed());
      EXPECT_EQ(FClient->LastErrorMessage(), message);
    }
  }
  EXPECT_TRUE(FServer.Requests().empty());
}

TEST_F(ModbusClientTest, DeviceExceptionsRaiseTheirClassesWithTheCode) {
  struct TCase {
    int Code;
    std::string ClassName;
    std::string Message;
  };
  const TCase cases[] = {
      {1, "EModBusIllegalFunction", "Illegal function"},
      {2, "EModBusIllegalDataAddress", "Illegal data address"},
      {3, "EModBusIllegalDataValue", "Illegal data value"},
      {4, "EModBusSlaveDeviceFailure", "Slave device failure"},
      {5, "EModBusAcknowledge", "Acknowledge"},
      {6, "EModBusSlaveDeviceBusy", "Slave device busy"},
      {8, "EModBusMemoryParityError", "Memory parity error"},
      {10, "EModBusGatewayPathUnavailable", "Gateway path unavailable"},
      {11, "EModBusGatewayTargetNoResponse", "Gateway target device failed to respond"},
      {0x7A, "EModBusRequestException", "Unknown exception code: $7A"},
  };
  // The client makes one try here, so even code 6, which is retried when more tries are allowed,
  // reaches the caller at once. The last case uses a code without a class of its own: it arrives
  // as the base exception, with the code in hexadecimal in the message.
  for (const TCase& c : cases) {
    FServer.SetFaults({{.Fault = TModbusFault::Exception, .Value = c.Code}});
    std::vector<uint16_t> data;
    try {
      FClient->ReadHoldingRegisters(30083, 2, data);
      ADD_FAILURE() << "No exception for code " << c.Code;
    } catch (const EModBusRequestException& e) {
      // The catch is by reference to the base class, so the object keeps its derived type and its
      // class name can be compared.
      EXPECT_EQ(ExceptionClassName(e), c.ClassName);
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.ModBusExceptionCode(), c.Code);
      EXPECT_EQ(FClient->LastModBusExceptionCode(), c.Code);
    }
  }
}

TEST_F(ModbusClientTest, APermanentRefusalIsRaisedAtOnceAndABusyDeviceIsAskedAgain) {
  FClient->SetMaxTries(30);
  FServer.SetFaults({{.Fault = TModbusFault::Exception, .Value = 2}});
  std::vector<uint16_t> data;
  EXPECT_THROW(FClient->ReadHoldingRegisters(30083, 2, data), EModBusIllegalDataAddress);
  // One request although 30 tries were allowed: an illegal address is not retried.
  EXPECT_EQ(FServer.Requests().size(), 1u);

  // Refuses only the next request. The log then holds three entries: the permanent refusal, the
  // busy answer and the successful retry.
  FServer.SetFaults({{.Fault = TModbusFault::Exception, .Times = 1, .Value = 6}});
  ASSERT_TRUE(FClient->ReadHoldingRegisters(30083, 2, data));
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The retry does not reuse the connection on which the busy answer came.
  EXPECT_NE(requests[2].Connection, requests[1].Connection);
  // The code 6 from the failed try must not outlast the success that followed it.
  EXPECT_EQ(FClient->LastModBusExceptionCode(), 0);
}

// A refused write is a 2-byte answer, shorter than any good write answer: it
// must still come out as the device's own exception, at once.
TEST_F(ModbusClientTest, ARefusedWriteIsTheDevicesExceptionNotAShortAnswer) {
  // Many tries are allowed so that a refusal mistaken for a transient communication error would
  // show up as extra requests in the final count.
  FClient->SetMaxTries(30);
  FServer.SetFaults({{.Fault = TModbusFault::Exception, .Value = 2}});
  const std::pair<std::function<bool()>, int> writes[] = {
      {[&] { return FClient->WriteRegister(40029, 1); }, 6},
      {[&] { return FClient->WriteDWord(40038, 4200); }, 16},
  };
  for (const auto& [write, function] : writes) {
    try {
      write();
      ADD_FAILURE() << "Function " << function << " was not refused";
    } catch (const EModBusIllegalDataAddress& e) {
      EXPECT_EQ(e.Message(), "Illegal data address");
      EXPECT_EQ(e.ModBusExceptionCode(), 2);
    }
    // Confirms that both write paths were exercised, one register with function 6 and a double
    // word with 16.
    EXPECT_EQ(FServer.Requests().back().Function, function);
  }
  EXPECT_EQ(FServer.Requests().size(), 2u);
}

TEST_F(ModbusClientTest, MalformedAnswersAreCommunicationErrors) {
  struct TCase {
    TModbusFaultRule Rule;
    // The request answered: 3 reads two registers, 6 and 16 write.
    int Function;
    std::string Message;
  };
  // The raw replies are each wrong in one place. In the first, the byte count promises 4 bytes but
  // one follows; in the second, 83 is function 3 with the exception bit and the code is absent.
  // The write replies echo value 2 instead of 1, address 9C5E (40030) instead of 9C5D (40029), and
  // count 3 instead of 2.
  const TCase cases[] = {
      {{.Fault = TModbusFault::WrongTransactionId}, 3, "Transaction ID mismatch in response"},
      {{.Fault = TModbusFault::WrongProtocolId}, 3, "Invalid protocol ID in response"},
      {{.Fault = TModbusFault::WrongUnitId}, 3, "Unit ID mismatch in response"},
      {{.Fault = TModbusFault::FunctionCode, .Value = 4},
       3,
       "Function code mismatch in response: expected $03, received $04"},
      {{.Fault = TModbusFault::ByteCount, .Value = 6}, 3, "Unexpected byte count in response"},
      {{.Fault = TModbusFault::Length, .Value = 1}, 3, "Response payload too short"},
      {{.Fault = TModbusFault::Reply, .Bytes = "000100000004F7030400"},
       3,
       "Incomplete register data in response"},
      {{.Fault = TModbusFault::Reply, .Bytes = "000100000002F783"},
       3,
       "Malformed exception response"},
      {{.Fault = TModbusFault::Reply, .Bytes = "000100000006F7069C5D0002"},
       6,
       "Value mismatch in write response"},
      {{.Fault = TModbusFault::Reply, .Bytes = "000100000006F7069C5E0001"},
       6,
       "Register address mismatch in write response"},
      {{.Fault = TModbusFault::Reply, .Bytes = "000100000006F7109C660003"},
       16,
       "Register count mismatch in write response"},
      {{.Fault = TModbusFault::CloseMidAnswer, .Parts = {3}}, 3, "Failed to read expected data"},
  };
  for (const TCase& c : cases) {
    FServer.SetFaults({c.Rule});
    // A new client for each case starts again at transaction 1, the number written into the raw
    // replies. With a shared client the later ones would fail on the transaction ID before
    // reaching the check under test.
    auto client = NewClient();
    std::vector<uint16_t> data;
    try {
      if (c.Function == 6) {
        client->WriteRegister(40029, 1);
      } else if (c.Function == 16) {
        client->WriteDWord(40038, 4200);
      } else {
        client->ReadHoldingRegisters(30083, 2, data);
      }
      ADD_FAILURE() << "No error; expected: " << c.Message;
    } catch (const EModBusCommunicationError& e) {
      EXPECT_EQ(e.Message(), c.Message);
      // Stays 0 even for the cut-off exception reply, since no device code was received.
      EXPECT_EQ(client->LastModBusExceptionCode(), 0);
    }
  }
}

TEST_F(ModbusClientTest, ALengthFieldOfZeroIsARangeErrorThatIsNotRetried) {
  FClient->SetMaxTries(30);
  FServer.SetFaults({{.Fault = TModbusFault::Length, .Value = 0}});
  std::vector<uint16_t> data;
  // A length of 0 does not even cover the unit byte. It surfaces as a different exception class
  // from the length of 1 above, which is a communication error, and it ends the request despite
  // the 30 tries.
  EXPECT_THROW(FClient->ReadHoldingRegisters(30083, 2, data), EOverflow);
  EXPECT_TRUE(FClient->LastOperationFailed());
  EXPECT_EQ(FServer.Requests().size(), 1u);
}

TEST_F(ModbusClientTest, TransientFailuresAreRetriedOnAFreshConnection) {
  FClient->SetMaxTries(30);
  const TModbusFaultRule faults[] = {
      {.Fault = TModbusFault::WrongTransactionId, .Times = 1},
      {.Fault = TModbusFault::CloseMidAnswer, .Times = 1, .Parts = {9}},
      {.Fault = TModbusFault::Drop, .Times = 1},
  };
  for (const TModbusFaultRule& fault : faults) {
    FServer.SetFaults({fault});
    // The server's log grows across the loop, so each round is measured from here: the entry at
    // this index is the failed try and the one after it the retry.
    const size_t before = FServer.Requests().size();
    std::vector<uint16_t> data;
    ASSERT_TRUE(FClient->ReadHoldingRegisters(30083, 2, data));
    EXPECT_EQ(data, (std::vector<uint16_t>{1, 2}));
    const auto requests = FServer.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_NE(requests[before + 1].Connection, requests[before].Connection);
  }
}

TEST_F(ModbusClientTest, ARepeatedTransientFailureReachesTheCallerAfterMaxTries) {
  FClient->SetMaxTries(3);
  FServer.SetFaults({{.Fault = TModbusFault::Exception, .Value = 6}});
  std::vector<uint16_t> data;
  EXPECT_THROW(FClient->ReadHoldingRegisters(30083, 2, data), EModBusSlaveDeviceBusy);
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Connection numbers two apart over three requests mean exactly one new connection for each
  // retry.
  EXPECT_EQ(requests[0].Connection + 2, requests[2].Connection);
}

TEST_F(ModbusClientTest, AnAnswerSplitAcrossSeveralSendsIsReassembled) {
  // A good answer here has 13 bytes: 7 of header, function, byte count and 4 of data. The client
  // has to keep reading until it has them all, not take the first piece for the whole.
  FServer.SetFaults(
      {{.Fault = TModbusFault::Split, .Pause = std::chrono::milliseconds(50), .Parts = {1, 5, 3}}});
  std::vector<uint16_t> data;
  ASSERT_TRUE(FClient->ReadHoldingRegisters(30083, 2, data));
  EXPECT_EQ(data, (std::vector<uint16_t>{1, 2}));
}

TEST_F(ModbusClientTest, ASilentDeviceTimesOut) {
  FClient->SetTimeOut(300);
  FServer.SetFaults({{.Fault = TModbusFault::Silent}});
  std::vector<uint16_t> data;
  const auto start = std::chrono::steady_clock::now();
  try {
    FClient->ReadHoldingRegisters(30083, 2, data);
    ADD_FAILURE() << "No time-out";
  } catch (const EModBusTimeoutError& e) {
    EXPECT_EQ(e.Message(), "Timeout waiting for response");
  }
  // The bound is 50 ms below the time-out of 300 to allow for timer granularity. It shows that the
  // client waited and did not give up at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(ModbusClientTest, ASlowButTimelyAnswerIsAccepted) {
  // No time-out is set in this test, so the delay of 200 ms is measured against the client's
  // default.
  FServer.SetFaults({{.Fault = TModbusFault::Delay, .Pause = std::chrono::milliseconds(200)}});
  std::vector<uint16_t> data;
  EXPECT_TRUE(FClient->ReadHoldingRegisters(30083, 2, data));
}

TEST_F(ModbusClientTest, WithoutRaisingFailuresAreRecordedAndClearedByTheNextSuccess) {
  auto client = NewClient(test::UnusedLoopbackPort());
  client->SetRaiseExceptionOnError(false);
  std::vector<uint16_t> data;
  EXPECT_FALSE(client->ReadHoldingRegisters(30083, 2, data));
  EXPECT_TRUE(client->LastOperationFailed());
  EXPECT_EQ(client->LastErrorMessage(), "Failed to establish connection");

  // Points the same client at the live server, so the recorded failure is carried into the next
  // requests. The cast to a reference throws if the connection is of another type.
  dynamic_cast<TNativeTCPConnection&>(client->Connection()).SetPort(FServer.Port());
  // One refusal, so the read after it succeeds and can clear the flag, the message and the code.
  FServer.SetFaults({{.Fault = TModbusFault::Exception, .Times = 1, .Value = 3}});
  EXPECT_FALSE(client->ReadHoldingRegisters(30083, 2, data));
  EXPECT_EQ(client->LastErrorMessage(), "Illegal data value");
  EXPECT_EQ(client->LastModBusExceptionCode(), 3);

  EXPECT_TRUE(client->ReadHoldingRegisters(30083, 2, data));
  EXPECT_FALSE(client->LastOperationFailed());
  EXPECT_EQ(client->LastErrorMessage(), "");
  EXPECT_EQ(client->LastModBusExceptionCode(), 0);
}

TEST_F(ModbusClientTest, AnUnreachableDeviceFailsWithinTheConnectTimeOut) {
  test::TUnansweredListener listener;
  auto client = NewClient(listener.Port());
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint16_t> data;
  try {
    client->ReadHoldingRegisters(30083, 2, data);
    ADD_FAILURE() << "Connected to a listener that never answers";
  } catch (const EModBusConnectionError& e) {
    EXPECT_EQ(e.Message(), "Failed to establish connection");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the time-out ended the attempt, not an immediate refusal. The upper
  // one leaves 3 seconds for a slow machine and relies on the client making a single try.
  EXPECT_GE(elapsed, std::chrono::milliseconds(DefaultConnectionTimeout - 100));
  EXPECT_LT(elapsed, std::chrono::milliseconds(DefaultConnectionTimeout + 3000));
}

TEST_F(ModbusClientTest, RetriesStopOnceTheAbortCheckSaysSo) {
  FClient->SetMaxTries(30);
  int checks = 0;
  // False on the first call and true from the second. The first busy answer is therefore followed
  // by another try, and the second ends the request with 28 tries unused; the caller gets the
  // device's own error.
  FClient->SetAbortCheck([&checks] { return ++checks >= 2; });
  FServer.SetFaults({{.Fault = TModbusFault::Exception, .Value = 6}});
  std::vector<uint16_t> data;
  EXPECT_THROW(FClient->ReadHoldingRegisters(30083, 2, data), EModBusSlaveDeviceBusy);
  EXPECT_EQ(FServer.Requests().size(), 2u);
}

// A device in memory that answers every read with zeros, for exchanges too
// many to make over a socket in a test.
class TInMemoryDevice : public TConnection {
 public:
  TInMemoryDevice() : TConnection("TInMemoryDevice") {}
  // Stops the work while the overrides and members below still exist. Once the base destructor
  // runs, virtual calls no longer reach this class.
  ~TInMemoryDevice() override { StopBackgroundWork(); }

  // One entry per request, in the order sent.
  std::vector<uint16_t> TransactionIds;

  std::string ConnectionDetailsStr() const override { return "in memory"; }
  void LoadSettings(const TSettingsStore&, const std::string&) override {}
  void WriteSettings(TSettingsStore&, const std::string&) const override {}

 protected:
  bool InternalConnected() override { return FUp; }
  bool InternalConnect() override { return FUp = true; }
  void InternalDisconnect() override { FUp = false; }
  bool InternalWrite(const std::string&) override { return false; }
  int InternalBytesAvailable() override { return static_cast<int>(FAnswer.size()); }
  // Hands out at most the requested count and removes it from the front, so header and body can be
  // fetched in separate calls. For one register the answer has 11 bytes: reading 7 leaves 4 for
  // the next call.
  int InternalReadData(TBytes& bytes, int count) override {
    const auto taken = std::min(static_cast<size_t>(count), FAnswer.size());
    bytes.assign(FAnswer.begin(), FAnswer.begin() + static_cast<long>(taken));
    FAnswer.erase(FAnswer.begin(), FAnswer.begin() + static_cast<long>(taken));
    return static_cast<int>(taken);
  }
  int InternalSendData(const TBytes& request) override {
    // The high byte comes first, so FF FF gives 65535 and 00 00 gives 0.
    TransactionIds.push_back(static_cast<uint16_t>(request[0] << 8 | request[1]));
    // Expects a read request of at least 12 bytes, with the register count in the last two. Only
    // the low byte is used, which is enough because the client allows at most 125 registers, or
    // 250 bytes.
    const auto byteCount = static_cast<uint8_t>(2 * request[11]);
    // Echoes transaction, unit and function, which the client compares with its request. The
    // length is unit, function and byte count plus the data: 3 + 2 = 5 for one register. Assigning
    // also discards whatever was left of an earlier answer.
    FAnswer = {request[0], request[1], 0,        0, 0, static_cast<uint8_t>(3 + byteCount),
               request[6], request[7], byteCount};
    // Appends the register values as zeros after the 9 bytes set above.
    FAnswer.resize(FAnswer.size() + byteCount, 0);
    return static_cast<int>(request.size());
  }

 private:
  bool FUp = false;
  TBytes FAnswer;
};

TEST(ModbusTransactionIdTest, TheIdentifierWrapsFrom65535ToZero) {
  // The client only borrows the device, so the device is declared first and outlives it.
  TInMemoryDevice device;
  TModBusClient client(device);
  client.SetRaiseExceptionOnError(true);
  std::vector<uint16_t> data;
  // Request i carries (i + 1) modulo 65536, so index 65534 has 65535, index 65535 has 0 and the
  // count starts again. Asserting each read also shows that answers numbered 0 are accepted.
  for (int i = 0; i < 65538; ++i) ASSERT_TRUE(client.ReadHoldingRegisters(0, 1, data));
  const auto& ids = device.TransactionIds;
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[65534], 65535);
  EXPECT_EQ(ids[65535], 0);
  EXPECT_EQ(ids[65536], 1);
  EXPECT_FALSE(client.OwnsConnection());
}

}  // namespace
}  // namespace corvanta
