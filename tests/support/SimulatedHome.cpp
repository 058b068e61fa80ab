/*
 * Starts a Python program as a child process and steers it line by line: a JSON command goes to
 * its input and "ok" must come back before the call returns. The constructor first reads the start
 * lines, which give the addresses and the CA file. What the home saw and served is read from files
 * in the temporary folder instead, so those queries send no command.
 */
#include "SimulatedHome.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include "TestPaths.h"

namespace corvanta::test {

namespace {

// Certificates are made before the home is ready; the sanitizer builds of
// several developers may share the machine.
constexpr auto ReadyTimeout = std::chrono::seconds(60);
constexpr auto AnswerTimeout = std::chrono::seconds(30);

// Gives what follows "key=": "ca=/tmp/x/ca.pem" for "ca" gives "/tmp/x/ca.pem". Any other line
// throws, and so does the empty one that stands for no line at all.
std::string ValueOf(const std::string& line, const std::string& key) {
  const std::string prefix = key + "=";
  if (line.rfind(prefix, 0) != 0) {
    throw std::runtime_error("The simulated home did not start (\"" + line + "\" for " + key + ")");
  }
  return line.substr(prefix.size());
}

}  // namespace

TSimulatedHome::TSimulatedHome(const TSimulatedHomeOptions& options) {
  std::vector<std::string> arguments = {
      "/usr/bin/python3",
      std::string(PeersDir()) + "/simulated_home.py",
      "--dir",
      FFolder.Path(),
      "--inverter",
      options.Inverter == TInverterKind::Sungrow ? "sungrow" : "sigenergy",
      "--soc",
      std::to_string(options.StateOfCharge),
      "--price-interval",
      std::to_string(options.PriceIntervalSeconds)};
  if (options.CurrentPriceIsEstimate) arguments.push_back("--estimate");
  if (options.Spike) {
    arguments.push_back("--spike");
    // The three numbers form one argument: the default spike is "60,300,300".
    arguments.push_back(std::to_string(options.Spike->OffsetSeconds) + "," +
                        std::to_string(options.Spike->LengthSeconds) + "," +
                        std::to_string(options.Spike->Price));
  }
  FProcess = std::make_unique<TChildProcess>(
      TChildProcess::TOptions{.Arguments = arguments, .OutputFile = FFolder.File("stdout.txt")});

  std::vector<std::string> lines;
  // The lines must come in this order, as ValueOf throws on another key. The timeout holds for
  // each line, not for the whole start. A throw here still destroys the process and folder members
  // already built.
  for (const char* key : {"inverter", "https", "ca"}) {
    const std::optional<std::string> line = FProcess->NextOutputLine(ReadyTimeout);
    lines.push_back(ValueOf(line.value_or(""), key));
  }
  if (FProcess->NextOutputLine(ReadyTimeout) != "ready") {
    throw std::runtime_error("The simulated home did not say it is ready");
  }
  FInverterAddress = lines[0];
  FBaseURL = lines[1];
  FCAFile = lines[2];
  // This tests whether a price is set, not its value, so a price of 0 is sent too. It has to wait
  // for "ready", or Command would take a start line for its answer.
  if (options.CurrentPrice) SetCurrentPrice(options.CurrentPrice);
}

std::vector<std::string> TSimulatedHome::ServiceEnvironment() const {
  return {"CORVANTA_AMBER_URL=" + FBaseURL, "CORVANTA_LOCALVOLTS_URL=" + FBaseURL,
          "CORVANTA_SOLCAST_URL=" + FBaseURL, "CORVANTA_CA_FILE=" + FCAFile,
          // A proxy from the environment must not intercept loopback traffic.
          "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost"};
}

void TSimulatedHome::Command(const std::string& json) {
  FProcess->WriteInput(json + "\n");
  const std::optional<std::string> answer = FProcess->NextOutputLine(AnswerTimeout);
  // No answer in time is an empty optional, which differs from "ok" and so throws as well. The
  // commands come from dump() without indentation, which keeps each on one line.
  if (answer != "ok") {
    throw std::runtime_error("The simulated home refused " + json + ": " + answer.value_or(""));
  }
}

void TSimulatedHome::SetCurrentPriceIsEstimate(bool estimate) {
  Command(nlohmann::json{{"estimate", estimate}}.dump());
}

void TSimulatedHome::SetCurrentPrice(std::optional<double> centsPerKWh) {
  // An unset price is sent as JSON null, which gives the current interval back to the day's curve.
  nlohmann::json price = nullptr;
  if (centsPerKWh) price = *centsPerKWh;
  Command(nlohmann::json{{"current_price", price}}.dump());
}

void TSimulatedHome::SetInverterOnline(bool online) {
  Command(nlohmann::json{{"inverter", online ? "online" : "offline"}}.dump());
}

void TSimulatedHome::SetInverterAnswerDelay(std::chrono::milliseconds delay) {
  nlohmann::json rules = nlohmann::json::array();
  // No delay sends an empty list of faults rather than a pause of 0. The pause is in seconds: 250
  // ms goes out as 0.25.
  if (delay.count() > 0) {
    rules.push_back({{"fault", "delay"}, {"pause", static_cast<double>(delay.count()) / 1000.0}});
  }
  Command(nlohmann::json{{"faults", rules}}.dump());
}

void TSimulatedHome::RefuseInverterWrites(int address) {
  const nlohmann::json rule = {
      {"fault", "exception"}, {"code", 3}, {"function", 6}, {"address", address}};
  // json::array makes a list of one rule; plain braces around a single json value may just copy
  // it, depending on the compiler.
  Command(nlohmann::json{{"faults", nlohmann::json::array({rule})}}.dump());
}

std::vector<TModbusRequest> TSimulatedHome::InverterRequests() const {
  return ReadModbusRequestLog(FFolder.File("modbus.jsonl"));
}

std::vector<TModbusRequest> TSimulatedHome::InverterWrites() const {
  return ModbusWrites(InverterRequests());
}

std::vector<TRecordedRequest> TSimulatedHome::ServiceRequests() const {
  return ReadHttpsRequestLog(FFolder.File("requests.jsonl"));
}

int TSimulatedHome::PriceAnswers(bool final) const {
  const std::string log = ReadWholeFile(FFolder.File("events.jsonl"));
  int count = 0;
  size_t start = 0;
  // A line without its newline is still being written.
  for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const nlohmann::json event = nlohmann::json::parse(log.substr(start, end - start));
    // "final" is looked up only on price events, since at() throws when an event lacks the key.
    if (event.at("event") == "prices" && event.at("final") == final) ++count;
    start = end + 1;
  }
  return count;
}

std::vector<std::string> TSimulatedHome::ServedAnswers(const std::string& source) const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder.File("answers/served"))) {
    const std::string name = entry.path().filename().string();
    // The dash keeps out a source whose name merely begins with this one.
    if (name.starts_with(source + "-") && name.ends_with(".json")) names.push_back(name);
  }
  // A directory is listed in no set order, so the names give it. They compare as text, where
  // "Amber-10.json" comes before "Amber-9.json", so oldest first needs numbers of equal width.
  std::sort(names.begin(), names.end());
  std::vector<std::string> answers;
  for (const std::string& name : names) {
    answers.push_back(ReadWholeFile(FFolder.File("answers/served/" + name)));
  }
  return answers;
}

}  // namespace corvanta::test
