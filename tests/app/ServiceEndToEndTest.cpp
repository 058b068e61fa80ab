// corvantad as a user runs it: configured through "corvantad config set",
// started as a process of its own against the simulated home (a pymodbus
// inverter and the three web services on a local HTTPS server), watched
// through its standard output, the inverter's register writes and its files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HistoryRows.h"
#include "LoopbackPorts.h"
#include "MqttTestPeers.h"
#include "NotifySocket.h"
#include "SimulatedHome.h"
#include "TestPaths.h"
#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "common/StrUtils.h"
#include "history/EnergyLedger.h"
#include "history/HistoryQueries.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "history/SqliteDatabase.h"
#include "publisher/PublishedValues.h"
#include "replay/DayReplay.h"
#include "replay/DecisionExplainer.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::TChildProcess;
using test::TInverterKind;
using test::TModbusRequest;
using test::TSimulatedHome;
using test::TSimulatedHomeOptions;

// Generous: the sanitizer builds of several developers may share two cores.
// Waits end as soon as what they wait for is there.
constexpr auto Patience = std::chrono::milliseconds(60s);

const std::string AmberKey = "psk_e2e_amber_7f3a9c51d2";
const std::string SolcastKey = "e2e_solcast_b81d44e0a7";

// A current price above every other price makes the floor no obstacle, and
// with no reserve, no target level and a household drawing only 100 W the
// battery at 80 % always has energy to sell: force export at the high-price
// rate, whatever the time of day. A price below zero gives curtailment
// whatever the time of day.
constexpr double ExportPrice = 500;
constexpr double NegativePrice = -3;

class ServiceEndToEndTest : public ::testing::Test {
 protected:
  // Settings.ini for the home, written the way a user would; the API keys
  // go in through standard input. `extra` settings come last and win.
  void Configure(const TSimulatedHome& home, TInverterKind inverter,
                 const std::vector<std::string>& extra = {},
                 const std::string& priceSource = "Amber") {
    std::vector<std::string> settings = {
        "PriceDataSource.Type=" + priceSource,
        "PriceDataSource.APIKey=-",
        priceSource == "LocalVolts" ? "PriceDataSource.PartnerID=SIM-PARTNER"
                                    : "PriceDataSource.SiteID=SIM-SITE-1",
        "GenerationEstimator.Type=SolcastPowerEstimator",
        "GenerationEstimator.APIKey=-",
        "GenerationEstimator.ResourceID1=sim-rooftop-1",
        "GenerationEstimator.ArrayName1=Roof",
        "UsageEstimator.Type=ManualUsageEstimator",
        "UsageEstimator.Data=0,100",
        "BatteryManager.NormalReserve=0",
        "BatteryManager.HighPriceReserve=0",
        "BatteryManager.MinSOCTargetLevel=0",
        "BatteryManager.HighPriceExportRate=4.2",
        std::string("BatteryController.Type=") +
            (inverter == TInverterKind::Sungrow ? "Sungrow" : "Sigenergy"),
        "BatteryController.Address=" + home.InverterAddress(),
        "BatteryController.SlaveAddress=1",
    };
    settings.insert(settings.end(), extra.begin(), extra.end());
    ConfigSet(home, settings, AmberKey + "\n" + SolcastKey + "\n");
  }

  // "corvantad config set" with `settings`, as a user runs it; `input` is
  // its standard input.
  void ConfigSet(const TSimulatedHome& home, std::vector<std::string> settings,
                 const std::string& input = "") {
    settings.insert(settings.begin(), {"--dir", FFolder.Path(), "config", "set"});
    TChildProcess config({.Arguments = Command(settings),
                          .Environment = Environment(home),
                          .OutputFile = FScratch.File("config-stdout.txt"),
                          .ErrorFile = FScratch.File("config-stderr.txt")});
    config.WriteInput(input);
    config.CloseInput();
    ASSERT_EQ(config.WaitForExit(Patience), 0)
        << test::ReadWholeFile(FScratch.File("config-stderr.txt"));
  }

  void StartService(const TSimulatedHome& home, const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"--dir", FFolder.Path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    FService = std::make_unique<TChildProcess>(
        TChildProcess::TOptions{.Arguments = Command(arguments),
                                .Environment = Environment(home),
                                .OutputFile = FScratch.File("stdout.txt"),
                                .ErrorFile = FScratch.File("stderr.txt")});
  }

  // The service's next output line that `wanted` accepts; fails the test
  // when none comes.
  std::string WaitForLine(const std::function<bool(const std::string&)>& wanted,
                          const std::string& what) {
    const std::optional<std::string> line = FService->WaitForOutputLine(wanted, Patience);
    EXPECT_TRUE(line) << "no line " << what << " within " << Patience.count() << " ms; output:\n"
                      << FService->Output() << "\nerrors:\n"
                      << ServiceErrors();
    return line.value_or("");
  }
  std::string WaitForLine(const std::string& exact) {
    return WaitForLine([&](const std::string& line) { return line == exact; }, "\"" + exact + "\"");
  }
  // The next decision line whose Why names `price` ("512.3 c/kWh"), or any
  // decision line when `price` is empty.
  std::string WaitForDecision(const std::string& price = "") {
    return WaitForLine(
        [&](const std::string& line) {
          return line.starts_with("Decision: ") &&
                 line.find(" \u2014 Why: ") != std::string::npos &&
                 line.find(price) != std::string::npos;
        },
        "with a decision at " + (price.empty() ? "any price" : price));
  }

  // SIGTERM, as a service manager stops it; the exit code.
  std::optional<int> StopService() {
    FService->Signal(SIGTERM);
    return FService->WaitForExit(Patience);
  }

  std::string ServiceErrors() const { return test::ReadWholeFile(FScratch.File("stderr.txt")); }

  // "corvantad status" with `options` on the folder, as a user runs it
  // beside the service; its standard output and error go to files named
  // after `name`.
  std::unique_ptr<TChildProcess> StartStatus(const TSimulatedHome& home,
                                             const std::vector<std::string>& options,
                                             const std::string& name) {
    std::vector<std::string> arguments = {"--dir", FFolder.Path(), "status"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<TChildProcess>(
        TChildProcess::TOptions{.Arguments = Command(arguments),
                                .Environment = Environment(home),
                                .OutputFile = FScratch.File(name + "-stdout.txt"),
                                .ErrorFile = FScratch.File(name + "-stderr.txt")});
  }
  struct TStatusRun {
    std::optional<int> ExitCode;
    std::string Out;
    std::string Err;
  };
  // "corvantad status" with `options`, run to its end.
  TStatusRun RunStatus(const TSimulatedHome& home, const std::vector<std::string>& options,
                       const std::string& name) {
    const std::unique_ptr<TChildProcess> status = StartStatus(home, options, name);
    const std::optional<int> exitCode = status->WaitForExit(Patience);
    return {exitCode, status->Output(), test::ReadWholeFile(FScratch.File(name + "-stderr.txt"))};
  }
  std::string LogText() const { return test::ReadWholeFile(FFolder.File("log.txt")); }

  // Settings.ini, log.txt and Data/ live here, as a user's folder would.
  test::TTempDirectory FFolder;
  // The service's standard output and error, and the credential key.
  test::TTempDirectory FScratch;
  std::unique_ptr<TChildProcess> FService;

  static std::vector<std::string> Command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {test::CorvantadPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }
  std::vector<std::string> Environment(const TSimulatedHome& home) const {
    std::vector<std::string> environment = home.ServiceEnvironment();
    // The key that protects the stored API keys stays out of the user's home.
    environment.push_back("XDG_CONFIG_HOME=" + FScratch.File("config"));
    environment.insert(environment.end(), FLocale.begin(), FLocale.end());
    environment.insert(environment.end(), FExtraEnvironment.begin(), FExtraEnvironment.end());
    return environment;
  }
  // The locale every program started from here runs under ("LANG=...").
  std::vector<std::string> FLocale;
  // More of the environment ("NAME=value"), for the programs started after it is set.
  std::vector<std::string> FExtraEnvironment;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The files a process holds open.
std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    files.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return files;
}

// ---------------------------------------------------------------- commands

struct TWrite {
  int Unit;
  int Function;
  int Address;  // on the wire
  std::vector<uint16_t> Values;
};

struct TCommandCase {
  const char* Name;
  TInverterKind Inverter;
  const char* PriceSource;
  double CurrentPrice;
  const char* Mode;
  std::vector<TWrite> Writes;
};

void PrintTo(const TCommandCase& c, std::ostream* out) { *out << c.Name; }

class ServiceCommandTest : public ServiceEndToEndTest,
                           public ::testing::WithParamInterface<TCommandCase> {};

// Each inverter with each price source, and each price with each inverter.
const TCommandCase CommandCases[] = {
    // 40038 in W as two registers, high word first; then 40029 := 1 and
    // 40031 := the control mode, all on the plant's unit 247.
    {"SigenergyAmberForceExport",
     TInverterKind::Sigenergy,
     "Amber",
     ExportPrice,
     "Force Export",
     {{247, 16, 40038, {0, 4200}}, {247, 6, 40029, {1}}, {247, 6, 40031, {5}}}},
    {"SigenergyLocalVoltsCurtailment",
     TInverterKind::Sigenergy,
     "LocalVolts",
     NegativePrice,
     "Self Consumption With Curtailment",
     {{247, 16, 40038, {0, 100}}, {247, 6, 40029, {1}}, {247, 6, 40031, {2}}}},
    // Six single writes on wire addresses one below the register numbers:
    // export limit in 0.01 kW, limit on, EMS mode, heartbeat, command, and
    // the inverter's 5 kW nominal power in W.
    {"SungrowLocalVoltsForceExport",
     TInverterKind::Sungrow,
     "LocalVolts",
     ExportPrice,
     "Force Export",
     {{1, 6, 31221, {420}},
      {1, 6, 13086, {170}},
      {1, 6, 13049, {3}},
      {1, 6, 13079, {360}},
      {1, 6, 13050, {187}},
      {1, 6, 13051, {5000}}}},
    {"SungrowAmberCurtailment",
     TInverterKind::Sungrow,
     "Amber",
     NegativePrice,
     "Self Consumption With Curtailment",
     {{1, 6, 31221, {10}},
      {1, 6, 13086, {170}},
      {1, 6, 13049, {0}},
      {1, 6, 13079, {360}},
      {1, 6, 13050, {204}},
      {1, 6, 13051, {5000}}}},
};

TEST_P(ServiceCommandTest, AFinalPriceEndsInTheInvertersRegisters) {
  const TCommandCase& c = GetParam();
  TSimulatedHome home({.Inverter = c.Inverter, .CurrentPrice = c.CurrentPrice});
  Configure(home, c.Inverter, {}, c.PriceSource);
  StartService(home);

  WaitForLine(std::string("Current Command: ") + c.Mode);
  // One line a decision on the journal, ending with the command it explains;
  // the full report goes to log.txt.
  const std::string commandText = std::string(c.Mode) == "Force Export"
                                      ? "Force Export 4.20 kW"
                                      : "export curtailed to 0.10 kW";
  const std::string output = FService->Output();
  const size_t decision = output.find("Decision: " + commandText + " \u2014 Why: ");
  ASSERT_NE(decision, std::string::npos) << output;
  const std::string decisionLine = output.substr(decision, output.find('\n', decision) - decision);
  EXPECT_TRUE(decisionLine.ends_with("\u2192 " + commandText)) << decisionLine;
  EXPECT_EQ(output.find("Battery Controller Mode: "), std::string::npos) << output;
  ASSERT_TRUE(test::Eventually(
      [&] {
        return LogText().find("Battery Controller Mode: " + std::string(c.Mode) + "\n") !=
               std::string::npos;
      },
      Patience))
      << LogText();
  char priceLine[64];
  std::snprintf(priceLine, sizeof priceLine, "Current Sell Price: %.1f\n", c.CurrentPrice);
  EXPECT_NE(LogText().find(priceLine), std::string::npos) << LogText();

  const std::vector<TModbusRequest> writes = home.InverterWrites();
  ASSERT_GE(writes.size(), c.Writes.size());
  for (size_t k = 0; k < c.Writes.size(); ++k) {
    SCOPED_TRACE("write " + std::to_string(k + 1));
    EXPECT_EQ(writes[k].Unit, c.Writes[k].Unit);
    EXPECT_EQ(writes[k].Function, c.Writes[k].Function);
    EXPECT_EQ(writes[k].Address, c.Writes[k].Address);
    EXPECT_EQ(writes[k].Values, c.Writes[k].Values);
  }

  // The home's battery follows the command it was given.
  if (std::string(c.Mode) == "Force Export") {
    WaitForLine(
        [](const std::string& line) {
          return line.starts_with("Battery Power: ") &&
                 line.find("(Discharging)") != std::string::npos;
        },
        "with the battery discharging");
  }
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

INSTANTIATE_TEST_SUITE_P(Inverters, ServiceCommandTest, ::testing::ValuesIn(CommandCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Whether `line` is the one a dry run prints for a write a real run makes:
// the register as the controller numbers it (Sungrow's are one above the
// wire address) and its name, the value of its registers taken together
// (high word first) and what it means, and the unit.
bool IsWouldWriteLine(const std::string& line, const TWrite& write, TInverterKind inverter) {
  uint32_t value = 0;
  for (uint16_t word : write.Values) value = (value << 16) | word;
  const int registerNo = write.Address + (inverter == TInverterKind::Sungrow ? 1 : 0);
  // Taken apart by hand: std::regex trips GCC 12's uninitialised-use
  // warning under the sanitizer builds.
  const std::string head = "Dry run: would write " + std::to_string(registerNo) + " (";
  const std::string middle = ") := " + std::to_string(value) + " (";
  const std::string tail = ") on unit " + std::to_string(write.Unit);
  if (!line.starts_with(head) || !line.ends_with(tail)) return false;
  const size_t nameEnd = line.find(middle, head.size());
  const size_t meaningEnd = line.size() - tail.size();
  if (nameEnd == std::string::npos || nameEnd + middle.size() >= meaningEnd) return false;
  const std::string name = line.substr(head.size(), nameEnd - head.size());
  const std::string meaning =
      line.substr(nameEnd + middle.size(), meaningEnd - nameEnd - middle.size());
  const char* nameLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ/ ";
  return !name.empty() && name.find_first_not_of(nameLetters) == std::string::npos &&
         meaning.find_first_of("()") == std::string::npos;
}

class ServiceDryRunTest : public ServiceCommandTest {};

// A dry run against the home decides and reports as a real run does and
// prints, in order, the writes a real run makes; the inverter sees no
// write at all, not even at the exit.
TEST_P(ServiceDryRunTest, DecidesAndReportsButWritesNothing) {
  const TCommandCase& c = GetParam();
  TSimulatedHome home({.Inverter = c.Inverter, .CurrentPrice = c.CurrentPrice});
  Configure(home, c.Inverter, {}, c.PriceSource);
  StartService(home, {"--dry-run"});

  for (const TWrite& write : c.Writes) {
    WaitForLine([&](const std::string& line) { return IsWouldWriteLine(line, write, c.Inverter); },
                "for the write to " + std::to_string(write.Address));
  }
  WaitForLine(std::string("Current Command: ") + c.Mode);
  const std::string output = FService->Output();
  EXPECT_TRUE(
      output.starts_with("Dry run: decisions are made and shown, but no register is written\n"))
      << output;
  EXPECT_NE(output.find("\nDecision: "), std::string::npos) << output;
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  EXPECT_NE(LogText().find("Battery Controller Mode: " + std::string(c.Mode) + "\n"),
            std::string::npos)
      << LogText();
  EXPECT_TRUE(home.InverterWrites().empty());
  EXPECT_NE(LogText().find("Exit: the inverter was returned to self consumption (dry run"),
            std::string::npos)
      << LogText();
}

INSTANTIATE_TEST_SUITE_P(Inverters, ServiceDryRunTest, ::testing::ValuesIn(CommandCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// SIGTERM during a forced export: the service writes self consumption before
// it goes, so the inverter does not export on with nobody watching.
TEST_F(ServiceEndToEndTest, SigtermDuringAForcedExportLeavesSelfConsumption) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Current Command: Force Export");

  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  const std::vector<TModbusRequest> writes = home.InverterWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().Address, 40031);
  EXPECT_EQ(writes.back().Values, std::vector<uint16_t>{2});
  const std::string log = LogText();
  const size_t exitLine = log.find("Exit: the inverter was returned to self consumption");
  EXPECT_NE(exitLine, std::string::npos) << log;
  EXPECT_LT(exitLine, log.find("Corvanta has finished shutting down")) << log;
  EXPECT_NE(FService->Output().find("\nExit: the inverter was returned to self consumption\n"),
            std::string::npos)
      << "the journal says how the stop ended too:\n"
      << FService->Output();
}

// An inverter gone by the time of the exit holds the stop no longer than the
// exit's bound (5 s, plus the rest of the orderly stop), and the log says
// the command did not go through.
TEST_F(ServiceEndToEndTest, AnUnreachableInverterDoesNotHoldTheExit) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Current Command: Force Export");
  home.SetInverterOnline(false);
  const std::string status = WaitForLine(
      [](const std::string& line) { return line.starts_with("Battery Status: Error: "); },
      "with the status Error");
  EXPECT_EQ(status.find("Exception"), std::string::npos) << "said in words: " << status;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  // Generous, for a shared machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  EXPECT_NE(LogText().find("Exit: self consumption could not be written within 5 s"),
            std::string::npos)
      << LogText();
  EXPECT_NE(FService->Output().find("\nExit: self consumption could not be written within 5 s"),
            std::string::npos)
      << FService->Output();
}

TEST_F(ServiceEndToEndTest, APriceMarkedAsAnEstimateWritesNothingUntilItIsFinal) {
  TSimulatedHome home({.CurrentPriceIsEstimate = true, .CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);

  // The inverter is read and the estimate fetched again and again (every
  // second while no final price is held), yet nothing is decided or written.
  WaitForLine([](const std::string& line) { return line.starts_with("State Of Charge: "); },
              "with the state of charge");
  ASSERT_TRUE(test::Eventually([&] { return home.PriceAnswers(false) >= 3; }, Patience));
  EXPECT_TRUE(home.InverterWrites().empty());
  EXPECT_EQ(FService->Output().find("Decision:"), std::string::npos);
  EXPECT_EQ(home.PriceAnswers(true), 0);

  // The same price made final is acted on at once.
  home.SetCurrentPriceIsEstimate(false);
  WaitForLine("Current Command: Force Export");
  EXPECT_FALSE(home.InverterWrites().empty());
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

// Started under a decimal-comma locale, as much of Europe runs: Settings.ini
// keeps its '.' and the defaults, an Amber answer's negative decimal prices
// are read, and the service decides and says so in '.'-text.
TEST_F(ServiceEndToEndTest, ADecimalCommaLocaleChangesNothingFilesOrServicesRead) {
  if (!test::LocaleInstalled("de_DE.UTF-8")) {
    GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  }
  FLocale = {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"};
  // Amber quotes the earning as a negative decimal: perKwh -512.34.
  TSimulatedHome home({.CurrentPrice = 512.34});
  Configure(home, TInverterKind::Sigenergy, {"BatteryManager.NormalExportRate=2.75"});
  const std::string settings = test::ReadWholeFile(FFolder.File("Settings.ini"));
  for (const char* line : {"HighPriceExportRate=4.19999980926514\n", "NormalExportRate=2.75\n",
                           "CurtailMaxExportPower=0.100000001490116\n", "NormalMinSellPrice=10\n",
                           "MaxExportPower=5\n"}) {
    EXPECT_NE(settings.find(line), std::string::npos) << line << " in\n" << settings;
  }

  StartService(home);
  // The decision comes first, then the command it sent.
  WaitForDecision("512.3 c/kWh");
  WaitForLine("Current Command: Force Export");
  EXPECT_NE(LogText().find("Current Sell Price: 512.34"), std::string::npos) << LogText();
  EXPECT_EQ(LogText().find("not a usable price"), std::string::npos) << LogText();
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

// What scripts/demo starts with: a price spike a minute in (here a short one
// in short intervals) is exported, and its end returns the battery to self
// consumption, whatever the hour, with the demo's default decision rules.
TEST_F(ServiceEndToEndTest, TheDemosPriceSpikeIsExportedAndItsEndReturnsToSelfConsumption) {
  TSimulatedHome home(
      {.StateOfCharge = 90, .PriceIntervalSeconds = 15, .Spike = test::TPriceSpike{30, 15, 300}});
  ConfigSet(
      home,
      {"PriceDataSource.Type=Amber", "PriceDataSource.APIKey=-", "PriceDataSource.SiteID=DEMO-SITE",
       "PriceDataSource.GetPriceDelay=0", "GenerationEstimator.Type=SolcastPowerEstimator",
       "GenerationEstimator.APIKey=-", "GenerationEstimator.ResourceID1=demo-rooftop",
       "GenerationEstimator.ArrayName1=Roof", "UsageEstimator.Type=ManualUsageEstimator",
       "UsageEstimator.Data=0,350|23400,1550|30600,350|61200,1950|75600,350",
       "BatteryController.Type=Sigenergy", "BatteryController.Address=" + home.InverterAddress(),
       "BatteryController.SlaveAddress=1"},
      AmberKey + "\n" + SolcastKey + "\n");
  StartService(home);
  WaitForLine("Current Command: Self Consumption");
  WaitForDecision("300.0 c/kWh");
  WaitForLine("Current Command: Force Export");
  WaitForDecision("8.0 c/kWh");
  WaitForLine("Current Command: Self Consumption");
  const std::vector<TModbusRequest> writes = home.InverterWrites();
  EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](const TModbusRequest& write) {
    return write.Address == 40031 && write.Values == std::vector<uint16_t>{5};
  })) << "the inverter was told to export";
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

TEST_F(ServiceEndToEndTest, AnInverterThatGoesAwayAndComesBackIsOKAfterTheNextCommand) {
  // Two-second price intervals: a fresh final price, and so a command, every
  // two seconds.
  TSimulatedHome home({.PriceIntervalSeconds = 2, .CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy, {"PriceDataSource.GetPriceDelay=0"});
  StartService(home);
  WaitForLine("Battery Status: OK");

  home.SetInverterOnline(false);
  const std::string status = WaitForLine(
      [](const std::string& line) { return line.starts_with("Battery Status: Error: "); },
      "with the status Error");
  EXPECT_EQ(status.find("Exception"), std::string::npos) << "said in words: " << status;
  WaitForLine(
      [](const std::string& line) {
        return line.starts_with("Problem: battery controller error: ");
      },
      "with the problem");
  const std::vector<TModbusRequest> before = home.InverterRequests();
  const int lastConnection = before.empty() ? 0 : before.back().Connection;

  home.SetInverterOnline(true);
  WaitForLine("Battery Status: OK");
  WaitForLine("Problem ended: battery controller error");
  const std::string output = FService->Output();
  EXPECT_EQ(Count(output, "\nProblem: battery controller error"), 1u) << output;
  EXPECT_EQ(Count(output, "\nBattery Status: Error: "), 1u) << "a new error message is no change";
  const std::vector<TModbusRequest> writes = home.InverterWrites();
  EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [&](const TModbusRequest& write) {
    return write.Connection > lastConnection && write.Address == 40031;
  })) << "OK again only once a command was written on a new connection";
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

TEST_F(ServiceEndToEndTest, SigtermInTheMiddleOfACycleShutsDownCleanly) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Battery Status: OK");

  // Every answer now comes late; once a request has arrived the worker is
  // waiting in the middle of its cycle.
  home.SetInverterAnswerDelay(800ms);
  const size_t requested = home.InverterRequests().size();
  ASSERT_TRUE(
      test::Eventually([&] { return home.InverterRequests().size() > requested; }, Patience));

  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  const std::string errors = ServiceErrors();
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  const std::string log = LogText();
  const size_t lastLine = log.find_last_of('\n', log.size() - 2);
  EXPECT_NE(log.find("Corvanta has finished shutting down", lastLine), std::string::npos) << log;
}

TEST_F(ServiceEndToEndTest, ApiKeysNeverAppearInTheFilesOrTheOutput) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Current Command: Force Export");
  ASSERT_EQ(StopService(), 0) << ServiceErrors();

  // The keys did reach the services, so they were in the program's hands.
  bool amberAsked = false;
  bool solcastAsked = false;
  for (const test::TRecordedRequest& request : home.ServiceRequests()) {
    const std::string authorization = request.Headers.Value("Authorization").value_or("");
    amberAsked |= request.Target.starts_with("/v1/sites/SIM-SITE-1/prices/current") &&
                  authorization == "Bearer " + AmberKey;
    solcastAsked |= request.Target.starts_with("/rooftop_sites/sim-rooftop-1/forecasts") &&
                    authorization == "Bearer " + SolcastKey;
  }
  EXPECT_TRUE(amberAsked);
  EXPECT_TRUE(solcastAsked);

  std::vector<std::string> files = {
      FFolder.File("Settings.ini"),       FFolder.File("log.txt"),
      FScratch.File("stdout.txt"),        FScratch.File("stderr.txt"),
      FScratch.File("config-stdout.txt"), FScratch.File("config-stderr.txt")};
  int dataFiles = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(FFolder.File("Data"))) {
    if (!entry.is_regular_file()) continue;
    files.push_back(entry.path().string());
    ++dataFiles;
  }
  EXPECT_GE(dataFiles, 2) << "the Amber and Solcast answers are kept";
  for (const std::string& file : files) {
    // The archive's copies as a reader sees them.
    const std::string text = file.ends_with(".gz") ? test::Zcat(file) : test::ReadWholeFile(file);
    for (const std::string& key : {AmberKey, SolcastKey}) {
      EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << file;
    }
  }
  EXPECT_NE(test::ReadWholeFile(FFolder.File("Settings.ini")).find("SiteID=SIM-SITE-1"),
            std::string::npos)
      << "the file the keys are missing from is the one written";
}

// ---------------------------------------------------------------- SIGHUP

TEST_F(ServiceEndToEndTest, SighupReopensTheLogAfterItWasRotated) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Battery Status: OK");

  const std::string rotated = FFolder.File("log.txt.1");
  std::filesystem::rename(FFolder.File("log.txt"), rotated);
  FService->Signal(SIGHUP);
  WaitForLine("Reloading Settings.ini");
  EXPECT_NE(test::ReadWholeFile(FFolder.File("log.txt")).find("Log file reopened"),
            std::string::npos)
      << "a new log.txt";
  const std::vector<std::string> open = OpenFiles(FService->Pid());
  EXPECT_EQ(std::count(open.begin(), open.end(), rotated), 0)
      << "the rotated log is closed; open: " << ::testing::PrintToString(open);
  EXPECT_EQ(std::count(open.begin(), open.end(), FFolder.File("log.txt")), 1)
      << ::testing::PrintToString(open);
  const std::string old = test::ReadWholeFile(rotated);
  EXPECT_NE(old.find("Starting Corvanta!"), std::string::npos);
  EXPECT_EQ(old.find("Log file reopened"), std::string::npos);

  // The components were rebuilt and run again; the new log has the rest.
  WaitForLine("Battery Status: OK");
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  EXPECT_NE(LogText().find("Corvanta has finished shutting down"), std::string::npos);
  EXPECT_EQ(test::ReadWholeFile(rotated), old) << "nothing more was written to the rotated log";
}

TEST_F(ServiceEndToEndTest, SighupAppliesAChangedSettingToTheNextCommand) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Current Command: Force Export");
  const auto exportRateWritten = [&](uint16_t watts) {
    const std::vector<TModbusRequest> writes = home.InverterWrites();
    return std::any_of(writes.begin(), writes.end(), [&](const TModbusRequest& write) {
      return write.Address == 40038 && write.Values == std::vector<uint16_t>{0, watts};
    });
  };
  ASSERT_TRUE(exportRateWritten(4200));

  ConfigSet(home, {"BatteryManager.HighPriceExportRate=3.1"});
  EXPECT_FALSE(exportRateWritten(3100)) << "not before the service is told";
  FService->Signal(SIGHUP);
  WaitForLine("Reloading Settings.ini");
  EXPECT_TRUE(test::Eventually([&] { return exportRateWritten(3100); }, Patience))
      << FService->Output();
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

// Settings that do not validate end the forced export first: the old
// controller writes self consumption before it goes, and says so.
TEST_F(ServiceEndToEndTest, InvalidSettingsOnSighupKeepTheServiceRunningAndSayWhy) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Current Command: Force Export");

  ConfigSet(home, {"BatteryController.Address="});
  FService->Signal(SIGHUP);
  WaitForLine(
      "Settings not applied: [BatteryController] Address: Please enter Address; the inverter was "
      "returned to self consumption");
  const std::vector<TModbusRequest> writes = home.InverterWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().Address, 40031);
  EXPECT_EQ(writes.back().Values, std::vector<uint16_t>{2});
  const std::string invalid = "Invalid configuration: [BatteryController] Address: ";
  EXPECT_TRUE(test::Eventually([&] { return ServiceErrors().find(invalid) != std::string::npos; },
                               Patience))
      << ServiceErrors();
  EXPECT_TRUE(
      test::Eventually([&] { return LogText().find(invalid) != std::string::npos; }, Patience));
  EXPECT_FALSE(FService->WaitForExit(std::chrono::milliseconds(2s))) << "still running";

  // The next good reload runs the components again.
  ConfigSet(home, {"BatteryController.Address=" + home.InverterAddress()});
  FService->Signal(SIGHUP);
  WaitForLine("Battery Status: OK");
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  EXPECT_EQ(ServiceErrors().find("Sanitizer"), std::string::npos) << ServiceErrors();
}

// Log rotation sends SIGUSR1: log.txt is reopened and nothing else happens;
// the components run on as they were.
// Started by a service manager that waits for it (Type=notify) and keeps a
// watchdog: ready once the components run, the decision as its status, a
// reload announced and ended, the watchdog fed from the main loop, and the
// stop announced before the orderly stop.
TEST_F(ServiceEndToEndTest, TheServiceManagerIsToldReadyStatusReloadWatchdogAndStop) {
  test::TNotifySocket manager(FScratch.File("notify"));
  ASSERT_TRUE(manager.Bound());
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  FExtraEnvironment = {"NOTIFY_SOCKET=" + FScratch.File("notify"), "WATCHDOG_USEC=400000"};
  StartService(home);
  EXPECT_EQ(manager.Receive(), "READY=1");
  WaitForLine("Current Command: Force Export");
  FService->Signal(SIGHUP);
  WaitForLine("Reloading Settings.ini");
  WaitForDecision();
  EXPECT_EQ(StopService(), 0) << ServiceErrors();

  // The watchdog is fed all along; the rest comes in order, a status after
  // each decision.
  std::vector<std::string> told;
  int watchdogFed = 0;
  for (const std::string& message : manager.ReceiveWaiting()) {
    if (message == "WATCHDOG=1") {
      ++watchdogFed;
    } else if (message.starts_with("STATUS=")) {
      EXPECT_TRUE(message.starts_with("STATUS=Why: ")) << message;
      EXPECT_NE(message.find("Force Export"), std::string::npos) << message;
      if (told.empty() || told.back() != "STATUS") told.push_back("STATUS");
    } else {
      told.push_back(message);
    }
  }
  const std::vector<std::string> expected = {"STATUS", "RELOADING=1", "READY=1", "STATUS",
                                             "STOPPING=1"};
  EXPECT_EQ(told, expected);
  EXPECT_GT(watchdogFed, 0);
}

// Started by systemd, whose journal stream it finds named in JOURNAL_STREAM,
// every line carries its priority: the command as a notice, the rest as
// information, and the stop's outcome with the command's priority.
TEST_F(ServiceEndToEndTest, UnderSystemdEveryLineCarriesItsJournalPriority) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  // The stream systemd would connect, known by its device and inode.
  const std::string output = FScratch.File("stdout.txt");
  test::WriteWholeFile(output, "");
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  FExtraEnvironment = {"JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" +
                       std::to_string(info.st_ino)};
  StartService(home);
  WaitForLine("<5>Current Command: Force Export");
  EXPECT_EQ(StopService(), 0) << ServiceErrors();

  const std::vector<std::string> lines = SplitLines(FService->Output());
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<6>Battery Status: OK"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "<5>Exit: the inverter was returned to self consumption"),
            lines.end())
      << FService->Output();
}

TEST_F(ServiceEndToEndTest, Sigusr1ReopensTheLogAndDoesNothingElse) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Current Command: Force Export");
  const size_t writes = home.InverterWrites().size();

  const std::string rotated = FFolder.File("log.txt.1");
  std::filesystem::rename(FFolder.File("log.txt"), rotated);
  FService->Signal(SIGUSR1);
  ASSERT_TRUE(test::Eventually(
      [&] { return LogText().find("Log file reopened") != std::string::npos; }, Patience));
  const std::vector<std::string> open = OpenFiles(FService->Pid());
  EXPECT_EQ(std::count(open.begin(), open.end(), rotated), 0) << ::testing::PrintToString(open);
  EXPECT_EQ(std::count(open.begin(), open.end(), FFolder.File("log.txt")), 1)
      << ::testing::PrintToString(open);
  // Still reading the same inverter, with nothing written or rebuilt.
  const size_t requests = home.InverterRequests().size();
  ASSERT_TRUE(
      test::Eventually([&] { return home.InverterRequests().size() > requests + 5; }, Patience));
  EXPECT_EQ(home.InverterWrites().size(), writes);
  EXPECT_EQ(FService->Output().find("Reloading"), std::string::npos) << FService->Output();
  EXPECT_EQ(LogText().find("Reload"), std::string::npos) << LogText();
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

// A command the inverter refuses is tried again after 1 s, 2, 4, 8...: not
// three writes every second; and standard output says so once.
TEST_F(ServiceEndToEndTest, ARefusedCommandIsTriedAgainAtAPaceWithOneProblemLine) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  home.RefuseInverterWrites(40031);
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  const auto attempts = [&] {
    const std::vector<TModbusRequest> writes = home.InverterWrites();
    return std::count_if(writes.begin(), writes.end(),
                         [](const TModbusRequest& write) { return write.Address == 40031; });
  };
  WaitForLine(
      [](const std::string& line) {
        return line.starts_with("Problem: battery controller error: ");
      },
      "with the problem");
  ASSERT_TRUE(test::Eventually([&] { return attempts() >= 1; }, Patience));
  const auto first = std::chrono::steady_clock::now();
  // The fifth attempt comes 1 + 2 + 4 + 8 s after the first.
  ASSERT_TRUE(test::Eventually([&] { return attempts() >= 5; }, Patience + 15s));
  EXPECT_GE(std::chrono::steady_clock::now() - first, 13s);
  EXPECT_EQ(Count(FService->Output(), "Problem: battery controller error"), 1u)
      << FService->Output();
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

// Two services on one folder would both poll the services and both command
// the inverter: the second is refused, the first runs on, and the config
// command still works beside it.
TEST_F(ServiceEndToEndTest, ASecondServiceOnTheSameFolderExitsAndTheFirstRunsOn) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Battery Status: OK");

  TChildProcess second({.Arguments = Command({"--dir", FFolder.Path()}),
                        .Environment = Environment(home),
                        .OutputFile = FScratch.File("second-stdout.txt"),
                        .ErrorFile = FScratch.File("second-stderr.txt")});
  EXPECT_EQ(second.WaitForExit(Patience), 2);
  EXPECT_EQ(test::ReadWholeFile(FScratch.File("second-stderr.txt")),
            "corvantad: Another Corvanta is already running in " + FFolder.Path() + " (pid " +
                std::to_string(FService->Pid()) + ")\n");
  EXPECT_EQ(second.Output(), "");

  TChildProcess config({.Arguments = Command({"--dir", FFolder.Path(), "config", "set",
                                              "BatteryManager.NormalMinSellPrice=12"}),
                        .Environment = Environment(home),
                        .OutputFile = FScratch.File("config-beside-stdout.txt"),
                        .ErrorFile = FScratch.File("config-beside-stderr.txt")});
  EXPECT_EQ(config.WaitForExit(Patience), 0)
      << test::ReadWholeFile(FScratch.File("config-beside-stderr.txt"));

  // Still running, still reading the inverter.
  const size_t requests = home.InverterRequests().size();
  ASSERT_TRUE(
      test::Eventually([&] { return home.InverterRequests().size() > requests; }, Patience));
  EXPECT_EQ(FService->WaitForExit(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  const std::string log = LogText();
  EXPECT_EQ(log.find("Starting Corvanta!"), log.rfind("Starting Corvanta!"))
      << "the second wrote nothing into the first one's log";
}

// Every new answer is archived gzip-compressed; zcat gives back what the
// home served, byte for byte. Prints a day's disk use at one answer per
// five-minute interval, compressed and as the plain copies took it, from
// answers of the home's real five-minute intervals.
TEST_F(ServiceEndToEndTest, AnswersAreArchivedCompressedAndZcatGivesBackWhatWasServed) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  const auto amberArchives = [&] {
    std::vector<std::string> files;
    std::error_code notYet;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder.File("Data"), notYet)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Amber-")) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  ASSERT_TRUE(test::Eventually([&] { return !amberArchives().empty(); }, Patience));
  WaitForLine("Current Command: Force Export");
  ASSERT_EQ(StopService(), 0) << ServiceErrors();

  const std::vector<std::string> served = home.ServedAnswers("Amber");
  size_t compressedBytes = 0;
  size_t plainBytes = 0;
  const std::vector<std::string> files = amberArchives();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(file.ends_with(".txt.gz"));
    const std::string answer = test::Zcat(file);
    EXPECT_NE(std::find(served.begin(), served.end(), answer), served.end())
        << "not an answer the home served";
    compressedBytes += std::filesystem::file_size(file);
    plainBytes += answer.size();
  }
  EXPECT_TRUE(std::filesystem::exists(FFolder.File("Data/Solcast-Roof.txt")))
      << "the forecast's latest copy stays plain, for the next start";

  constexpr double AnswersPerDay = 24 * 60 / 5;
  const double megabytesPerDay = AnswersPerDay * compressedBytes / files.size() / 1e6;
  const double plainMegabytesPerDay = AnswersPerDay * plainBytes / files.size() / 1e6;
  std::printf("Amber archive per day: %.1f MB compressed, %.1f MB plain (%zu answers of %.0f KB)\n",
              megabytesPerDay, plainMegabytesPerDay, files.size(), plainBytes / 1e3 / files.size());
  RecordProperty("ArchiveMegabytesPerDay", std::to_string(megabytesPerDay));
  EXPECT_LT(megabytesPerDay, plainMegabytesPerDay / 8);
  EXPECT_LT(megabytesPerDay, 20.0) << "30 days must fit a small box's SD card";
}

// Under a file-size limit (ulimit -f) a write beyond it fails with an error
// in the log, instead of SIGXFSZ ending the service without a word.
TEST_F(ServiceEndToEndTest, AWriteBeyondTheFileSizeLimitIsAnErrorNotTheEnd) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  // 16 KiB (dash counts 512-byte blocks): more than the log's first lines,
  // less than a compressed Amber answer.
  std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -f 32 && exec \"$0\" \"$@\""};
  const std::vector<std::string> service = Command({"--dir", FFolder.Path()});
  command.insert(command.end(), service.begin(), service.end());
  FService = std::make_unique<TChildProcess>(
      TChildProcess::TOptions{.Arguments = command,
                              .Environment = Environment(home),
                              .OutputFile = FScratch.File("stdout.txt"),
                              .ErrorFile = FScratch.File("stderr.txt")});
  ASSERT_TRUE(test::Eventually(
      [&] {
        return LogText().find("Could not keep a copy of the Amber answer") != std::string::npos;
      },
      Patience))
      << LogText();
  EXPECT_NE(LogText().find("File too large"), std::string::npos) << LogText();
  // It decides on the answer all the same, and runs on.
  WaitForLine("Current Command: Force Export");
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
}

// ---------------------------------------------------------------- status

// "corvantad status" beside a dry run on the home: a summary whose first line
// says what the battery does and why, the raw answer as JSON, a watch that
// follows until Ctrl-C or the service's end, and exit code 3 with a clear
// message whenever nothing runs in the folder.
TEST_F(ServiceEndToEndTest, StatusReadsTheRunningServiceAndSaysWhenNoneRuns) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  const std::string notRunning = "No Corvanta is running in " + FFolder.Path() + "\n";
  const TStatusRun before = RunStatus(home, {}, "before");
  EXPECT_EQ(before.ExitCode, 3);
  EXPECT_EQ(before.Err, notRunning);
  EXPECT_EQ(before.Out, "");

  Configure(home, TInverterKind::Sigenergy);
  StartService(home, {"--dry-run"});
  WaitForLine("Current Command: Force Export");

  const TStatusRun summary = RunStatus(home, {}, "summary");
  ASSERT_EQ(summary.ExitCode, 0) << summary.Err;
  EXPECT_EQ(summary.Err, "");
  const std::vector<std::string> lines = SplitLines(summary.Out);
  ASSERT_GE(lines.size(), 12u) << summary.Out;
  const std::string& first = lines[0];
  EXPECT_TRUE(first.starts_with("Force Export 4.20 kW since ")) << first;
  for (const char* part : {" \u2014 ", " c/kWh, floor ", " c/kWh; battery ", " %, ",
                           " kWh; inverter OK, last reading "}) {
    EXPECT_NE(first.find(part), std::string::npos) << part << " in " << first;
  }
  EXPECT_TRUE(first.ends_with(" s ago")) << first;
  EXPECT_EQ(lines[1], "Dry run: decisions are made, but no register is written");
  EXPECT_EQ(lines[2], "  Battery Status: OK");
  EXPECT_EQ(lines[3], "  Current Command: Force Export");
  const auto why = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("Why: "); });
  ASSERT_NE(why, lines.end()) << summary.Out;
  EXPECT_TRUE(why->ends_with("\u2192 Force Export 4.20 kW")) << *why;

  const TStatusRun raw = RunStatus(home, {"--json"}, "json");
  ASSERT_EQ(raw.ExitCode, 0) << raw.Err;
  ASSERT_EQ(std::count(raw.Out.begin(), raw.Out.end(), '\n'), 1) << raw.Out;
  const nlohmann::json answer = nlohmann::json::parse(raw.Out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << raw.Out;
  EXPECT_EQ(answer["dryRun"], true);
  EXPECT_EQ(answer["rows"].size(), 10u);
  EXPECT_EQ(answer["command"]["mode"], "Force Export");

  // A watch of lines of JSON, one for each change (the live values change
  // every second or two), ended by Ctrl-C.
  const std::unique_ptr<TChildProcess> interrupted =
      StartStatus(home, {"--watch", "--json"}, "interrupted");
  for (int k = 0; k < 3; ++k) {
    const std::optional<std::string> line = interrupted->NextOutputLine(Patience);
    ASSERT_TRUE(line) << "line " << k;
    EXPECT_TRUE(nlohmann::json::parse(*line, nullptr, false).is_object()) << *line;
  }
  interrupted->Signal(SIGINT);
  EXPECT_EQ(interrupted->WaitForExit(Patience), 0);
  EXPECT_EQ(test::ReadWholeFile(FScratch.File("interrupted-stderr.txt")), "");

  // A watch of summaries, which ends with the service.
  const std::unique_ptr<TChildProcess> watch = StartStatus(home, {"--watch"}, "watch");
  ASSERT_TRUE(watch->WaitForOutputLine(
      [](const std::string& line) { return line.starts_with("Force Export 4.20 kW since "); },
      Patience));
  EXPECT_EQ(StopService(), 0) << ServiceErrors();
  EXPECT_EQ(watch->WaitForExit(Patience), 0);
  EXPECT_EQ(test::ReadWholeFile(FScratch.File("watch-stderr.txt")),
            "The Corvanta in " + FFolder.Path() + " has stopped\n");

  const TStatusRun after = RunStatus(home, {}, "after");
  EXPECT_EQ(after.ExitCode, 3);
  EXPECT_EQ(after.Err, notRunning);
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("corvanta.sock")));
}

// The service keeps its history in History.db while it runs; "corvantad
// history" reads it beside the running service, and the stop writes the
// minute under way.
TEST_F(ServiceEndToEndTest, TheServiceRecordsItsHistoryAndTheHistoryCommandReadsItMeanwhile) {
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy);
  StartService(home);
  WaitForLine("Current Command: Force Export");
  const std::string path = FFolder.File(HistoryFileName);
  const auto count = [&](const std::string& sql) {
    TSqliteDatabase db(path, TSqliteDatabase::ReadOnly);
    return db.QueryInteger(sql);
  };
  ASSERT_TRUE(test::Eventually(
      [&] { return count("SELECT count(*) FROM commands WHERE command LIKE 'Force Export%'") > 0; },
      Patience))
      << LogText();
  EXPECT_GE(count("SELECT count(*) FROM decisions WHERE mode = 'Force Export' AND NOT dry_run"), 1);
  EXPECT_GE(count("SELECT count(*) FROM prices WHERE final AND sell_price = 500 AND source = "
                  "'TAmberPriceDataSource'"),
            1);

  TChildProcess history({.Arguments = Command({"--dir", FFolder.Path(), "history", "--days", "2"}),
                         .Environment = Environment(home),
                         .OutputFile = FScratch.File("history-stdout.txt"),
                         .ErrorFile = FScratch.File("history-stderr.txt")});
  ASSERT_EQ(history.WaitForExit(Patience), 0)
      << test::ReadWholeFile(FScratch.File("history-stderr.txt"));
  const std::vector<std::string> lines = SplitLines(history.Output());
  ASSERT_EQ(lines.size(), 3u) << history.Output();
  EXPECT_TRUE(lines[0].starts_with("Date ")) << lines[0];
  EXPECT_TRUE(lines[2].starts_with(FormatDateTime("yyyy-mm-dd", DateOf(LocalNow())))) << lines[2];

  ASSERT_EQ(StopService(), 0) << ServiceErrors();
  EXPECT_GE(count("SELECT count(*) FROM readings WHERE count > 0"), 1);
  EXPECT_EQ(TSqliteDatabase(path, TSqliteDatabase::ReadOnly).QueryText("PRAGMA integrity_check"),
            "ok");
}

// The decision path never waits on the home's broker: with the publisher's
// broker at a closed port, or at one that takes the connection and never
// answers, a final price still ends in the inverter's registers and the
// service stops in time.
TEST_F(ServiceEndToEndTest, ABrokerThatIsAwayOrSilentChangesNothingInTheDecisions) {
  const test::TIdleListener silent;
  const std::string brokers[] = {"127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()),
                                 "127.0.0.1:" + std::to_string(silent.Port())};
  for (const std::string& broker : brokers) {
    SCOPED_TRACE("broker " + broker);
    TSimulatedHome home({.CurrentPrice = ExportPrice});
    Configure(home, TInverterKind::Sigenergy,
              {"Publisher.Type=MQTT", "Publisher.Address=" + broker});
    StartService(home);
    WaitForLine("Current Command: Force Export");
    EXPECT_FALSE(home.InverterWrites().empty());
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(StopService(), 0) << ServiceErrors();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s);
  }
}

// A dry run publishes what it decides and says it is one, while the
// inverter sees no write; killed, the broker's will tells the hub.
TEST_F(ServiceEndToEndTest, ADryRunPublishesAndMarksItselfAndTheWillSaysOffline) {
  test::TMqttTestBroker broker;
  const std::string prefix = "corvanta/e2e";
  test::TMqttTestSubscriber hub(broker, {prefix + "/#"});
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy,
            {"Publisher.Type=MQTT", "Publisher.Address=" + broker.Address(),
             "Publisher.TopicPrefix=" + prefix});
  StartService(home, {"--dry-run"});
  const auto seen = [&](const std::string& key, const std::string& payload) {
    return hub
        .WaitFor(
            [&](const test::TMqttReceived& m) {
              return m.Topic == prefix + "/" + key && m.Payload == payload;
            },
            0, Patience)
        .has_value();
  };
  EXPECT_TRUE(seen("availability", "online"));
  EXPECT_TRUE(seen("dry_run", "ON"));
  EXPECT_TRUE(seen("command", "Force Export"));
  EXPECT_TRUE(seen("sell_price", "500"));
  EXPECT_TRUE(home.InverterWrites().empty());

  // The installation id was made once and kept.
  const std::string settings = test::ReadWholeFile(FFolder.File("Settings.ini"));
  EXPECT_NE(settings.find("[Publisher]\nType=MQTT\nInstallationID="), std::string::npos)
      << settings;

  const size_t mark = hub.Count();
  FService->Signal(SIGKILL);
  FService->WaitForExit(Patience);
  EXPECT_TRUE(hub.WaitFor(
      [&](const test::TMqttReceived& m) {
        return m.Topic == prefix + "/availability" && m.Payload == "offline";
      },
      mark, Patience));
}

// What the store holds reaches the hub as energy sensors: the total counts
// the days recorded before this start, and the earnings say when their day
// began.
TEST_F(ServiceEndToEndTest, TheRecordedEnergyReachesTheHubAsMetersAndEarnings) {
  const int64_t twoDaysAgo = LocalDayStartUTC(DateOf(LocalNow()) - 2) + 10 * 3600;
  {
    // An hour of 3 kW exported.
    THistoryStore store(FFolder.File(HistoryFileName));
    for (const TMinuteReading& row :
         test::MinuteRows(twoDaysAgo, 60, {.GridExport = 3, .Count = 12})) {
      store.Record(row);
    }
  }
  test::TMqttTestBroker broker;
  const std::string prefix = "corvanta/e2e";
  test::TMqttTestSubscriber hub(broker, {prefix + "/#", "homeassistant/#"});
  TSimulatedHome home({.CurrentPrice = ExportPrice});
  Configure(home, TInverterKind::Sigenergy,
            {"Publisher.Type=MQTT", "Publisher.Address=" + broker.Address(),
             "Publisher.TopicPrefix=" + prefix});
  StartService(home);
  const auto latest = [&](const std::string& key) {
    return hub.WaitFor([&](const test::TMqttReceived& m) { return m.Topic == prefix + "/" + key; },
                       0, Patience);
  };
  const std::optional<test::TMqttReceived> total = latest("exported_total");
  ASSERT_TRUE(total) << LogText();
  double exported = 0;
  const std::string& text = total->Payload;
  ASSERT_TRUE(std::from_chars(text.data(), text.data() + text.size(), exported).ec == std::errc())
      << text;
  // The hour recorded, and what this run exported so far.
  EXPECT_GE(exported, 3 - 1e-9);
  EXPECT_LT(exported, 3.5);

  const std::optional<test::TMqttReceived> earned = latest("earned_today");
  ASSERT_TRUE(earned);
  const nlohmann::json state = nlohmann::json::parse(earned->Payload, nullptr, false);
  ASSERT_TRUE(state.is_object()) << earned->Payload;
  EXPECT_TRUE(state.at("value").is_number()) << earned->Payload;
  const std::string dayBegan =
      TimestampText(UnixTimeToDateTime(LocalDayStartUTC(DateOf(LocalNow()))));
  EXPECT_EQ(state.at("last_reset"), dayBegan);

  const std::optional<test::TMqttReceived> meter = hub.WaitFor(
      [](const test::TMqttReceived& m) {
        return m.Topic.starts_with("homeassistant/sensor/") &&
               m.Topic.ends_with("_exported_total/config");
      },
      0, Patience);
  ASSERT_TRUE(meter);
  const nlohmann::json config = nlohmann::json::parse(meter->Payload);
  EXPECT_EQ(config.at("device_class"), "energy");
  EXPECT_EQ(config.at("state_class"), "total_increasing");
  ASSERT_EQ(StopService(), 0) << ServiceErrors();
}

// ------------------------------------------------------ explain and replay

// The service decides through a price spike and back, against the simulated
// home's real services. Every decision it recorded is then made again from
// what was recorded with it and comes out the same; `explain last` says so;
// and a replay of the day with the settings in force makes the same
// commands at the same moments.
TEST_F(ServiceEndToEndTest, EveryRecordedDecisionIsMadeAgainTheSameAndTheReplayAgrees) {
  TSimulatedHome home(
      {.StateOfCharge = 90, .PriceIntervalSeconds = 15, .Spike = test::TPriceSpike{30, 15, 300}});
  Configure(home, TInverterKind::Sigenergy,
            {"UsageEstimator.Data=0,350|23400,1550|61200,1950|75600,350",
             "PriceDataSource.GetPriceDelay=0"});
  StartService(home);
  WaitForDecision("300.0 c/kWh");
  WaitForLine("Current Command: Force Export");
  WaitForDecision();
  WaitForLine("Current Command: Self Consumption");
  ASSERT_EQ(StopService(), 0) << ServiceErrors();

  RegisterComponentClasses();
  THistoryReader reader(FFolder.File(HistoryFileName));
  const std::vector<TDecisionRecord> decisions =
      reader.Decisions(0, std::numeric_limits<int64_t>::max(), THistoryReader::TWithBasis::Yes);
  size_t rederived = 0;
  bool exported = false;
  // The forecast is asked for with the first decision, and comes after it.
  bool forecastNamed = false;
  for (const TDecisionRecord& decision : decisions) {
    if (!decision.Basis) continue;
    const TExplanation explanation = ExplainDecision(decision);
    EXPECT_TRUE(explanation.Differences.empty()) << ExplanationText(explanation);
    EXPECT_EQ(explanation.NotRederived, "");
    ++rederived;
    exported = exported || decision.Mode == ForceExportModeText;
    // The answers it was made on are named, and kept in Data/.
    const TDecisionInputs inputs = DecisionInputsFromJson(decision.Basis->Inputs);
    EXPECT_TRUE(inputs.PriceAnswer.starts_with("Data/Amber-")) << inputs.PriceAnswer;
    EXPECT_TRUE(std::filesystem::exists(FFolder.File(inputs.PriceAnswer))) << inputs.PriceAnswer;
    for (const std::string& file : inputs.ForecastAnswers) {
      EXPECT_TRUE(file.starts_with("Data/Solcast-Roof-")) << file;
      EXPECT_TRUE(std::filesystem::exists(FFolder.File(file))) << file;
      forecastNamed = true;
    }
  }
  EXPECT_GE(rederived, 3u);
  EXPECT_TRUE(forecastNamed);
  EXPECT_TRUE(exported);

  TChildProcess explain({.Arguments = Command({"--dir", FFolder.Path(), "explain", "last"}),
                         .Environment = Environment(home),
                         .OutputFile = FScratch.File("explain-stdout.txt"),
                         .ErrorFile = FScratch.File("explain-stderr.txt")});
  ASSERT_EQ(explain.WaitForExit(Patience), 0)
      << explain.Output() << test::ReadWholeFile(FScratch.File("explain-stderr.txt"));
  EXPECT_NE(explain.Output().find("\nRe-derived: same decision\n"), std::string::npos)
      << explain.Output();
  EXPECT_NE(explain.Output().find("  Why: "), std::string::npos) << explain.Output();

  // The replay with the settings the decisions were made with.
  const TDateTime firstDay = LocalDayOf(decisions.front().Time);
  const TDateTime lastDay = LocalDayOf(decisions.back().Time);
  const TReplayResult replay =
      ReplayDays(reader, {.FirstDay = firstDay,
                          .LastDay = lastDay,
                          .CurrentSettings = decisions.back().Basis->Settings});
  std::vector<std::pair<int64_t, std::string>> replayed;
  for (const TReplayDay& day : replay.Days) {
    for (const TReplayedDecision& d : day.CurrentDecisions) replayed.push_back({d.Time, d.Mode});
  }
  std::vector<std::pair<int64_t, std::string>> live;
  for (const TDecisionRecord& decision : decisions) {
    if (decision.Basis) live.push_back({decision.Time, decision.Mode});
  }
  EXPECT_EQ(replayed, live);

  const std::string day = DayLabel(lastDay);
  TChildProcess command(
      {.Arguments = Command({"--dir", FFolder.Path(), "replay", "--from", day, "--to", day, "--set",
                             "BatteryManager.NormalMinSellPrice=1000", "--csv",
                             FScratch.File("replay.csv")}),
       .Environment = Environment(home),
       .OutputFile = FScratch.File("replay-stdout.txt"),
       .ErrorFile = FScratch.File("replay-stderr.txt")});
  ASSERT_EQ(command.WaitForExit(Patience), 0)
      << test::ReadWholeFile(FScratch.File("replay-stderr.txt"));
  EXPECT_NE(command.Output().find("\n" + day + " "), std::string::npos) << command.Output();
  EXPECT_NE(command.Output().find("Tried settings"), std::string::npos) << command.Output();
  EXPECT_NE(test::ReadWholeFile(FScratch.File("replay.csv")).find("\n" + day + ","),
            std::string::npos);
}

}  // namespace
}  // namespace corvanta
