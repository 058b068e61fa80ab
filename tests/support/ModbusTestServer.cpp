/*
 * Runs a Python Modbus TCP server as a child process. The register image goes to it in a file,
 * fault rules as JSON lines on its standard input, and its requests come back through a log file.
 * Stop destroys only the process: the folder stays, so the log can still be read and Restart finds
 * the same image. SetFaults uses the process object without checking it, so it must not be called
 * between Stop and Restart.
 */
#include "ModbusTestServer.h"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "TestPaths.h"
#include "battery/ModbusClient.h"
#include "battery/NativeTCPConnection.h"
#include "common/StrUtils.h"

namespace corvanta::test {

namespace {

// Generous: the sanitizer builds of several developers share the machine.
constexpr int AnswerTimeoutMs = 60'000;

const char* FaultName(TModbusFault fault) {
  switch (fault) {
    case TModbusFault::Exception:
      return "exception";
    case TModbusFault::Delay:
      return "delay";
    case TModbusFault::Drop:
      return "drop";
    case TModbusFault::Silent:
      return "silent";
    case TModbusFault::WrongTransactionId:
      return "transaction";
    case TModbusFault::WrongProtocolId:
      return "protocol";
    case TModbusFault::WrongUnitId:
      return "unit";
    case TModbusFault::FunctionCode:
      return "function";
    case TModbusFault::ByteCount:
      return "byte_count";
    case TModbusFault::Length:
      return "length";
    case TModbusFault::Split:
      return "split";
    case TModbusFault::CloseMidAnswer:
      return "close_mid_answer";
    case TModbusFault::StallMidAnswer:
      return "stall_mid_answer";
    case TModbusFault::Reply:
      return "reply";
    case TModbusFault::Ignore:
      return "ignore";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  throw std::logic_error("Unknown Modbus fault");
}

nlohmann::json RuleToJson(const TModbusFaultRule& rule) {
  const bool exception = rule.Fault == TModbusFault::Exception;
  // Value travels as "code" for an exception and as "value" for the other faults. Pause is sent in
  // seconds, so 250 ms becomes 0.25.
  nlohmann::json json = {{"fault", FaultName(rule.Fault)},
                         {exception ? "code" : "value", rule.Value},
                         {"pause", static_cast<double>(rule.Pause.count()) / 1000.0},
                         {"parts", rule.Parts},
                         {"bytes", rule.Bytes}};
  const std::pair<const char*, const std::optional<int>&> filters[] = {{"function", rule.Function},
                                                                       {"unit", rule.Unit},
                                                                       {"address", rule.Address},
                                                                       {"times", rule.Times}};
  for (const auto& [name, value] : filters) {
    // An unset filter is left out altogether. The test is for presence, not for zero, so a filter
    // on address 0 is still sent.
    if (value) json[name] = *value;
  }
  return json;
}

}  // namespace

TModbusTestServer::TModbusTestServer(const std::vector<TModbusRegister>& registers) {
  nlohmann::json image = nlohmann::json::object();
  for (const TModbusRegister& value : registers) {
    const char* bank = value.Bank == TModbusBank::Input ? "input" : "holding";
    // Keys are decimal text because JSON objects take only string keys: unit 247, input register
    // 30014 with value 875 becomes {"247": {"input": {"30014": 875}}}. Missing levels are created
    // on first use, and a register listed twice keeps its last value.
    image[std::to_string(value.Unit)][bank][std::to_string(value.Address)] = value.Value;
  }
  WriteWholeFile(FFolder.File("registers.json"), image.dump());
  FPort = Launch(0);
}

int TModbusTestServer::Launch(int port) {
  const std::string script = std::string(PeersDir()) + "/modbus_server.py";
  // A new output file per launch keeps a restarted server's ready line apart from the earlier
  // one's output. The log keeps its name, so requests from before and after a restart are read
  // together.
  FServer = std::make_unique<TChildProcess>(TChildProcess::TOptions{
      .Arguments = {"/usr/bin/python3", script, "--registers", FFolder.File("registers.json"),
                    "--log", FFolder.File("requests.jsonl"), "--port", std::to_string(port)},
      .OutputFile = FFolder.File("stdout-" + std::to_string(++FLaunches) + ".txt")});
  const std::string line = NextLine();
  try {
    return std::stoi(line);
  } catch (const std::exception&) {
    throw std::runtime_error("The Modbus test server did not start (ready line \"" + line + "\")");
  }
}

void TModbusTestServer::Stop() { FServer.reset(); }

void TModbusTestServer::Restart() {
  // Must come before Launch, which creates the new process before its assignment would destroy the
  // old one; both would then want the same port.
  FServer.reset();
  if (Launch(FPort) != FPort) throw std::runtime_error("The Modbus test server changed its port");
}

void TModbusTestServer::WriteRegister(uint8_t unit, uint16_t address, uint16_t value) {
  // Uses a connection of its own, so this write also shows up in Writes and its connection is
  // counted by ModbusConnections.
  TNativeTCPConnection connection;
  connection.SetAddress("127.0.0.1");
  connection.SetPort(FPort);
  TModBusClient client(connection);
  client.SetUnitID(unit);
  client.SetRaiseExceptionOnError(true);
  client.WriteRegister(address, value);
}

std::string TModbusTestServer::NextLine() {
  // A missing line becomes an empty string, which is neither a port number nor "ok", so both
  // callers turn it into an exception.
  return FServer->NextOutputLine(std::chrono::milliseconds(AnswerTimeoutMs)).value_or("");
}

std::string TModbusTestServer::Address() const { return "127.0.0.1:" + std::to_string(FPort); }

void TModbusTestServer::SetFaults(const std::vector<TModbusFaultRule>& rules) {
  nlohmann::json list = nlohmann::json::array();
  for (const TModbusFaultRule& rule : rules) list.push_back(RuleToJson(rule));
  FServer->WriteInput(nlohmann::json{{"faults", list}}.dump() + "\n");
  // Each command gets one answer line. Reading it here makes sure the rules are in force on return
  // and leaves no stale answer for the next call. An empty `rules` sends an empty list, which
  // clears the earlier rules.
  const std::string answer = NextLine();
  if (answer != "ok") throw std::runtime_error("The Modbus test server refused faults: " + answer);
}

std::vector<TModbusRequest> ReadModbusRequestLog(const std::string& path) {
  const std::string log = ReadWholeFile(path);
  std::vector<TModbusRequest> requests;
  size_t start = 0;
  // A line without its newline is still being written; it is not a request yet.
  for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const nlohmann::json entry = nlohmann::json::parse(log.substr(start, end - start));
    // The values are matched to TModbusRequest by position, so their order must follow its fields.
    // A missing key makes at() throw instead of leaving a field at its default.
    requests.push_back({entry.at("connection"), entry.at("transaction"), entry.at("unit"),
                        entry.at("function"), entry.at("address"), entry.at("count"),
                        entry.at("values").get<std::vector<uint16_t>>(),
                        UpperCase(entry.at("raw").get<std::string>())});
    start = end + 1;
  }
  return requests;
}

// Takes the list by value so that the matching requests can be moved out without touching the
// caller's list. Function 6 writes a single register, function 16 several.
std::vector<TModbusRequest> ModbusWrites(std::vector<TModbusRequest> requests) {
  std::vector<TModbusRequest> writes;
  for (TModbusRequest& request : requests) {
    if (request.Function == 6 || request.Function == 16) writes.push_back(std::move(request));
  }
  return writes;
}

size_t ModbusConnections(const std::vector<TModbusRequest>& requests) {
  // The set keeps each number once: requests over connections 1, 1, 2, 1 count as 2.
  std::set<int> connections;
  for (const TModbusRequest& request : requests) connections.insert(request.Connection);
  return connections.size();
}

std::vector<TModbusRequest> TModbusTestServer::Requests() const {
  return ReadModbusRequestLog(FFolder.File("requests.jsonl"));
}

std::vector<TModbusRequest> TModbusTestServer::Writes() const { return ModbusWrites(Requests()); }

}  // namespace corvanta::test
