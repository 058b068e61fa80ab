/*
 * Runs a Python HTTPS server as a child process and exchanges data with it through files in one
 * temporary folder. The constructor blocks until the child prints its port. After that, Script
 * writes the answer bodies and then a new routes.json that names them, so a route does not appear
 * before its body files. Requests parses the log afresh on each call and keeps no state of its
 * own.
 */
#include "HttpsTestServer.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include "TestPaths.h"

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
      // Leaves for the return below, so that the switch needs no default label and a compiler can
      // still warn about an enumerator without a case.
      break;
  }
  return "trusted";
}

}  // namespace

THttpsTestServer::THttpsTestServer(TCertificate certificate) {
  const std::string script = std::string(PeersDir()) + "/https_server.py";
  // The server exits when its standard input closes, as the process object
  // does when it goes.
  FServer = std::make_unique<TChildProcess>(
      TChildProcess::TOptions{.Arguments = {"/usr/bin/python3", script, "--dir", FFolder.Path(),
                                            "--certificate", CertificateOption(certificate)},
                              .OutputFile = FFolder.File("stdout.txt")});
  // No line in time becomes an empty string, on which std::stoi throws, so a silent server and one
  // that prints an error text end in the same exception, with the line quoted.
  const std::string line =
      FServer->NextOutputLine(std::chrono::milliseconds(ReadyTimeoutMs)).value_or("");
  try {
    FPort = std::stoi(line);
  } catch (const std::exception&) {
    throw std::runtime_error("The HTTPS test server did not start (ready line \"" + line + "\")");
  }
}

// Members go in reverse order of declaration, so the process object is destroyed before the folder
// that holds its files.
THttpsTestServer::~THttpsTestServer() = default;

std::string THttpsTestServer::BaseURL() const {
  return "https://127.0.0.1:" + std::to_string(FPort);
}

std::string THttpsTestServer::CAFile() const { return FFolder.File("ca.pem"); }

void THttpsTestServer::Script(const std::string& path,
                              const std::vector<TScriptedAnswer>& answers) {
  nlohmann::json list = nlohmann::json::array();
  for (const TScriptedAnswer& answer : answers) {
    // The number rises across all calls and is not reused, so scripting a path again cannot
    // overwrite a body that an earlier route still names.
    const std::string bodyFile = FFolder.File("body-" + std::to_string(++FBodyFiles) + ".bin");
    WriteWholeFile(bodyFile, answer.Body);
    nlohmann::json headers = nlohmann::json::array();
    // Each header becomes a two-element array, not an object member, which keeps the order and any
    // duplicate names.
    for (const THeader& header : answer.Headers) headers.push_back({header.Name, header.Value});
    // The delay goes out in seconds: 1500 ms becomes 1.5. Without the cast the division would
    // still be floating-point only because of 1000.0, so keep one of the two.
    list.push_back({{"status", answer.Status},
                    {"headers", headers},
                    {"body_file", bodyFile},
                    {"delay", static_cast<double>(answer.Delay.count()) / 1000.0},
                    {"drop", answer.DropConnection},
                    {"chunked", answer.Chunked}});
  }
  // The generation differs on every call, so the same answers scripted twice still give a new
  // entry, and the path starts over.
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
    // With the log "a\nbc\nd" the loop parses 0 to 1 and 2 to 4, then stops at 5, where no newline
    // follows.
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
