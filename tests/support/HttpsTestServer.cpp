#include "HttpsTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

extern char** environ;

namespace corvanta::test {

namespace {

// Certificates are made before the port is printed; machines running the
// sanitizer builds in parallel can be slow.
constexpr int ReadyTimeoutMs = 60'000;

std::string CertificateOption(THttpsTestServer::TCertificate certificate) {
  switch (certificate) {
    case THttpsTestServer::TCertificate::Untrusted:
      return "untrusted";
    case THttpsTestServer::TCertificate::WrongHost:
      return "wrong-host";
    case THttpsTestServer::TCertificate::Trusted:
      break;
  }
  return "trusted";
}

struct TPipe {
  int Read = -1;
  int Write = -1;
  TPipe() {
    int fds[2];
    // Close-on-exec, so servers started by other threads never inherit the
    // ends and keep each other alive.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    Read = fds[0];
    Write = fds[1];
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (Read >= 0) ::close(Read);
    Read = -1;
  }
  void CloseWrite() {
    if (Write >= 0) ::close(Write);
    Write = -1;
  }
};

// The first line the server prints, read within ReadyTimeoutMs; "" when it
// exits or stays silent.
std::string ReadReadyLine(int fd) {
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadyTimeoutMs);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd poller{fd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buffer[64];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) return "";
    line.append(buffer, static_cast<size_t>(count));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

THttpsTestServer::THttpsTestServer(TCertificate certificate) {
  try {
    Start(certificate);
  } catch (...) {
    Stop();
    throw;
  }
}

THttpsTestServer::~THttpsTestServer() { Stop(); }

void THttpsTestServer::Start(TCertificate certificate) {
  TPipe input, output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.Read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.Write, STDOUT_FILENO);

  const std::string script = std::string(CORVANTA_TEST_PEERS_DIR) + "/https_server.py";
  const std::string certificateKind = CertificateOption(certificate);
  std::vector<std::string> arguments = {"/usr/bin/python3", script,          "--dir",
                                        FFolder.Path(),     "--certificate", certificateKind};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const int spawned = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    FPid = -1;
    throw std::runtime_error("Cannot start " + script);
  }
  input.CloseRead();
  output.CloseWrite();
  FStdin = input.Write;
  input.Write = -1;

  const std::string line = ReadReadyLine(output.Read);
  try {
    FPort = std::stoi(line);
  } catch (const std::exception&) {
    throw std::runtime_error("The HTTPS test server did not start (ready line \"" + line + "\")");
  }
}

void THttpsTestServer::Stop() {
  if (FStdin >= 0) ::close(FStdin);
  FStdin = -1;
  if (FPid > 0) {
    // The server holds no state worth a graceful end; its log is written
    // request by request.
    ::kill(FPid, SIGTERM);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }
}

std::string THttpsTestServer::BaseURL() const {
  return "https://127.0.0.1:" + std::to_string(FPort);
}

std::string THttpsTestServer::CAFile() const { return FFolder.File("ca.pem"); }

void THttpsTestServer::Script(const std::string& path,
                              const std::vector<TScriptedAnswer>& answers) {
  nlohmann::json list = nlohmann::json::array();
  for (const TScriptedAnswer& answer : answers) {
    const std::string bodyFile = FFolder.File("body-" + std::to_string(++FBodyFiles) + ".bin");
    WriteWholeFile(bodyFile, answer.Body);
    nlohmann::json headers = nlohmann::json::array();
    for (const THeader& header : answer.Headers) headers.push_back({header.Name, header.Value});
    list.push_back({{"status", answer.Status},
                    {"headers", headers},
                    {"body_file", bodyFile},
                    {"delay", static_cast<double>(answer.Delay.count()) / 1000.0},
                    {"drop", answer.DropConnection}});
  }
  FRoutes[path] = nlohmann::json{{"generation", ++FGeneration}, {"answers", list}}.dump();
  WriteRoutes();
}

void THttpsTestServer::WriteRoutes() const {
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& [path, route] : FRoutes) routes[path] = nlohmann::json::parse(route);
  // The server reads the file at any moment; a rename replaces it whole.
  const std::string temporary = FFolder.File("routes.json.tmp");
  WriteWholeFile(temporary, routes.dump());
  if (std::rename(temporary.c_str(), FFolder.File("routes.json").c_str()) != 0) {
    throw std::runtime_error("Cannot replace routes.json");
  }
}

std::vector<TRecordedRequest> THttpsTestServer::Requests() const {
  return ReadHttpsRequestLog(FFolder.File("requests.jsonl"));
}

std::vector<TRecordedRequest> ReadHttpsRequestLog(const std::string& path) {
  const std::string log = ReadWholeFile(path);
  std::vector<TRecordedRequest> requests;
  size_t start = 0;
  // A line without its newline is still being written; it is not a request yet.
  for (size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const nlohmann::json entry = nlohmann::json::parse(log.substr(start, end - start));
    TRecordedRequest request{entry.at("method"), entry.at("target"), entry.at("version"), {}};
    for (const auto& header : entry.at("headers")) {
      request.Headers.AddHeader(header.at(0), header.at(1));
    }
    requests.push_back(std::move(request));
    start = end + 1;
  }
  return requests;
}

}  // namespace corvanta::test
