#include "ModbusTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/StrUtils.h"

extern char** environ;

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
  }
  throw std::logic_error("Unknown Modbus fault");
}

nlohmann::json RuleToJson(const TModbusFaultRule& rule) {
  const bool exception = rule.Fault == TModbusFault::Exception;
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
    if (value) json[name] = *value;
  }
  return json;
}

void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error("The Modbus test server stopped taking commands");
    written += static_cast<size_t>(count);
  }
}

}  // namespace

TModbusTestServer::TModbusTestServer(const std::vector<TModbusRegister>& registers) {
  try {
    Start(registers);
  } catch (...) {
    Stop();
    throw;
  }
}

TModbusTestServer::~TModbusTestServer() { Stop(); }

void TModbusTestServer::Start(const std::vector<TModbusRegister>& registers) {
  nlohmann::json image = nlohmann::json::object();
  for (const TModbusRegister& value : registers) {
    const char* bank = value.Bank == TModbusBank::Input ? "input" : "holding";
    image[std::to_string(value.Unit)][bank][std::to_string(value.Address)] = value.Value;
  }
  WriteWholeFile(FFolder.File("registers.json"), image.dump());

  int commands[2];
  int answers[2];
  // Close-on-exec, so servers started by other threads never inherit the
  // ends and keep each other alive.
  if (::pipe2(commands, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  FCommands = commands[1];
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    throw std::runtime_error("pipe2 failed");
  }
  FAnswers = answers[0];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, commands[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
  const std::string script = std::string(CORVANTA_TEST_PEERS_DIR) + "/modbus_server.py";
  std::vector<std::string> arguments = {"/usr/bin/python3",
                                        script,
                                        "--registers",
                                        FFolder.File("registers.json"),
                                        "--log",
                                        FFolder.File("requests.jsonl")};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(commands[0]);
  ::close(answers[1]);
  if (spawned != 0) {
    FPid = -1;
    throw std::runtime_error("Cannot start " + script);
  }

  const std::string line = ReadLine();
  try {
    FPort = std::stoi(line);
  } catch (const std::exception&) {
    throw std::runtime_error("The Modbus test server did not start (ready line \"" + line + "\")");
  }
}

void TModbusTestServer::Stop() {
  for (int* fd : {&FCommands, &FAnswers}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (FPid > 0) {
    // Closing its input has already asked it to stop; the log is written
    // request by request, so nothing is lost by not waiting for that.
    ::kill(FPid, SIGTERM);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }
}

std::string TModbusTestServer::ReadLine() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
  while (FPendingOutput.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd poller{FAnswers, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buffer[256];
    const ssize_t count = ::read(FAnswers, buffer, sizeof buffer);
    if (count <= 0) return "";
    FPendingOutput.append(buffer, static_cast<size_t>(count));
  }
  const size_t end = FPendingOutput.find('\n');
  std::string line = FPendingOutput.substr(0, end);
  FPendingOutput.erase(0, end + 1);
  return line;
}

std::string TModbusTestServer::Address() const { return "127.0.0.1:" + std::to_string(FPort); }

void TModbusTestServer::SetFaults(const std::vector<TModbusFaultRule>& rules) {
  nlohmann::json list = nlohmann::json::array();
  for (const TModbusFaultRule& rule : rules) list.push_back(RuleToJson(rule));
  WriteAll(FCommands, nlohmann::json{{"faults", list}}.dump() + "\n");
  const std::string answer = ReadLine();
  if (answer != "ok") throw std::runtime_error("The Modbus test server refused faults: " + answer);
}

std::vector<TModbusRequest> ReadModbusRequestLog(const std::string& path) {
  const std::string log = ReadWholeFile(path);
  std::vector<TModbusRequest> requests;
  size_t start = 0;
  // A line without its newline is still being written; it is not a request yet.
  for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const nlohmann::json entry = nlohmann::json::parse(log.substr(start, end - start));
    requests.push_back({entry.at("connection"), entry.at("transaction"), entry.at("unit"),
                        entry.at("function"), entry.at("address"), entry.at("count"),
                        entry.at("values").get<std::vector<uint16_t>>(),
                        UpperCase(entry.at("raw").get<std::string>())});
    start = end + 1;
  }
  return requests;
}

std::vector<TModbusRequest> ModbusWrites(std::vector<TModbusRequest> requests) {
  std::vector<TModbusRequest> writes;
  for (TModbusRequest& request : requests) {
    if (request.Function == 6 || request.Function == 16) writes.push_back(std::move(request));
  }
  return writes;
}

std::vector<TModbusRequest> TModbusTestServer::Requests() const {
  return ReadModbusRequestLog(FFolder.File("requests.jsonl"));
}

std::vector<TModbusRequest> TModbusTestServer::Writes() const { return ModbusWrites(Requests()); }

}  // namespace corvanta::test
