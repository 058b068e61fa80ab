// The simulated home of tests/peers/simulated_home.py: an inverter (a
// pymodbus server with the Sigenergy or Sungrow registers, whose battery
// follows the commands written to it) and the Amber, LocalVolts and Solcast
// services on one local HTTPS server, with prices and forecasts made around
// the current time.
//
//   TSimulatedHome home({.Inverter = TInverterKind::Sungrow, .CurrentPrice = 150});
//   ... corvantad with home.ServiceEnvironment() and Address home.InverterAddress() ...
//   EXPECT_EQ(home.InverterWrites().at(0).Address, 31221);
//
// It stops with this object, and by itself if the test process dies.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HttpsTestServer.h"
#include "ModbusTestServer.h"
#include "TestSupport.h"

namespace corvanta::test {

enum class TInverterKind { Sigenergy, Sungrow };

// A price spike as scripts/demo starts with: Price c/kWh for the intervals
// from OffsetSeconds after the start for LengthSeconds, a plain price around it.
struct TPriceSpike {
  int OffsetSeconds = 60;
  int LengthSeconds = 300;
  int Price = 300;
};

struct TSimulatedHomeOptions {
  TInverterKind Inverter = TInverterKind::Sigenergy;
  double StateOfCharge = 80;
  // Length of the price intervals; tests shorten it to get a fresh final
  // price every few seconds.
  int PriceIntervalSeconds = 300;
  bool CurrentPriceIsEstimate = false;
  // The current interval's sell price in c/kWh; unset: the day's curve.
  std::optional<double> CurrentPrice{};
  std::optional<TPriceSpike> Spike{};
};

class TSimulatedHome {
 public:
  // Starts the home and waits until both servers listen; std::runtime_error
  // when it does not come up.
  explicit TSimulatedHome(const TSimulatedHomeOptions& options = {});
  TSimulatedHome(const TSimulatedHome&) = delete;
  TSimulatedHome& operator=(const TSimulatedHome&) = delete;

  // "127.0.0.1:<port>", the controller's Address.
  const std::string& InverterAddress() const { return FInverterAddress; }
  // "https://127.0.0.1:<port>", the host of all three services.
  const std::string& BaseURL() const { return FBaseURL; }
  // The test CA that signed the server's certificate.
  const std::string& CAFile() const { return FCAFile; }
  // "NAME=value" entries that point the services at this home and trust
  // its CA (certificates are still checked).
  std::vector<std::string> ServiceEnvironment() const;

  // Each takes effect before it returns.
  void SetCurrentPriceIsEstimate(bool estimate);
  void SetCurrentPrice(std::optional<double> centsPerKWh);
  // Offline: the inverter stops listening and drops its connections, so
  // connecting is refused; online: it listens again on the same port.
  void SetInverterOnline(bool online);
  // Every Modbus request is answered only after `delay`.
  void SetInverterAnswerDelay(std::chrono::milliseconds delay);
  // Every write to wire address `address` is refused with exception code 3
  // (illegal data value), as an inverter refuses a value it will not take.
  void RefuseInverterWrites(int address);

  // Every Modbus request so far, oldest first; and only the writes.
  std::vector<TModbusRequest> InverterRequests() const;
  std::vector<TModbusRequest> InverterWrites() const;
  // Every request to the web services so far, oldest first.
  std::vector<TRecordedRequest> ServiceRequests() const;
  // How many price answers (Amber or LocalVolts) were served so far with
  // the current price final (or as an estimate).
  int PriceAnswers(bool final) const;
  // Each answer `source` ("Amber", "LocalVolts", "Solcast") served so far
  // that differed from the one before, byte for byte, oldest first.
  std::vector<std::string> ServedAnswers(const std::string& source) const;

 private:
  void Command(const std::string& json);

  TTempDirectory FFolder;
  std::unique_ptr<TChildProcess> FProcess;
  std::string FInverterAddress;
  std::string FBaseURL;
  std::string FCAFile;
};

}  // namespace corvanta::test
