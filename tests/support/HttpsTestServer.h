// A real HTTPS server for tests (tests/peers/https_server.py) on a free port
// of 127.0.0.1, with a certificate from a test CA made for it by openssl.
// Script its answers per path, point a client at BaseURL() while trusting
// CAFile(), then read back what it received:
//
//   THttpsTestServer server;
//   TScopedEnvironmentVariable ca("CORVANTA_CA_FILE", server.CAFile());
//   TScopedEnvironmentVariable host("CORVANTA_AMBER_URL", server.BaseURL());
//   server.Script("/v1/sites/S1/prices/current",
//                 {{.Status = 401, .Body = "no"}, {.Status = 200, .Body = json}});
//   ... run the code under test ...
//   EXPECT_EQ(server.Requests().at(0).Headers.Value("Authorization"), "Bearer key");
//
// The server stops with this object, and by itself if the test process dies.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "web/MyHTTPClient.h"

namespace corvanta::test {

struct TScriptedAnswer {
  int Status = 200;
  // Sent in this order; Content-Length is added unless given here.
  std::vector<THeader> Headers{};
  // Bytes, sent exactly as they are.
  std::string Body{};
  // Waited before answering; longer than the client's time-out means "never answers".
  std::chrono::milliseconds Delay{0};
  // Close the connection after reading the request, without any answer.
  bool DropConnection = false;
  // Send the body in chunks with no Content-Length, so the client cannot
  // know its size before it arrives.
  bool Chunked = false;
};

struct TRecordedRequest {
  std::string Method;
  // Path with query, as on the request line.
  std::string Target;
  std::string Version;
  // In the order received, duplicates kept.
  THeaderList Headers;
};

// The requests in a log written by https_server.py (DIR/requests.jsonl),
// oldest first; a line still being written is left out.
std::vector<TRecordedRequest> ReadHttpsRequestLog(const std::string& path);

class THttpsTestServer {
 public:
  enum class TCertificate {
    Trusted,    // signed by CAFile(), for 127.0.0.1 and localhost
    Untrusted,  // for 127.0.0.1, signed by another CA that nobody trusts
    WrongHost,  // signed by CAFile(), for another host name
  };

  // Starts the server and waits for it to listen; throws std::runtime_error
  // when it does not come up.
  explicit THttpsTestServer(TCertificate certificate = TCertificate::Trusted);
  ~THttpsTestServer();
  THttpsTestServer(const THttpsTestServer&) = delete;
  THttpsTestServer& operator=(const THttpsTestServer&) = delete;

  // "https://127.0.0.1:<port>", no trailing slash.
  std::string BaseURL() const;
  int Port() const { return FPort; }
  // The test CA's certificate (PEM), for CORVANTA_CA_FILE.
  std::string CAFile() const;

  // The answers for `path` (no query; the query is ignored when matching),
  // given in order, the last one for every later request. Replaces any
  // earlier script of the path and starts it over. Unscripted paths get 404.
  // Call from one thread at a time.
  void Script(const std::string& path, const std::vector<TScriptedAnswer>& answers);

  // Every request received so far, oldest first. A request is recorded
  // before it is answered (or dropped).
  std::vector<TRecordedRequest> Requests() const;

 private:
  void WriteRoutes() const;

  TTempDirectory FFolder;
  std::unique_ptr<TChildProcess> FServer;
  int FPort = 0;
  int FGeneration = 0;
  int FBodyFiles = 0;
  // Path to its routes.json entry, kept as serialised JSON text.
  std::map<std::string, std::string> FRoutes;
};

}  // namespace corvanta::test
