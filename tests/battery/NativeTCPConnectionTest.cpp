/*
 * Exercises a TCP connection class over real loopback sockets, with a small Modbus server as the
 * usual peer. A typical test connects, sends the 12-byte read request, waits for data and then
 * reads the 13-byte answer; faults set on the server beforehand make it stall, drop the link or
 * reply with other bytes. Timing tests compare a steady clock with the time-outs and leave slack
 * for scheduling. Callbacks may run outside the test's own thread, so what they record is kept in
 * an atomic counter or under a mutex.
 */
#include "battery/NativeTCPConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "LoopbackPorts.h"
#include "ModbusTestServer.h"
#include "TestSupport.h"
#include "framework/IniFileSettingsStore.h"

namespace corvanta {
namespace {

using test::TModbusFault;
using test::TModbusTestServer;
using TClock = std::chrono::steady_clock;

// A read of two holding registers of unit 1, transaction 1.
TBytes ReadRequest() { return {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 2}; }
// Seven header bytes, the function code, a byte count of 4 and two registers of two bytes: 7 + 1 +
// 1 + 4 = 13.
constexpr int ReadAnswerSize = 13;

using test::Eventually;
using test::PatienceMs;

// Members are destroyed in reverse order, so the connection goes while the server it talks to
// still exists. The constructor connects nothing, which lets a test set faults, time-outs or
// another port first.
class NativeTCPConnectionTest : public ::testing::Test {
 protected:
  NativeTCPConnectionTest() {
    FConnection.SetAddress("127.0.0.1");
    FConnection.SetPort(FServer.Port());
    FConnection.SetOnDisconnected([this](TConnection&) { ++FDisconnections; });
  }

  TModbusTestServer FServer;
  TNativeTCPConnection FConnection;
  // A count instead of a flag, so that one loss reported twice shows up as 2.
  std::atomic<int> FDisconnections{0};
};

TEST(TCPAddressTest, AnOptionalPortFollowsTheHost) {
  // Input, expected host, expected port, with 502 as the default. A port counts if it is a plain
  // number from 1 to 65535; otherwise the whole text stays the host, as "host:65536" does. An IPv6
  // address needs brackets to carry a port: the 5 in a bare "fd00::5" belongs to the address.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"192.168.1.50", "192.168.1.50", 502},
      {"192.168.1.50:1502", "192.168.1.50", 1502},
      {"inverter.local:8899", "inverter.local", 8899},
      {"[fd00::5]:1502", "fd00::5", 1502},
      {"[fd00::5]", "fd00::5", 502},
      {"fd00::5", "fd00::5", 502},
      {"host:", "host:", 502},
      {"host:0", "host:0", 502},
      {"host:65536", "host:65536", 502},
      {"host:-1", "host:-1", 502},
      {"host:12ab", "host:12ab", 502},
      {"", "", 502},
  };
  for (const auto& [text, host, port] : cases) {
    const TTCPAddress address = ParseTCPAddress(text, 502);
    EXPECT_EQ(address.Host, host) << text;
    EXPECT_EQ(address.Port, port) << text;
  }
}

TEST(TCPConnectionTest, DetailsAndSettings) {
  TNativeTCPConnection connection;
  connection.SetAddress("192.168.1.50");
  connection.SetPort(502);
  EXPECT_EQ(connection.ConnectionDetailsStr(), "192.168.1.50:502");
  connection.SetAddress("fd00::5");
  // The brackets keep the last group of an IPv6 address apart from the port, and match what
  // ParseTCPAddress accepts.
  EXPECT_EQ(connection.ConnectionDetailsStr(), "[fd00::5]:502");

  TIniFileSettingsStore store;
  connection.WriteSettings(store, "Inverter");
  EXPECT_EQ(store.GetString("InverterAddress", ""), "fd00::5");
  EXPECT_EQ(store.GetInteger("InverterPort", 0), 502);
  TNativeTCPConnection loaded;
  // A stored port of 0 counts as not set: loading takes the address from the store but keeps the
  // 1502 given here.
  loaded.SetPort(1502);
  store.SetInteger("InverterPort", 0);
  loaded.LoadSettings(store, "Inverter");
  EXPECT_EQ(loaded.Address(), "fd00::5");
  EXPECT_EQ(loaded.Port(), 1502);
}

TEST_F(NativeTCPConnectionTest, ANeverConnectedConnectionFailsQuietly) {
  TBytes bytes = ReadRequest();
  std::string line;
  EXPECT_FALSE(FConnection.Connected());
  EXPECT_EQ(FConnection.ReadData(bytes, 4), 0);
  // A failed send returns -1, while a read without a link returns 0, so callers must test the two
  // results differently.
  EXPECT_EQ(FConnection.SendData(bytes), -1);
  EXPECT_EQ(FConnection.BytesAvailable(), 0);
  EXPECT_FALSE(FConnection.DataAvailable());
  EXPECT_FALSE(FConnection.Write("x"));
  EXPECT_FALSE(FConnection.Readln(line));
  EXPECT_FALSE(FConnection.WaitForDataAvailable(0));
  // The callback reports the loss of an established link, so failed calls without one leave the
  // count at 0.
  EXPECT_EQ(FDisconnections, 0);
  EXPECT_TRUE(FServer.Requests().empty());
}

TEST_F(NativeTCPConnectionTest, SendsAndReadsExactCounts) {
  ASSERT_TRUE(FConnection.Connect());
  EXPECT_EQ(FConnection.PeerIP(), "127.0.0.1");
  TBytes request = ReadRequest();
  ASSERT_EQ(FConnection.SendData(request), 12);
  ASSERT_TRUE(FConnection.WaitForDataAvailable(PatienceMs));
  TBytes header;
  TBytes payload;
  // Reading 7 and then 6 bytes shows that a read takes no more than it was asked for and leaves
  // the rest for the next one. The length field in the header is 7 because it counts the unit byte
  // and the 6 payload bytes.
  ASSERT_EQ(FConnection.ReadData(header, 7), 7);
  ASSERT_EQ(FConnection.ReadData(payload, 6), 6);
  EXPECT_EQ(header, (TBytes{0, 1, 0, 0, 0, 7, 1}));
  EXPECT_EQ(payload, (TBytes{3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(FConnection.BytesAvailable(), 0);
}

// The server hands its Modbus decoder only whole frames, whatever TCP makes
// of the request on the way.
TEST_F(NativeTCPConnectionTest, ARequestSentInPiecesIsAnswered) {
  ASSERT_TRUE(FConnection.Connect());
  const TBytes request = ReadRequest();
  // Five bytes end in the middle of the two-byte length field, so the server cannot yet know how
  // long the frame is.
  TBytes first(request.begin(), request.begin() + 5);
  TBytes rest(request.begin() + 5, request.end());
  ASSERT_EQ(FConnection.SendData(first), 5);
  // The silence proves that the fragment alone brings no answer, and the pause keeps the two
  // pieces from travelling together.
  ASSERT_FALSE(FConnection.WaitForDataAvailable(200));
  ASSERT_EQ(FConnection.SendData(rest), 7);
  TBytes answer;
  ASSERT_TRUE(FConnection.WaitForDataAvailable(PatienceMs));
  EXPECT_EQ(FConnection.ReadData(answer, ReadAnswerSize), ReadAnswerSize);
}

TEST_F(NativeTCPConnectionTest, WaitingForDataWithoutAnyTakesTheWholeTimeOut) {
  ASSERT_TRUE(FConnection.Connect());
  const auto start = TClock::now();
  EXPECT_FALSE(FConnection.WaitForDataAvailable(1000));
  // The 50 ms of slack allows for timer granularity; a wait that returned at once would still fail
  // here.
  EXPECT_GE(TClock::now() - start, std::chrono::milliseconds(950));
  TBytes request = ReadRequest();
  FConnection.SendData(request);
  // A wait that timed out must leave the link usable for the next exchange.
  EXPECT_TRUE(FConnection.WaitForDataAvailable(PatienceMs));
}

TEST_F(NativeTCPConnectionTest, AReadReturnsWhatCameWithinTheReadTimeOut) {
  // The server sends 4 of the 13 answer bytes and then holds the rest back, with the link still
  // open.
  FServer.SetFaults({{.Fault = TModbusFault::StallMidAnswer, .Parts = {4}}});
  FConnection.SetReadTimeout(300);
  ASSERT_TRUE(FConnection.Connect());
  TBytes request = ReadRequest();
  FConnection.SendData(request);
  ASSERT_TRUE(FConnection.WaitForDataAvailable(PatienceMs));
  TBytes answer;
  const auto start = TClock::now();
  // Running out of time is not an error: the read returns the 4 bytes that came, and the buffer is
  // sized to them, not to the 13 requested.
  EXPECT_EQ(FConnection.ReadData(answer, ReadAnswerSize), 4);
  EXPECT_EQ(answer.size(), 4u);
  EXPECT_GE(TClock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(NativeTCPConnectionTest, APeersCloseIsNoticedAndReportedOnce) {
  FServer.SetFaults({{.Fault = TModbusFault::Drop}});
  ASSERT_TRUE(FConnection.Connect());
  TBytes request = ReadRequest();
  ASSERT_EQ(FConnection.SendData(request), 12);
  // The loss is noticed through Connected() itself, so it is polled until the peer's close has
  // arrived. Calling it again afterwards must not raise the callback a second time.
  EXPECT_TRUE(Eventually([this] { return !FConnection.Connected(); }));
  EXPECT_EQ(FDisconnections, 1);
  EXPECT_FALSE(FConnection.Connected());
  EXPECT_EQ(FDisconnections, 1);
  EXPECT_EQ(FConnection.ReadData(request, 1), 0);

  // A new connect opens a fresh link.
  FServer.SetFaults({});
  ASSERT_TRUE(FConnection.Connect());
  // The buffer was handed to ReadData above, so the request is built afresh.
  request = ReadRequest();
  EXPECT_EQ(FConnection.SendData(request), 12);
  EXPECT_TRUE(FConnection.WaitForDataAvailable(PatienceMs));
}

TEST_F(NativeTCPConnectionTest, ConnectingWhereNobodyAnswersFailsWithinTheTimeOut) {
  test::TUnansweredListener listener;
  FConnection.SetPort(listener.Port());
  test::TLogCapture log;
  const auto start = TClock::now();
  EXPECT_FALSE(FConnection.Connect());
  const auto elapsed = TClock::now() - start;
  // The lower bound tells a real time-out from an immediate refusal; the upper one shows that the
  // attempt does not hang on for the system's own, longer limit.
  EXPECT_GE(elapsed, std::chrono::milliseconds(DefaultConnectionTimeout - 100));
  EXPECT_LT(elapsed, std::chrono::milliseconds(DefaultConnectionTimeout + 3000));
  EXPECT_FALSE(FConnection.Connected());
  EXPECT_EQ(
      log.LinesContaining("Attempting Connection to: 127.0.0.1:" + std::to_string(listener.Port()))
          .size(),
      1u);
  EXPECT_EQ(FDisconnections, 0);
}

TEST_F(NativeTCPConnectionTest, ARefusedConnectionFailsAtOnce) {
  FConnection.SetPort(test::UnusedLoopbackPort());
  const auto start = TClock::now();
  EXPECT_FALSE(FConnection.Connect());
  // A refusal is an answer, so the attempt must end before the time-out has run out.
  EXPECT_LT(TClock::now() - start, std::chrono::milliseconds(DefaultConnectionTimeout));
  EXPECT_FALSE(FConnection.Connected());
}

// The connection takes ownership of a socket that is already connected. It gets no address, port
// or Connect() call and must work straight away.
TEST_F(NativeTCPConnectionTest, AnAdoptedSocketIsUsedAsItIs) {
  auto socket = std::make_unique<TPlatformSocket>();
  ASSERT_TRUE(socket->Connect("127.0.0.1", FServer.Port(), DefaultConnectionTimeout));
  TNativeTCPConnection adopted(std::move(socket));
  EXPECT_TRUE(adopted.Connected());
  TBytes request = ReadRequest();
  EXPECT_EQ(adopted.SendData(request), 12);
  EXPECT_TRUE(adopted.WaitForDataAvailable(PatienceMs));
}

TEST_F(NativeTCPConnectionTest, TheAutomaticModeConnectsAndReconnects) {
  FConnection.SetConnectionRetryPeriod(1);
  // An idle limit keeps the timer running while the link is up; it is far
  // longer than the test.
  FConnection.SetActivityTimeout(600);
  FConnection.SetEnabled(true);
  ASSERT_TRUE(FConnection.Connected());

  // The fault applies to one request, so the link made after the drop gets a normal answer.
  FServer.SetFaults({{.Fault = TModbusFault::Drop, .Times = 1}});
  TBytes request = ReadRequest();
  FConnection.SendData(request);
  // The timer notices the loss and connects again by itself.
  EXPECT_TRUE(Eventually([this] { return FDisconnections == 1; }));
  // The disconnection is awaited first, because Connected() could still be true for the old link.
  EXPECT_TRUE(Eventually([this] { return FConnection.Connected(); }));
  request = ReadRequest();
  ASSERT_EQ(FConnection.SendData(request), 12);
  ASSERT_TRUE(FConnection.WaitForDataAvailable(PatienceMs));
  // The answered request came over the server's second connection, which proves a reconnect and
  // not a surviving link.
  EXPECT_EQ(FServer.Requests().back().Connection, 2);

  FConnection.SetEnabled(false);
  EXPECT_FALSE(FConnection.Connected());
  // Disabling closes the link and raises the callback too, which adds one to the earlier drop.
  EXPECT_EQ(FDisconnections, 2);
}

TEST_F(NativeTCPConnectionTest, TextIsWrittenAndReadLineByLine) {
  FServer.SetFaults({{.Fault = TModbusFault::Reply, .Bytes = "66697273740D0A7365636F6E640D0A"}});
  ASSERT_TRUE(FConnection.Connect());
  const TBytes request = ReadRequest();
  // The server still needs a complete Modbus frame before it replies. Building the string from a
  // range keeps the zero bytes, which a C string would end at.
  ASSERT_TRUE(FConnection.Write(std::string(request.begin(), request.end())));
  std::string line;
  ASSERT_TRUE(FConnection.ReadlnWithTimeout(line));
  EXPECT_EQ(line, "first");
  ASSERT_TRUE(FConnection.ReadlnWithTimeout(line));
  EXPECT_EQ(line, "second");
  // Both lines came from one answer, so the text after the first line break was kept for the
  // second call.
  EXPECT_EQ(FServer.Requests().size(), 1u);
}

TEST_F(NativeTCPConnectionTest, ANonBlockingSendKeepsAWholeSendAndTakesAPartOffTheFront) {
  ASSERT_TRUE(FConnection.Connect());
  FConnection.SetBlockingMode(false);
  EXPECT_FALSE(FConnection.GetBlockingMode());
  TBytes request = ReadRequest();
  EXPECT_EQ(FConnection.SendData(request), 12);
  // After a complete send the buffer is left as it was, so the return value, not an empty buffer,
  // tells the caller that everything went out.
  EXPECT_EQ(request, ReadRequest());
  EXPECT_TRUE(FConnection.WaitForDataAvailable(PatienceMs));

  // A peer that reads nothing: far more than the system buffers goes out in part.
  test::TIdleListener idle;
  TNativeTCPConnection connection;
  connection.SetAddress("127.0.0.1");
  connection.SetPort(idle.Port());
  ASSERT_TRUE(connection.Connect());
  connection.SetBlockingMode(false);
  constexpr size_t Size = 64 << 20;
  TBytes bytes(Size);
  // The period of 251 does not divide the usual power-of-two block sizes, so a cut in the wrong
  // place shows: 4096 bytes too many would shift the values by 80.
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  const int sent = connection.SendData(bytes);
  ASSERT_GT(sent, 0);
  ASSERT_LT(static_cast<size_t>(sent), Size);
  // After a partial send the bytes that went out are removed from the front, and the caller can
  // pass the same buffer again. If 1000 were sent, the first byte left would be 1000 % 251 = 247.
  ASSERT_EQ(bytes.size(), Size - static_cast<size_t>(sent));
  EXPECT_EQ(bytes.front(), static_cast<uint8_t>(static_cast<size_t>(sent) % 251));
  EXPECT_EQ(bytes.back(), static_cast<uint8_t>((Size - 1) % 251));
}

TEST_F(NativeTCPConnectionTest, TheLineReaderRaisesEveryLine) {
  std::mutex linesLock;
  std::vector<std::string> lines;
  // Set before the connection is enabled, so that no line can arrive without a receiver. The lock
  // is needed because the test reads the list while the callback may be adding to it.
  FConnection.SetOnReadLine([&](TConnection&, const std::string& line) {
    std::lock_guard lock(linesLock);
    lines.push_back(line);
  });
  // "first\r\nsecond\r\n" as the answer to any request.
  FServer.SetFaults({{.Fault = TModbusFault::Reply, .Bytes = "66697273740D0A7365636F6E640D0A"}});
  FConnection.SetEnabled(true);
  TBytes request = ReadRequest();
  FConnection.SendData(request);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(linesLock);
    return lines.size() == 2;
  }));
  // The callback refers to locals of this test, while the connection belongs to the fixture and
  // outlives them, so it is switched off before they go.
  FConnection.SetEnabled(false);
  std::lock_guard lock(linesLock);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace corvanta
