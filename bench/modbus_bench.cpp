// Modbus TCP speed.
//
// ReadHoldingRegister/*: the round trip of one holding-register read on
// loopback against a libmodbus server running on a thread of this program,
// by our client and, on the same server in the same run, by libmodbus's own
// client (libmodbus is a benchmark-only dependency). Compare the medians.
//
// ControllerCycle/*: one worker cycle's readings of a controller (five
// requests for Sigenergy, six for Sungrow) against the pymodbus test server.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ModbusTestServer.h"
#include "battery/ModbusClient.h"
#include "battery/NativeTCPConnection.h"
#include "battery/SigenergyBatteryController.h"
#include "battery/SungrowBatteryController.h"

namespace corvanta {
namespace {

constexpr int Repetitions = 10;

// A libmodbus server on a free port of 127.0.0.1, serving one client
// connection after another on its own thread until it is destroyed.
class TLibModbusServer {
 public:
  TLibModbusServer() {
    FContext = modbus_new_tcp("127.0.0.1", 0);
    FMapping = modbus_mapping_new(0, 0, 100, 0);
    FListener = FContext && FMapping ? modbus_tcp_listen(FContext, 1) : -1;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (FListener < 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("Cannot start the libmodbus server");
    }
    FPort = ntohs(address.sin_port);
    FMapping->tab_registers[0] = 1234;
    FThread = std::thread([this] { Serve(); });
  }

  ~TLibModbusServer() {
    // Wakes the accept, which then fails and ends the thread.
    ::shutdown(FListener, SHUT_RDWR);
    FThread.join();
    ::close(FListener);
    modbus_mapping_free(FMapping);
    modbus_free(FContext);
  }

  int Port() const { return FPort; }

 private:
  void Serve() {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
      int listener = FListener;
      if (modbus_tcp_accept(FContext, &listener) < 0) return;
      for (;;) {
        const int received = modbus_receive(FContext, query);
        if (received == -1) break;
        if (received > 0) modbus_reply(FContext, query, received, FMapping);
      }
      modbus_close(FContext);
    }
  }

  modbus_t* FContext = nullptr;
  modbus_mapping_t* FMapping = nullptr;
  int FListener = -1;
  int FPort = 0;
  std::thread FThread;
};

TLibModbusServer& LibModbusServer() {
  static TLibModbusServer server;
  return server;
}

void ReadHoldingRegisterCorvanta(benchmark::State& state) {
  TNativeTCPConnection connection;
  connection.SetAddress("127.0.0.1");
  connection.SetPort(LibModbusServer().Port());
  TModBusClient client(connection);
  client.SetRaiseExceptionOnError(true);
  uint16_t value = 0;
  for (auto _ : state) {
    client.ReadHoldingRegister(0, value);
    benchmark::DoNotOptimize(value);
  }
  if (value != 1234) state.SkipWithError("Wrong register value");
}
BENCHMARK(ReadHoldingRegisterCorvanta)
    ->Name("ReadHoldingRegister/Corvanta")
    ->Repetitions(Repetitions)
    ->ReportAggregatesOnly(true);

void ReadHoldingRegisterLibModbus(benchmark::State& state) {
  modbus_t* context = modbus_new_tcp("127.0.0.1", LibModbusServer().Port());
  if (context == nullptr || modbus_connect(context) != 0) {
    state.SkipWithError("Cannot connect with libmodbus");
    if (context != nullptr) modbus_free(context);
    return;
  }
  uint16_t value = 0;
  for (auto _ : state) {
    if (modbus_read_registers(context, 0, 1, &value) != 1) {
      state.SkipWithError("libmodbus read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  modbus_close(context);
  modbus_free(context);
}
BENCHMARK(ReadHoldingRegisterLibModbus)
    ->Name("ReadHoldingRegister/libmodbus")
    ->Repetitions(Repetitions)
    ->ReportAggregatesOnly(true);

// Runs a controller's cycle on the benchmark's thread instead of its worker.
template <class TController>
class TCycleRunner : public TController {
 public:
  ~TCycleRunner() override { this->StopWorker(); }
  void Initialise() { this->InternalInitialise(); }
  void ReadCycle() { this->InternalReadData(); }
};

template <class TController>
void ControllerCycle(benchmark::State& state) {
  test::TModbusTestServer server;
  TCycleRunner<TController> controller;
  controller.SetAddress(server.Address());
  controller.SetSlaveAddress(1);
  try {
    controller.Initialise();
    for (auto _ : state) controller.ReadCycle();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(ControllerCycle<TSigenergyBatteryController>)
    ->Name("ControllerCycle/Sigenergy")
    ->Repetitions(Repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(ControllerCycle<TSungrowBatteryController>)
    ->Name("ControllerCycle/Sungrow")
    ->Repetitions(Repetitions)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvanta

BENCHMARK_MAIN();
