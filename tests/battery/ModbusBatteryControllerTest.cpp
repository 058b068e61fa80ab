#include "battery/ModbusBatteryController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <tuple>

#include "ModbusTestServer.h"
#include "TestSupport.h"
#include "battery/SigenergyBatteryController.h"
#include "battery/SungrowBatteryController.h"
#include "common/FormatSettings.h"
#include "framework/IniFileSettingsStore.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using test::TModbusBank;
using test::TModbusFault;
using test::TModbusRegister;
using test::TModbusRequest;
using test::TModbusTestServer;

using test::Eventually;

enum class TInverterKind { Sigenergy, Sungrow };

// A 32-bit value as two registers, high word first or low word first.
std::vector<TModbusRegister> DWord(uint8_t unit, TModbusBank bank, uint16_t address, int32_t value,
                                   bool highWordFirst) {
  const auto bits = static_cast<uint32_t>(value);
  const auto high = static_cast<uint16_t>(bits >> 16);
  const auto low = static_cast<uint16_t>(bits & 0xFFFF);
  return {{unit, bank, address, highWordFirst ? high : low},
          {unit, bank, static_cast<uint16_t>(address + 1), highWordFirst ? low : high}};
}

std::vector<TModbusRegister> Join(std::initializer_list<std::vector<TModbusRegister>> parts) {
  std::vector<TModbusRegister> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Plant values on unit 247; the PV and battery registers on unit 1 differ
// from those on 247, so a read from the wrong unit shows.
std::vector<TModbusRegister> SigenergyRegisters() {
  const auto H = TModbusBank::Holding;
  return Join({
      DWord(247, H, 30083, 3000, true),
      {{247, H, 30014, 875}},
      DWord(247, H, 30005, -1500, true),
      DWord(247, H, 30031, 2000, true),
      DWord(1, H, 31035, 3500, true),
      DWord(1, H, 30599, -500, true),
      DWord(247, H, 31035, 9999, true),
      DWord(247, H, 30599, 9999, true),
  });
}

// Wire addresses are the register numbers minus one.
std::vector<TModbusRegister> SungrowRegisters(int32_t nominalPowerTenthsKW = 50) {
  const auto I = TModbusBank::Input;
  return Join({
      {{1, I, 13038, 135}},
      DWord(1, I, 5000, nominalPowerTenthsKW, false),
      DWord(1, I, 5622, 450, false),
      {{1, I, 13022, 642}},
      DWord(1, I, 5600, -1000, false),
      DWord(1, I, 13033, 1200, false),
      DWord(1, I, 5016, 2500, false),
      DWord(1, I, 5213, -300, false),
      DWord(1, I, 13007, 1700, false),
  });
}

// Runs a controller's worker on unit `unit` of `server` and follows its events.
class TRunningController {
 public:
  TRunningController(TModbusBatteryController& controller, const TModbusTestServer& server,
                     int unit = 1)
      : FController(controller) {
    controller.SetAddress(server.Address());
    controller.SetSlaveAddress(unit);
    controller.SetOnReadData([counts = FCounts](TBaseClass&) { ++counts->Readings; });
    controller.SetOnCurrentCommandUpdated([counts = FCounts](TBaseClass&) { ++counts->Commands; });
  }
  ~TRunningController() { FController.SetEnabled(false); }

  int Readings() const { return FCounts->Readings; }
  void StartAndWaitForAReading() {
    FController.SetEnabled(true);
    ASSERT_TRUE(Eventually([this] { return Readings() >= 1; })) << FController.LastError();
  }
  void Apply(const TBatteryCommand& command) {
    const int before = FCounts->Commands;
    FController.SetNewCommand(command);
    ASSERT_TRUE(Eventually([&] { return FCounts->Commands > before; })) << FController.LastError();
  }
  void WaitForStatus(TBatteryControllerStatus status) {
    ASSERT_TRUE(Eventually([&] { return FController.Status() == status; }))
        << FController.StatusWithErrorMessage();
  }

 private:
  // Shared with the handlers: a stop request waits only so long, so a worker
  // in a slow exchange may still raise an event after this object is gone.
  struct TCounts {
    std::atomic<int> Readings{0};
    std::atomic<int> Commands{0};
  };
  TModbusBatteryController& FController;
  const std::shared_ptr<TCounts> FCounts = std::make_shared<TCounts>();
};

struct TWrite {
  int Function;
  int Unit;
  int Address;
  std::vector<uint16_t> Values;
  bool operator==(const TWrite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TWrite& write) {
  out << "{fc " << write.Function << ", unit " << write.Unit << ", " << write.Address << " :=";
  for (uint16_t value : write.Values) out << " " << value;
  return out << "}";
}

std::vector<TWrite> WritesFrom(const std::vector<TModbusRequest>& writes, size_t first = 0) {
  std::vector<TWrite> result;
  for (size_t i = first; i < writes.size(); ++i) {
    result.push_back({writes[i].Function, writes[i].Unit, writes[i].Address, writes[i].Values});
  }
  return result;
}

class ModbusBatteryControllerTest : public ::testing::Test {
 protected:
  ModbusBatteryControllerTest() { SetFormatSettings(TFormatSettings::Invariant()); }
  ~ModbusBatteryControllerTest() override { SetFormatSettings(FSavedFormat); }

  const TFormatSettings FSavedFormat = GetFormatSettings();
};

TEST_F(ModbusBatteryControllerTest, SigenergyIsTheDefaultAndSungrowFollows) {
  TMainsBatteryControllerFactory factory;
  factory.RegisterClass(TSigenergyBatteryController::StaticClassType());
  factory.RegisterClass(TSungrowBatteryController::StaticClassType());
  EXPECT_EQ(factory.DefaultClassType(), TSigenergyBatteryController::StaticClassType());
  EXPECT_EQ(factory.ClassTypeForTypeStr("Sungrow"), TSungrowBatteryController::StaticClassType());
  EXPECT_EQ(factory.ClassTypeForTypeStr("Nonsense"),
            TSigenergyBatteryController::StaticClassType());

  TIniFileSettingsStore store;
  store.LoadFromString(
      "[BatteryController]\nType=Sungrow\nMaxExportPower=9\nAddress=10.0.0.5:1502\n"
      "SlaveAddress=3\n");
  auto loaded = factory.CreateObjectFromSubPath(store, "BatteryController");
  auto* sungrow = dynamic_cast<TSungrowBatteryController*>(loaded.get());
  ASSERT_NE(sungrow, nullptr);
  EXPECT_EQ(sungrow->Address(), "10.0.0.5:1502");
  EXPECT_EQ(sungrow->SlaveAddress(), 3);
  // Read from the inverter at initialisation instead.
  EXPECT_EQ(sungrow->MaxExportPower(), 0);
  EXPECT_EQ(sungrow->BaseRegister(), 1);
  EXPECT_EQ(sungrow->Endianness(), LittleEndian);

  auto fresh = factory.CreateObject("");
  auto* sigenergy = dynamic_cast<TSigenergyBatteryController*>(fresh.get());
  ASSERT_NE(sigenergy, nullptr);
  EXPECT_EQ(sigenergy->MaxExportPower(), 5);
  EXPECT_EQ(sigenergy->BaseRegister(), 0);
  EXPECT_EQ(sigenergy->Endianness(), BigEndian);
  EXPECT_TRUE(sigenergy->ValidationProblem());
  sigenergy->SetAddress("192.168.1.50");
  EXPECT_FALSE(sigenergy->ValidationProblem());

  TIniFileSettingsStore written;
  sigenergy->WriteSettingsToSubPath(written, "BatteryController");
  EXPECT_EQ(written.StringData(),
            "[BatteryController]\nType=Sigenergy\nMaxExportPower=5\nAddress=192.168.1.50\n"
            "SlaveAddress=1\n\n");
}

TEST_F(ModbusBatteryControllerTest, SigenergyReadsThePlantAndTheUnitsOwnRegisters) {
  TModbusTestServer server(SigenergyRegisters());
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();

  EXPECT_FLOAT_EQ(controller.FullCapacity(), 30);
  EXPECT_FLOAT_EQ(controller.StateOfCharge(), 87.5f);
  EXPECT_FLOAT_EQ(controller.GridPower(), -1.5f);
  EXPECT_EQ(controller.GridPowerStr(), "1.50 kW (Exporting)");
  EXPECT_FLOAT_EQ(controller.InverterPower(), 2);
  EXPECT_FLOAT_EQ(controller.SolarGeneration(), 3.5f);
  EXPECT_FLOAT_EQ(controller.BatteryPower(), -0.5f);
  EXPECT_EQ(controller.BatteryPowerStr(), "0.50 kW (Discharging)");
  EXPECT_FLOAT_EQ(controller.LoadPower(), 0.5f);
  EXPECT_EQ(controller.Status(), bcsInitialised);

  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 7u);
  // The capacity; whether remote control is on (it is not: nothing more of
  // the start's state to read); then the live values.
  const std::tuple<int, int, int> expected[] = {
      {247, 30083, 2}, {247, 40029, 1}, {247, 30014, 1}, {247, 30005, 2},
      {247, 30031, 2}, {1, 31035, 2},   {1, 30599, 2},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& [unit, address, count] = expected[i];
    EXPECT_EQ(requests[i].Function, 3);
    EXPECT_EQ(requests[i].Unit, unit) << address;
    EXPECT_EQ(requests[i].Address, address);
    EXPECT_EQ(requests[i].Count, count);
    // One connection, kept between requests.
    EXPECT_EQ(requests[i].Connection, 1);
  }
}

TEST_F(ModbusBatteryControllerTest, SigenergyCommandsWriteTheExportLimitThenTheMode) {
  TModbusTestServer server(SigenergyRegisters());
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();

  const std::tuple<TBatteryCommand, float, std::vector<TWrite>> cases[] = {
      {TBatteryCommand::Create(bmForceExport, 4.2f),
       4.2f,
       {{16, 247, 40038, {0, 4200}}, {6, 247, 40029, {1}}, {6, 247, 40031, {5}}}},
      {TBatteryCommand::Create(bmSelfConsumption, 1),
       5,
       {{16, 247, 40038, {0, 5000}}, {6, 247, 40029, {1}}, {6, 247, 40031, {2}}}},
      {TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, 0.1f),
       0.1f,
       {{16, 247, 40038, {0, 100}}, {6, 247, 40029, {1}}, {6, 247, 40031, {2}}}},
      {TBatteryCommand::Create(bmForceExport, 70),
       70,
       {{16, 247, 40038, {1, 4464}}, {6, 247, 40029, {1}}, {6, 247, 40031, {5}}}},
  };
  for (const auto& [command, limit, writes] : cases) {
    const size_t before = server.Writes().size();
    running.Apply(command);
    EXPECT_EQ(WritesFrom(server.Writes(), before), writes) << command.ToString();
    EXPECT_FLOAT_EQ(controller.ExportLimit(), limit);
    EXPECT_EQ(controller.Status(), bcsOK);
  }
}

TEST_F(ModbusBatteryControllerTest, SungrowReadsInputRegistersLowWordFirst) {
  TModbusTestServer server(SungrowRegisters());
  TSungrowBatteryController controller;
  controller.SetMaxExportPower(9);
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();

  EXPECT_FLOAT_EQ(controller.FullCapacity(), 13.5f);
  EXPECT_FLOAT_EQ(controller.MaxInverterPower(), 5);
  EXPECT_FLOAT_EQ(controller.MaxExportPower(), 4.5f);
  EXPECT_FLOAT_EQ(controller.StateOfCharge(), 64.2f);
  EXPECT_FLOAT_EQ(controller.GridPower(), -1);
  EXPECT_EQ(controller.GridPowerStr(), "1.00 kW (Exporting)");
  EXPECT_FLOAT_EQ(controller.InverterPower(), 1.2f);
  EXPECT_EQ(controller.InverterPowerStr(), "1.20 kW (Generating)");
  EXPECT_FLOAT_EQ(controller.SolarGeneration(), 2.5f);
  EXPECT_FLOAT_EQ(controller.BatteryPower(), -0.3f);
  EXPECT_FLOAT_EQ(controller.LoadPower(), 1.7f);

  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 11u);
  // The capacity and limits; the state found at start, from the holding
  // registers the commands write (the EMS mode, and whether an export limit
  // is on); then the live values.
  const std::pair<int, int> expected[] = {{4, 13038}, {4, 5000},  {4, 5622}, {3, 13049},
                                          {3, 13086}, {4, 13022}, {4, 5600}, {4, 13033},
                                          {4, 5016},  {4, 5213},  {4, 13007}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(requests[i].Function, expected[i].first);
    EXPECT_EQ(requests[i].Unit, 1);
    EXPECT_EQ(requests[i].Address, expected[i].second);
  }
}

TEST_F(ModbusBatteryControllerTest, TheSungrowGridPowerIsASignedLowWordFirstValue) {
  const auto I = TModbusBank::Input;
  TModbusTestServer server(
      Join({SungrowRegisters(), {{1, I, 5600, 0xFC18}, {1, I, 5601, 0xFFFF}}}));
  TSungrowBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();
  EXPECT_FLOAT_EQ(controller.GridPower(), -1);
  EXPECT_EQ(controller.GridPowerStr(), "1.00 kW (Exporting)");
}

TEST_F(ModbusBatteryControllerTest, SungrowCommandsWriteTheWholeSequence) {
  TModbusTestServer server(SungrowRegisters());
  TSungrowBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();

  const std::tuple<TBatteryCommand, float, std::vector<TWrite>> cases[] = {
      {TBatteryCommand::Create(bmForceExport, 3),
       3,
       {{6, 1, 31221, {300}},
        {6, 1, 13086, {170}},
        {6, 1, 13049, {3}},
        {6, 1, 13079, {360}},
        {6, 1, 13050, {187}},
        {6, 1, 13051, {5000}}}},
      {TBatteryCommand::Create(bmSelfConsumption, 3),
       4.5f,
       {{6, 1, 31221, {450}},
        {6, 1, 13086, {170}},
        {6, 1, 13049, {0}},
        {6, 1, 13079, {360}},
        {6, 1, 13050, {204}},
        {6, 1, 13051, {5000}}}},
  };
  for (const auto& [command, limit, writes] : cases) {
    const size_t before = server.Writes().size();
    running.Apply(command);
    EXPECT_EQ(WritesFrom(server.Writes(), before), writes) << command.ToString();
    EXPECT_FLOAT_EQ(controller.ExportLimit(), limit);
  }
}

TEST_F(ModbusBatteryControllerTest, ValuesThatDoNotFitTheirRegistersWriteNothing) {
  struct TCase {
    int32_t NominalPowerTenthsKW;
    TBatteryCommand Command;
    std::string Error;
  };
  const TCase cases[] = {
      {50, TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, -1),
       "Range check error: -100 does not fit a 16-bit register"},
      {700, TBatteryCommand::Create(bmForceExport, 3),
       "Range check error: 70000 does not fit a 16-bit register"},
  };
  for (const TCase& c : cases) {
    TModbusTestServer server(SungrowRegisters(c.NominalPowerTenthsKW));
    TSungrowBatteryController controller;
    TRunningController running(controller, server);
    running.StartAndWaitForAReading();
    controller.SetNewCommand(c.Command);
    running.WaitForStatus(bcsError);
    EXPECT_EQ(controller.LastError(), c.Error);
    EXPECT_TRUE(server.Writes().empty());
  }
}

TEST_F(ModbusBatteryControllerTest, AUnitIdentifierBeyondAByteIsRefusedBeforeSending) {
  TModbusTestServer server(SungrowRegisters());
  TSungrowBatteryController controller;
  TRunningController running(controller, server, 257);
  controller.SetEnabled(true);
  running.WaitForStatus(bcsError);
  EXPECT_EQ(controller.LastError(), "Range check error: unit identifier 257 does not fit a byte");
  EXPECT_TRUE(server.Requests().empty());
}

// A refusal of a write reaches the status at once instead of after thirty
// attempts reported as a short answer.
TEST_F(ModbusBatteryControllerTest, ARefusedWriteIsReportedAtOnce) {
  TModbusTestServer server(SigenergyRegisters());
  const auto writeAttempts = [&server] {
    int attempts = 0;
    for (const TModbusRequest& request : server.Requests()) attempts += request.Address == 40038;
    return attempts;
  };
  // Counted on the worker as the status turns to Error, before the next
  // cycle can try again; made before the controller, so it outlives the worker.
  std::atomic<int> attemptsAtError{-1};
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();
  controller.SetOnStatusChange([&](TBaseClass&) {
    if (controller.Status() == bcsError) attemptsAtError = writeAttempts();
  });
  server.SetFaults({{.Fault = TModbusFault::Exception, .Address = 40038, .Value = 2}});
  controller.SetNewCommand(TBatteryCommand::Create(bmForceExport, 1));
  // The status changes before its handler runs: wait for the handler's count.
  ASSERT_TRUE(Eventually([&] { return attemptsAtError >= 0; })) << controller.LastError();
  EXPECT_EQ(attemptsAtError, 1);
  EXPECT_EQ(controller.LastError(), "the inverter refused a request (Illegal data address)");
  for (const TModbusRequest& request : server.Writes()) EXPECT_NE(request.Address, 40029);
}

TEST_F(ModbusBatteryControllerTest, ABusyDeviceIsAskedAgainWithinTheCycle) {
  TModbusTestServer server(SigenergyRegisters());
  server.SetFaults({{.Fault = TModbusFault::Exception, .Address = 30014, .Times = 1, .Value = 6}});
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();
  EXPECT_EQ(controller.Status(), bcsInitialised);
  EXPECT_FLOAT_EQ(controller.StateOfCharge(), 87.5f);
  std::vector<int> connections;
  for (const TModbusRequest& request : server.Requests()) {
    if (request.Address == 30014) connections.push_back(request.Connection);
  }
  ASSERT_GE(connections.size(), 2u);
  EXPECT_NE(connections[0], connections[1]);
}

TEST_F(ModbusBatteryControllerTest, AfterAFailedReadingTheStatusStaysErrorUntilTheNextCommand) {
  TModbusTestServer server(SigenergyRegisters());
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();
  running.Apply(TBatteryCommand::Create(bmSelfConsumption, 0));
  EXPECT_EQ(controller.Status(), bcsOK);

  server.SetFaults({{.Fault = TModbusFault::Exception, .Address = 30014, .Value = 2}});
  running.WaitForStatus(bcsError);
  EXPECT_EQ(controller.StatusWithErrorMessage(),
            "Error: the inverter refused a request (Illegal data address)");

  server.SetFaults({});
  const int readings = running.Readings();
  ASSERT_TRUE(Eventually([&] { return running.Readings() >= readings + 2; }));
  EXPECT_EQ(controller.Status(), bcsError);

  running.Apply(TBatteryCommand::Create(bmSelfConsumption, 0));
  EXPECT_EQ(controller.Status(), bcsOK);
  EXPECT_EQ(controller.LastError(), "");
}

// ---------------------------------------------------------------- guards

using TClock = std::chrono::steady_clock;

// Requests of the controller's connections (the test's own writes come on
// other ones) after the first `skip`, that wrote `values` to `address`.
size_t WritesOf(const std::vector<TModbusRequest>& requests, int address,
                const std::vector<uint16_t>& values, size_t skip = 0) {
  size_t count = 0;
  for (size_t i = skip; i < requests.size(); ++i) {
    const TModbusRequest& request = requests[i];
    count += (request.Function == 6 || request.Function == 16) && request.Address == address &&
             request.Values == values;
  }
  return count;
}

int ConnectionsIn(const std::vector<TModbusRequest>& requests) {
  return requests.empty() ? 0 : requests.back().Connection;
}

// A device busy with everything: the attempts after a failure are paced
// from 100 ms doubling, so six connections take over three seconds
// (unpaced, thirty came within a fraction of one).
TEST_F(ModbusBatteryControllerTest, ADeviceBusyWithEverythingSeesAFewConnectionsASecond) {
  TModbusTestServer server(SigenergyRegisters());
  server.SetFaults({{.Fault = TModbusFault::Exception, .Value = 6}});
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  const auto started = TClock::now();
  controller.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return ConnectionsIn(server.Requests()) >= 6; }));
  EXPECT_GE(TClock::now() - started, std::chrono::milliseconds(100 + 200 + 400 + 800 + 1600));
  // One request a connection: each busy answer closes it before the next try.
  const auto requests = server.Requests();
  EXPECT_EQ(static_cast<int>(requests.size()), ConnectionsIn(requests));
}

// An inverter that stops answering: the status says so in words (the log
// keeps the exception's class), and the live values are marked as the last
// reading's until a reading succeeds again.
TEST_F(ModbusBatteryControllerTest, AnInverterThatStopsAnsweringIsToldInWords) {
  test::TLogCapture log(log_Normal);
  TModbusTestServer server(SigenergyRegisters());
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();
  EXPECT_FALSE(controller.LiveValuesStale());
  const TDateTime lastReading = controller.LastReadingTime();

  server.Stop();
  running.WaitForStatus(bcsError);
  ASSERT_TRUE(Eventually([&] {
    return controller.LastError().starts_with("cannot reach the inverter");
  })) << controller.LastError();
  const std::string status = controller.StatusWithErrorMessage();
  EXPECT_EQ(status, "Error: cannot reach the inverter (connection refused)");
  EXPECT_EQ(status.find("Exception"), std::string::npos) << status;
  EXPECT_TRUE(controller.LiveValuesStale());
  EXPECT_EQ(controller.LastReadingTime(), lastReading);
  EXPECT_FALSE(log.LinesContaining("EModBusConnectionError").empty())
      << "the log keeps the technical detail";

  server.Restart();
  ASSERT_TRUE(Eventually([&] { return !controller.LiveValuesStale(); }));
  EXPECT_GT(controller.LastReadingTime(), lastReading);
}

TEST_F(ModbusBatteryControllerTest, ARestartedDeviceGetsTheCommandInForceAgainAtOnce) {
  test::TLogCapture log(log_Normal);
  TModbusTestServer server(SigenergyRegisters());
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  running.StartAndWaitForAReading();
  running.Apply(TBatteryCommand::Create(bmForceExport, 4.2f));
  const size_t before = server.Requests().size();

  // A new process on the same port, every register back to 0: only the
  // controller can put the command back, as no new one is handed over.
  server.Restart();
  const auto restarted = TClock::now();
  ASSERT_TRUE(Eventually([&] { return WritesOf(server.Requests(), 40031, {5}, before) >= 1; }))
      << controller.StatusWithErrorMessage();
  RecordProperty("MillisecondsFromRestartToCommand",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    TClock::now() - restarted)
                                    .count()));
  const auto requests = server.Requests();
  EXPECT_EQ(WritesOf(requests, 40038, {0, 4200}, before), 1u);
  EXPECT_EQ(WritesOf(requests, 40029, {1}, before), 1u);
  EXPECT_EQ(
      log.LinesContaining("The link to the inverter was lost: writing Force Export again").size(),
      1u);
}

TEST_F(ModbusBatteryControllerTest, ARegisterChangedBehindItsBackIsPutBackWithAWarning) {
  test::TLogCapture log(log_Warning);
  TModbusTestServer server(SigenergyRegisters());
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  // The mock clock runs from here in step with the real one; the worker
  // stops before it goes back.
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 0, 0));
  struct TRestoreClock {
    TMainsBatteryController& Controller;
    ~TRestoreClock() {
      Controller.SetEnabled(false);
      SetTimeSource(nullptr);
    }
  } restoreClock{controller};
  running.StartAndWaitForAReading();
  running.Apply(TBatteryCommand::Create(bmForceExport, 4.2f));

  // Someone switches the mode in the vendor's app.
  server.WriteRegister(247, 40031, 2);
  const size_t before = server.Requests().size();
  // Checked every minute, not every cycle.
  int readings = running.Readings();
  ASSERT_TRUE(Eventually([&] { return running.Readings() >= readings + 2; }));
  EXPECT_EQ(WritesOf(server.Requests(), 40031, {5}, before), 0u);

  MockTimeSource().IncrementMockDateTime(61.0 / 60);
  ASSERT_TRUE(Eventually([&] { return WritesOf(server.Requests(), 40031, {5}, before) >= 1; }));
  EXPECT_EQ(log.LinesContaining("The inverter no longer holds Force Export: register 40031 (unit "
                                "247) holds 2, expected 5; writing it again")
                .size(),
            1u);
  EXPECT_TRUE(log.LinesContaining("register 40038").empty()) << "the export limit was unchanged";

  // Put back, it holds again: the next check a minute on finds nothing.
  MockTimeSource().IncrementMockDateTime(61.0 / 60);
  readings = running.Readings();
  ASSERT_TRUE(Eventually([&] { return running.Readings() >= readings + 2; }));
  EXPECT_EQ(log.LinesContaining("The inverter no longer holds").size(), 1u);
}

TEST_F(ModbusBatteryControllerTest, ADryRunReadsButWritesNothing) {
  const struct {
    const char* Name;
    TInverterKind Kind;
    std::vector<std::string> Lines;
  } cases[] = {
      {"Sigenergy",
       TInverterKind::Sigenergy,
       {"Dry run: would write 40038 (export limit) := 4200 (4.20 kW) on unit 247",
        "Dry run: would write 40029 (remote control) := 1 (on) on unit 247",
        "Dry run: would write 40031 (mode) := 5 (force export) on unit 247"}},
      {"Sungrow",
       TInverterKind::Sungrow,
       {"Dry run: would write 31222 (export limit) := 420 (4.20 kW) on unit 1",
        "Dry run: would write 13087 (export limit switch) := 170 (on) on unit 1",
        "Dry run: would write 13050 (EMS mode) := 3 (external control) on unit 1",
        "Dry run: would write 13080 (EMS heartbeat) := 360 (360 s) on unit 1",
        "Dry run: would write 13051 (charge/discharge) := 187 (force discharge) on unit 1",
        "Dry run: would write 13052 (charge/discharge power) := 5000 (5.00 kW) on unit 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TLogCapture log(log_Normal);
    TModbusTestServer server(c.Kind == TInverterKind::Sigenergy ? SigenergyRegisters()
                                                                : SungrowRegisters());
    std::unique_ptr<TModbusBatteryController> controller;
    if (c.Kind == TInverterKind::Sigenergy) {
      controller = std::make_unique<TSigenergyBatteryController>();
    } else {
      controller = std::make_unique<TSungrowBatteryController>();
    }
    std::mutex linesLock;
    std::vector<std::string> lines;
    controller->SetDryRun(true);
    controller->SetOnDryRunWrite([&](const std::string& line) {
      std::lock_guard lock(linesLock);
      lines.push_back(line);
    });
    TRunningController running(*controller, server);
    running.StartAndWaitForAReading();
    running.Apply(TBatteryCommand::Create(bmForceExport, 4.2f));
    {
      std::lock_guard lock(linesLock);
      EXPECT_EQ(lines, c.Lines);
    }
    EXPECT_FLOAT_EQ(controller->ExportLimit(), 4.2f) << "shown as if written";
    EXPECT_EQ(controller->Status(), bcsOK);
    for (const std::string& line : c.Lines) EXPECT_EQ(log.LinesContaining(line).size(), 1u);
    const int readings = running.Readings();
    ASSERT_TRUE(Eventually([&] { return running.Readings() >= readings + 2; }));
    EXPECT_TRUE(server.Writes().empty());
    controller->SetEnabled(false);
  }
}

// ---------------------------------------------------------------- transitions

// The mock clock, frozen, stands in for the system clock while controllers
// run: their guards' timers move only as the test moves the clock (their
// workers still cycle in real time). The workers stop before it goes back.
class TFrozenClock {
 public:
  explicit TFrozenClock(std::vector<TMainsBatteryController*> controllers)
      : FControllers(std::move(controllers)) {
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(EncodeDateTime(2024, 6, 3, 10, 0, 0));
  }
  ~TFrozenClock() {
    for (TMainsBatteryController* controller : FControllers) controller->SetEnabled(false);
    SetTimeSource(nullptr);
  }
  // Lets `seconds` pass on both the wall and the monotonic clock.
  static void Pass(double seconds) { MockTimeSource().IncrementMockDateTime(seconds / 60); }

 private:
  std::vector<TMainsBatteryController*> FControllers;
};

// Waits until `running` has read twice more: one whole cycle has run since.
void WaitForACycle(const TRunningController& running) {
  const int readings = running.Readings();
  ASSERT_TRUE(Eventually([&] { return running.Readings() >= readings + 2; }));
}

std::vector<TModbusRegister> WithRegisters(std::vector<TModbusRegister> registers,
                                           const std::vector<TModbusRegister>& more) {
  registers.insert(registers.end(), more.begin(), more.end());
  return registers;
}

// A forced export or curtailment left in the inverter (by an earlier run
// killed, say) is ended at start, before any decision; the inverter's own
// mode, or self consumption at the full limit, is left alone.
TEST_F(ModbusBatteryControllerTest, AForcedExportOrCurtailmentFoundAtStartIsEnded) {
  const auto H = TModbusBank::Holding;
  const struct {
    const char* Name;
    TInverterKind Kind;
    std::vector<TModbusRegister> Found;
    const char* FoundMode;  // nullptr: nothing to end
    // The write that ends it: wire address and value.
    int ModeAddress;
    uint16_t SelfConsumption;
  } cases[] = {
      {"Sigenergy exporting",
       TInverterKind::Sigenergy,
       {{247, H, 40029, 1}, {247, H, 40031, 5}},
       "Force Export",
       40031,
       2},
      {"Sigenergy curtailing to 0.1 kW", TInverterKind::Sigenergy,
       Join({{{247, H, 40029, 1}, {247, H, 40031, 2}}, DWord(247, H, 40038, 100, true)}),
       "Self Consumption With Curtailment", 40031, 2},
      {"Sigenergy in its own mode", TInverterKind::Sigenergy, {{247, H, 40031, 5}}, nullptr, 0, 0},
      {"Sigenergy in self consumption at the full limit", TInverterKind::Sigenergy,
       Join({{{247, H, 40029, 1}, {247, H, 40031, 2}}, DWord(247, H, 40038, 5000, true)}), nullptr,
       0, 0},
      {"Sungrow discharging",
       TInverterKind::Sungrow,
       {{1, H, 13049, 3}, {1, H, 13050, 187}},
       "Force Export",
       13049,
       0},
      {"Sungrow curtailing to 0.1 kW",
       TInverterKind::Sungrow,
       {{1, H, 13086, 170}, {1, H, 31221, 10}},
       "Self Consumption With Curtailment",
       13049,
       0},
      {"Sungrow with the limit at its maximum",
       TInverterKind::Sungrow,
       {{1, H, 13086, 170}, {1, H, 31221, 450}},
       nullptr,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TLogCapture log(log_Warning);
    const bool sigenergy = c.Kind == TInverterKind::Sigenergy;
    TModbusTestServer server(
        WithRegisters(sigenergy ? SigenergyRegisters() : SungrowRegisters(), c.Found));
    std::unique_ptr<TModbusBatteryController> controller;
    if (sigenergy) {
      controller = std::make_unique<TSigenergyBatteryController>();
    } else {
      controller = std::make_unique<TSungrowBatteryController>();
    }
    std::mutex noticesLock;
    std::vector<std::string> notices;
    controller->SetOnNotice([&](const std::string& text) {
      std::lock_guard lock(noticesLock);
      notices.push_back(text);
    });
    TRunningController running(*controller, server);
    running.StartAndWaitForAReading();
    if (!c.FoundMode) {
      WaitForACycle(running);
      EXPECT_TRUE(server.Writes().empty());
      EXPECT_TRUE(log.LinesContaining("Found the inverter").empty());
      continue;
    }
    ASSERT_TRUE(Eventually(
        [&] { return WritesOf(server.Requests(), c.ModeAddress, {c.SelfConsumption}) == 1; }));
    // The command is in force once all of its registers are written, a moment
    // after the mode register the peer saw first.
    EXPECT_TRUE(Eventually([&] { return controller->CurrentCommand().Mode == bmSelfConsumption; }));
    const std::string notice = std::string("Found the inverter in ") + c.FoundMode +
                               " at start; returned to self consumption until the first decision";
    EXPECT_EQ(log.LinesContaining(notice).size(), 1u);
    std::lock_guard lock(noticesLock);
    EXPECT_EQ(notices, std::vector<std::string>{notice});
  }
}

// A register that holds what no battery can show is a failed reading: the
// value is not taken, the reading does not count as one (so the freshness
// guard applies), and the log says so once per stretch, naming the register.
TEST_F(ModbusBatteryControllerTest, AReadingOutsideWhatABatteryCanShowIsAFailedReading) {
  const auto H = TModbusBank::Holding;
  const struct {
    const char* Name;
    std::vector<TModbusRegister> Nonsense;
    std::vector<TModbusRegister> Sense;
    const char* Logged;
  } cases[] = {
      {"a state of charge of 6553.5 %",
       {{247, H, 30014, 65535}},
       {{247, H, 30014, 875}},
       "register 30014 (unit 247) holds 65535: a state of charge of 6553.5% is impossible (it "
       "must lie within 0 to 100%)"},
      {"a grid power of 2 GW", DWord(247, H, 30005, 2'000'000'000, true),
       DWord(247, H, 30005, -1500, true),
       "register 30005 (unit 247) holds 2000000000: a grid power of 2000000 kW is impossible (it "
       "must lie within -1000 to 1000 kW)"},
      {"a capacity of 0 kWh", DWord(247, H, 30083, 0, true), DWord(247, H, 30083, 3000, true),
       "register 30083 (unit 247) holds 0: a capacity of 0 kWh is impossible (it must lie above "
       "0 and below 1000 kWh)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TLogCapture log(log_Error);
    TModbusTestServer server(WithRegisters(SigenergyRegisters(), c.Nonsense));
    TSigenergyBatteryController controller;
    TRunningController running(controller, server);
    controller.SetEnabled(true);
    const auto asked = [&] {
      const auto requests = server.Requests();
      const int address = c.Nonsense.front().Address;
      return std::count_if(requests.begin(), requests.end(),
                           [&](const TModbusRequest& r) { return r.Address == address; });
    };
    ASSERT_TRUE(Eventually([&] { return asked() >= 3; }));
    EXPECT_EQ(running.Readings(), 0);
    EXPECT_EQ(controller.LastReadingTime(), 0);
    EXPECT_FALSE(controller.ReadingIsFresh());
    EXPECT_EQ(controller.Status(), bcsError);
    EXPECT_NE(controller.LastError().find(c.Logged), std::string::npos) << controller.LastError();
    EXPECT_LT(controller.StateOfCharge(), 100.0f) << "nothing of it is taken";
    EXPECT_EQ(log.LinesContaining(c.Logged).size(), 1u) << "once for the stretch";

    // Sense again: read as usual. Nonsense again is a new stretch.
    for (const TModbusRegister& word : c.Sense)
      server.WriteRegister(word.Unit, word.Address, word.Value);
    ASSERT_TRUE(Eventually([&] { return running.Readings() >= 1; }));
    for (const TModbusRegister& word : c.Nonsense) {
      server.WriteRegister(word.Unit, word.Address, word.Value);
    }
    if (c.Nonsense.front().Address == 30083) continue;  // read once, at start
    ASSERT_TRUE(Eventually([&] { return log.LinesContaining(c.Logged).size() == 2u; }));
  }
}

// A command the inverter refuses is tried again after 1 s, then 2, 4, 8,
// 16 and 30 s, and every 30 s from then on; not every second.
TEST_F(ModbusBatteryControllerTest, ARefusedCommandIsTriedAgainAtAPaceDoublingToThirtySeconds) {
  TModbusTestServer server(SigenergyRegisters());
  // Illegal data value: the inverter will not take the mode.
  server.SetFaults(
      {{.Fault = TModbusFault::Exception, .Function = 6, .Address = 40031, .Value = 3}});
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  TFrozenClock clock({&controller});
  running.StartAndWaitForAReading();
  controller.SetNewCommand(TBatteryCommand::Create(bmForceExport, 4.2f));
  const auto attempts = [&] { return WritesOf(server.Requests(), 40031, {5}); };
  ASSERT_TRUE(Eventually([&] { return attempts() == 1; }));
  WaitForACycle(running);
  EXPECT_EQ(attempts(), 1u) << "not again while no time passes";
  EXPECT_EQ(controller.Status(), bcsError);

  size_t expected = 1;
  for (const int wait : {1, 2, 4, 8, 16, 30, 30}) {
    SCOPED_TRACE("after " + std::to_string(wait) + " s");
    TFrozenClock::Pass(wait - 0.5);
    WaitForACycle(running);
    EXPECT_EQ(attempts(), expected) << "not before its time";
    TFrozenClock::Pass(0.5);
    ASSERT_TRUE(Eventually([&] { return attempts() == expected + 1; }));
    ++expected;
    // The next wait is timed from the refusal, which the controller takes
    // a moment after the peer saw the write: the clock moves on after it.
    WaitForACycle(running);
  }
  // Taken at last: the command is in force and the pace starts afresh.
  server.SetFaults({});
  TFrozenClock::Pass(30);
  running.WaitForStatus(bcsOK);
  EXPECT_EQ(controller.CurrentCommand().Mode, bmForceExport);
}

// An inverter that acknowledges the command but stays as it was: written
// again the first time it is found undone, a Problem the second time within
// ten minutes, and then not written again before the next decision.
TEST_F(ModbusBatteryControllerTest, AnInverterThatDoesNotHoldTheCommandIsAProblemNotAFight) {
  const auto H = TModbusBank::Holding;
  TModbusTestServer server(
      WithRegisters(SigenergyRegisters(), {{247, H, 40029, 1}, {247, H, 40031, 5}}));
  server.SetFaults({{.Fault = TModbusFault::Ignore, .Address = 40031}});
  TSigenergyBatteryController controller;
  std::atomic<int> problemChanges{0};
  controller.SetOnProblemChange([&](TBaseClass&) { ++problemChanges; });
  TRunningController running(controller, server);
  TFrozenClock clock({&controller});
  test::TLogCapture log(log_Normal);
  running.StartAndWaitForAReading();
  // Found exporting at start: self consumption is written, and ignored.
  const auto writes = [&] { return WritesOf(server.Requests(), 40031, {2}); };
  // Each check is timed from the end of a write, which follows the mode
  // register the peer sees first by the rest of its registers: the clock
  // moves on only once the write is done.
  ASSERT_TRUE(Eventually([&] { return writes() == 1; }));
  WaitForACycle(running);

  TFrozenClock::Pass(61);
  ASSERT_TRUE(Eventually([&] { return writes() == 2; }));
  EXPECT_EQ(log.LinesContaining("The inverter no longer holds Self Consumption: register 40031 "
                                "(unit 247) holds 5, expected 2; writing it again")
                .size(),
            1u);
  EXPECT_EQ(controller.Problem(), "");
  WaitForACycle(running);

  TFrozenClock::Pass(61);
  const std::string problem =
      "The inverter does not hold the command (register 40031 found 5, expected 2): another "
      "program may be controlling it";
  // The problem is set before it is logged and told, so wait for all three.
  ASSERT_TRUE(Eventually([&] {
    return controller.Problem() == problem && problemChanges == 1 &&
           log.LinesContaining(problem).size() == 1u;
  }));
  for (int minute = 0; minute < 3; ++minute) {
    TFrozenClock::Pass(61);
    WaitForACycle(running);
  }
  EXPECT_EQ(writes(), 2u) << "not written again before the next decision";

  // The next decision is written; the inverter, obeying again, holds it,
  // and the next check ends the problem.
  server.SetFaults({});
  controller.SetNewCommand(controller.SelfConsumptionCommand());
  ASSERT_TRUE(Eventually([&] { return writes() == 3; }));
  WaitForACycle(running);
  TFrozenClock::Pass(61);
  ASSERT_TRUE(Eventually([&] {
    return controller.Problem().empty() && problemChanges == 2 &&
           log.LinesContaining("The inverter holds the command again").size() == 1u;
  }));
}

// Two programs commanding one inverter (the second from another folder):
// each finds the other's command, and once one has found it twice it stops
// writing, so the inverter's mode stops flipping.
TEST_F(ModbusBatteryControllerTest, TwoControllersOnOneInverterStopFlippingItsMode) {
  TModbusTestServer server(SigenergyRegisters());
  TSigenergyBatteryController exporting;
  TSigenergyBatteryController saving;
  TRunningController first(exporting, server);
  TRunningController second(saving, server);
  TFrozenClock clock({&exporting, &saving});
  first.StartAndWaitForAReading();
  second.StartAndWaitForAReading();
  first.Apply(TBatteryCommand::Create(bmForceExport, 4.2f));
  second.Apply(TBatteryCommand::Create(bmSelfConsumption, 5));

  const auto checkAMinuteOn = [&] {
    TFrozenClock::Pass(61);
    WaitForACycle(first);
    WaitForACycle(second);
  };
  for (int minute = 0; minute < 3; ++minute) checkAMinuteOn();
  EXPECT_TRUE(!exporting.Problem().empty() || !saving.Problem().empty())
      << "three checks of two find the other's command at least three times";
  for (const TMainsBatteryController* controller : {&exporting, &saving}) {
    if (controller->Problem().empty()) continue;
    // Every register found otherwise, the mode among them.
    const std::string& problem = controller->Problem();
    EXPECT_TRUE(problem.starts_with("The inverter does not hold the command (register "))
        << problem;
    EXPECT_NE(problem.find("register 40031 found "), std::string::npos) << problem;
    EXPECT_TRUE(problem.ends_with("): another program may be controlling it")) << problem;
  }
  checkAMinuteOn();
  const auto modeWrites = [&] {
    return WritesOf(server.Requests(), 40031, {5}) + WritesOf(server.Requests(), 40031, {2});
  };
  const size_t settled = modeWrites();
  for (int minute = 0; minute < 3; ++minute) checkAMinuteOn();
  EXPECT_EQ(modeWrites(), settled) << "the mode no longer flips";
}

TEST_F(ModbusBatteryControllerTest, TheSameDeviceIsTheSameClassAddressAndUnit) {
  const auto make = [](bool sungrow, const std::string& address, int unit) {
    std::unique_ptr<TModbusBatteryController> controller;
    if (sungrow) {
      controller = std::make_unique<TSungrowBatteryController>();
    } else {
      controller = std::make_unique<TSigenergyBatteryController>();
    }
    controller->SetAddress(address);
    controller->SetSlaveAddress(unit);
    return controller;
  };
  const auto reference = make(false, "10.0.0.5", 1);
  const struct {
    const char* Name;
    bool Sungrow;
    std::string Address;
    int Unit;
    bool Same;
  } cases[] = {
      {"the same", false, "10.0.0.5", 1, true},
      {"another unit", false, "10.0.0.5", 2, false},
      {"another address", false, "10.0.0.6", 1, false},
      {"another port", false, "10.0.0.5:1502", 1, false},
      {"another class", true, "10.0.0.5", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(reference->SameDevice(*make(c.Sungrow, c.Address, c.Unit)), c.Same);
  }
}

// The rest of a reply that stops half way is waited for a second, then the
// request is made again: the reading is late by about that, not by the
// connection's half minute.
TEST_F(ModbusBatteryControllerTest, AReplyCutShortCostsASecondNotHalfAMinute) {
  TModbusTestServer server(SigenergyRegisters());
  server.SetFaults(
      {{.Fault = TModbusFault::StallMidAnswer, .Address = 30014, .Times = 1, .Parts = {9}}});
  TSigenergyBatteryController controller;
  TRunningController running(controller, server);
  const auto started = TClock::now();
  running.StartAndWaitForAReading();
  EXPECT_LT(TClock::now() - started, std::chrono::seconds(10));
  EXPECT_FLOAT_EQ(controller.StateOfCharge(), 87.5f);
}

}  // namespace
}  // namespace corvanta
