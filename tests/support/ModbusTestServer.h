// A real Modbus TCP server for tests (tests/peers/modbus_server.py, on
// Debian's pymodbus) on a free port of 127.0.0.1. It serves holding and input
// registers of units 1 and 247, logs every request, and can be told to
// misbehave:
//
//   TModbusTestServer server({{.Unit = 247, .Address = 30014, .Value = 875}});
//   controller.SetAddress(server.Address());           // "127.0.0.1:<port>"
//   server.SetFaults({{.Fault = TModbusFault::Exception, .Address = 40038, .Value = 2}});
//   ... run the code under test ...
//   EXPECT_EQ(server.Writes().at(0).Values, (std::vector<uint16_t>{0, 4200}));
//
// Addresses are wire addresses. The server stops with this object, and by
// itself if the test process dies.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace corvanta::test {

enum class TModbusBank { Holding, Input };

// One register's value at start; every other register reads 0.
struct TModbusRegister {
  uint8_t Unit = 1;
  TModbusBank Bank = TModbusBank::Holding;
  uint16_t Address = 0;
  uint16_t Value = 0;
};

enum class TModbusFault {
  Exception,           // answer exception code Value instead of executing the request
  Delay,               // answer after Pause
  Drop,                // close the connection without an answer
  Silent,              // never answer
  WrongTransactionId,  // answer with the transaction id plus one
  WrongProtocolId,     // answer with protocol id 1
  WrongUnitId,         // answer with the unit id plus one
  FunctionCode,        // answer with function code Value
  ByteCount,           // answer a read with byte count Value
  Length,              // answer with MBAP length field Value
  Split,               // send the answer in parts of the sizes in Parts, Pause apart
  CloseMidAnswer,      // send the first Parts[0] bytes, then close
  StallMidAnswer,      // send the first Parts[0] bytes, then nothing more
  Reply,               // send Bytes (hexadecimal) as the answer
  Ignore,              // answer a write as done, but leave the registers as they were
};

// Applies to the requests matching every given filter, for the first Times
// of them (all when unset). The first rule that applies wins.
struct TModbusFaultRule {
  TModbusFault Fault = TModbusFault::Exception;
  std::optional<int> Function{};
  std::optional<int> Unit{};
  std::optional<int> Address{};
  std::optional<int> Times{};
  int Value = 0;
  std::chrono::milliseconds Pause{0};
  std::vector<int> Parts{};
  std::string Bytes{};
};

// A request as the server decoded it.
struct TModbusRequest {
  // Counted from 1 per accepted connection: a retry on a fresh connection
  // shows as a new number.
  int Connection = 0;
  int TransactionId = 0;
  int Unit = 0;
  int Function = 0;
  int Address = 0;
  int Count = 0;
  // The written values of functions 6 and 16.
  std::vector<uint16_t> Values;
  // The request's bytes in upper-case hexadecimal.
  std::string Raw;
};

// The requests in a log written by modbus_server.py (--log), oldest first;
// a line still being written is left out.
std::vector<TModbusRequest> ReadModbusRequestLog(const std::string& path);
// The requests of functions 6 and 16.
std::vector<TModbusRequest> ModbusWrites(std::vector<TModbusRequest> requests);
// How many connections `requests` came over: the clients the server has
// heard from (a client that reconnects counts again).
size_t ModbusConnections(const std::vector<TModbusRequest>& requests);

class TModbusTestServer {
 public:
  // Starts the server and waits for it to listen; throws std::runtime_error
  // when it does not come up.
  explicit TModbusTestServer(const std::vector<TModbusRegister>& registers = {});
  TModbusTestServer(const TModbusTestServer&) = delete;
  TModbusTestServer& operator=(const TModbusTestServer&) = delete;

  int Port() const { return FPort; }
  // "127.0.0.1:<port>", a controller's Address.
  std::string Address() const;

  // Replaces the fault rules; they are in force when this returns.
  void SetFaults(const std::vector<TModbusFaultRule>& rules);

  // Stops the server, dropping its connections: the inverter stops
  // answering, and connecting is refused until Restart. Nothing but
  // Restart, Requests and Writes may be called meanwhile.
  void Stop();
  // Stops the server, dropping its connections, and starts a new one on the
  // same port with the registers given at construction and no faults, as a
  // device that restarts; the request log goes on. Throws std::runtime_error
  // when the new one does not come up.
  void Restart();

  // Writes holding register `address` of `unit` as another client would
  // (the request is logged like any other).
  void WriteRegister(uint8_t unit, uint16_t address, uint16_t value);

  // Every request received so far, oldest first; a request is logged
  // before it is answered.
  std::vector<TModbusRequest> Requests() const;
  // The requests of functions 6 and 16.
  std::vector<TModbusRequest> Writes() const;

 private:
  // Starts the server process on `port` (0: a free one); returns its port.
  int Launch(int port);
  // The server's next line on its standard output: the ready line, then one
  // answer per command.
  std::string NextLine();

  TTempDirectory FFolder;
  // Its standard input takes the commands; closing it stops the server.
  std::unique_ptr<TChildProcess> FServer;
  int FPort = 0;
  // Each process gets a standard output file of its own.
  int FLaunches = 0;
};

}  // namespace corvanta::test
