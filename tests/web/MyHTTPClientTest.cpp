/*
 * Runs TMyNativeHTTPClient against a scripted HTTPS server on the loopback address and checks what
 * goes out, what comes back and what is logged. Typically a path is scripted first, the URL set
 * next and Get called last; the answer is then read from the client and the request from
 * Server.Requests(). CORVANTA_CA_FILE names the server's test CA, without which the certificate is
 * refused. HTTP statuses pass through as results, while failures of transport, size or header
 * checks share one code and leave no body. The table at the end drives one parameterised test
 * through the transport failures.
 */
#include "web/MyHTTPClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "HttpsTestServer.h"
#include "LoopbackPorts.h"
#include "TestSupport.h"
#include "runtime/TimeSources.h"
#include "web/RetryBackoff.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::THttpsTestServer;
using test::TLogCapture;
using test::TScopedEnvironmentVariable;
using test::TScriptedAnswer;
using test::UnusedLoopbackPort;

// The message part of a readable log line, after "dd/mm/yyyy hh:nn:ss.zzz",
// a blank, the level right-aligned in 8 and a blank.
std::string MessageOf(const std::string& line) { return line.size() > 33 ? line.substr(33) : ""; }

// Built from the client's own message and URL, so a test comparing it with the log shows that both
// tell the same story.
std::string ExpectedDebugLine(const TMyHTTPClient& client) {
  return "TMyNativeHTTPClient.Get Error: " + client.LastErrorMessage() + " URL = " + client.URL();
}

// Every byte value, NULs included, in an order no text codec would keep.
std::string BinaryBody(size_t size) {
  std::string body(size, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  uint32_t state = 12345;
  for (char& c : body) {
    // Unsigned arithmetic wraps at 2^32, which the generator relies on. The first state is
    // 3554416254 (0xD3DC167E), and bits 16 to 23 of it give the byte 0xDC. The lowest bits are
    // passed over because they repeat after a short period.
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 16);
  }
  return body;
}

class MyHTTPClientTest : public ::testing::Test {
 protected:
  // The order of these members matters: the server must exist before its CA file can be named, and
  // the variable is set before the client is constructed. Destruction runs the other way round.
  THttpsTestServer Server;
  TScopedEnvironmentVariable TrustTestCA{"CORVANTA_CA_FILE", Server.CAFile()};
  TMyNativeHTTPClient Client;
};

TEST_F(MyHTTPClientTest, SendsTheRequestLineUserAgentAndCustomHeadersInOrder) {
  Server.Script("/v1/sites/S1/prices/current", {{.Status = 200, .Body = "[]"}});
  Client.SetURL(Server.BaseURL() + "/v1/sites/S1/prices/current?next=500&previous=48");
  Client.CustomHeaders().AddHeader("Authorization", "Bearer key-1");
  Client.CustomHeaders().AddHeader("partner", "42");
  // The same name twice must give two header lines, neither merged nor overwritten.
  Client.CustomHeaders().AddHeader("X-Twice", "first");
  Client.CustomHeaders().AddHeader("X-Twice", "second");
  Client.CustomHeaders().AddHeader("X-Empty", "");

  ASSERT_EQ(Client.Get(), 200);

  const auto requests = Server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Target, "/v1/sites/S1/prices/current?next=500&previous=48");
  EXPECT_EQ(requests[0].Version, "HTTP/1.1");
  const std::vector<THeader> expected = {{"Host", "127.0.0.1:" + std::to_string(Server.Port())},
                                         {"User-Agent", "Mozilla/4.0"},
                                         {"Accept", "*/*"},
                                         {"Authorization", "Bearer key-1"},
                                         {"partner", "42"},
                                         {"X-Twice", "first"},
                                         {"X-Twice", "second"},
                                         {"X-Empty", ""}};
  // Compares the whole list in order, so a header that is added, lost or moved fails the test, not
  // just a wrong value.
  EXPECT_EQ(requests[0].Headers.Items(), expected);
}

TEST_F(MyHTTPClientTest, ReturnsTheBodyByteForByte) {
  // One client fetches these in turn, so the empty body also shows that the JSON text before it is
  // gone. The explicit length 6 keeps the bytes after the first NUL, where a plain literal would
  // end.
  const struct {
    const char* Name;
    std::string Body;
  } cases[] = {
      {"json text", R"([{"type":"CurrentInterval","perKwh":-12.5}])"},
      {"empty", ""},
      {"NUL bytes", std::string("a\0b\0\0c", 6)},
      {"every byte value", BinaryBody(4096)},
      {"large", BinaryBody(3 * 1024 * 1024 + 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Script("/body", {{.Status = 200, .Body = c.Body}});
    Client.SetURL(Server.BaseURL() + "/body");
    ASSERT_EQ(Client.Get(), 200);
    EXPECT_EQ(Client.Response().size(), c.Body.size());
    // Compared as a bool so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(Client.Response() == c.Body);
    EXPECT_EQ(Client.ResponseHeaders().Value("content-length"), std::to_string(c.Body.size()));
  }
}

// Status codes are the caller's business: every answer comes back as it is,
// with its body, and the client logs nothing. Redirects are not followed.
TEST_F(MyHTTPClientTest, ReturnsAnyStatusUnchangedWithItsBodyAndLogsNothing) {
  const TScriptedAnswer cases[] = {
      {.Status = 401, .Body = R"({"message":"Unauthorized"})"},
      {.Status = 404, .Body = "not here"},
      {.Status = 429, .Headers = {{"Retry-After", "60"}}, .Body = "slow down"},
      {.Status = 500, .Body = "broken"},
      {.Status = 503, .Body = ""},
      {.Status = 204},
      {.Status = 301, .Headers = {{"Location", "/elsewhere"}}, .Body = "moved"},
      {.Status = 302, .Headers = {{"Location", "https://127.0.0.2:1/steal"}}, .Body = "found"},
  };
  TLogCapture log;
  for (const TScriptedAnswer& answer : cases) {
    SCOPED_TRACE(answer.Status);
    Server.Script("/status", {answer});
    Client.SetURL(Server.BaseURL() + "/status");
    EXPECT_EQ(Client.Get(), answer.Status);
    EXPECT_EQ(Client.ResultCode(), answer.Status);
    EXPECT_EQ(Client.Response(), answer.Body);
    EXPECT_EQ(Client.LastErrorMessage(), "");
  }
  EXPECT_EQ(log.Lines(), std::vector<std::string>());
  const auto requests = Server.Requests();
  // One request for each case means no retries, and no second request to this server for the 301
  // to /elsewhere.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& request : requests) EXPECT_EQ(request.Target, "/status");
}

TEST_F(MyHTTPClientTest, ExposesTheAnswersHeadersForTheRetryRules) {
  Server.Script("/limited", {{.Status = 429,
                              .Headers = {{"Retry-After", "120"},
                                          {"RateLimit-Reset", "30"},
                                          {"X-Twice", "a"},
                                          {"X-Twice", "b"}},
                              .Body = "too many"}});
  Client.SetURL(Server.BaseURL() + "/limited");

  ASSERT_EQ(Client.Get(), 429);

  // Asks in another letter case than the server sent, since header names are case-insensitive.
  EXPECT_EQ(Client.ResponseHeaders().Value("retry-after"), "120");
  EXPECT_EQ(Client.ResponseHeaders().Value("RATELIMIT-RESET"), "30");
  std::vector<std::string> twice;
  for (const THeader& header : Client.ResponseHeaders().Items()) {
    if (header.Name == "X-Twice") twice.push_back(header.Value);
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"a", "b"}));
  const TDateTime now = EncodeDateTime(2024, 1, 31, 10, 0, 0);
  // Retry-After of 120 seconds counted from 10:00:00 gives 10:02:00; the 30 in RateLimit-Reset
  // does not shorten the wait.
  EXPECT_EQ(ServerRetryTime(Client.ResponseHeaders(), now), EncodeDateTime(2024, 1, 31, 10, 2, 0));
}

TEST_F(MyHTTPClientTest, AFailureLeavesNothingOfTheAnswerBefore) {
  // Two answers for one path are used in turn: the first Get receives the data, the second finds
  // its connection dropped.
  Server.Script("/once", {{.Status = 200, .Headers = {{"X-Old", "1"}}, .Body = "old data"},
                          {.DropConnection = true}});
  Client.SetURL(Server.BaseURL() + "/once");
  ASSERT_EQ(Client.Get(), 200);
  ASSERT_EQ(Client.Response(), "old data");

  EXPECT_EQ(Client.Get(), TMyHTTPClient::TransportFailureCode);
  EXPECT_EQ(Client.Response(), "");
  EXPECT_EQ(Client.ResponseHeaders().Items(), std::vector<THeader>());
}

// A body over the limit is refused as a transport failure with a warning
// that says why, whether or not the server announces its size; one at the
// limit is taken.
TEST_F(MyHTTPClientTest, AnAnswerOverTheLimitIsRefusedAsATransportFailure) {
  TLogCapture log;
  // One byte over the limit, the smallest body that must be refused.
  const std::string huge(TMyHTTPClient::MaxResponseBytes + 1, 'x');
  // With a length the size can be known from the headers; a chunked answer shows it only as the
  // data arrives. Both must end alike.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "without a length" : "with its length");
    Server.Script("/huge", {{.Status = 200, .Body = huge, .Chunked = chunked}});
    Client.SetURL(Server.BaseURL() + "/huge");
    EXPECT_EQ(Client.Get(), TMyHTTPClient::TransportFailureCode);
    EXPECT_EQ(Client.ResultCode(), TMyHTTPClient::TransportFailureCode);
    EXPECT_EQ(Client.Response(), "");
    EXPECT_EQ(Client.LastErrorMessage(), "The answer is larger than 16 MiB and was refused");
  }
  // The log spans both rounds, so two matching lines mean one warning from each.
  const auto warnings = log.LinesContaining("The answer is larger than 16 MiB and was refused (" +
                                            Server.BaseURL() + "/huge)");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find(" Warning "), std::string::npos) << warnings[0];

  const std::string atTheLimit(TMyHTTPClient::MaxResponseBytes, 'y');
  // Uses the client that has just refused two answers, with its URL unchanged, so a refusal must
  // not spoil later requests. Being chunked, this body is measured by the bytes received.
  Server.Script("/huge", {{.Status = 200, .Body = atTheLimit, .Chunked = true}});
  EXPECT_EQ(Client.Get(), 200);
  EXPECT_EQ(Client.Response().size(), atTheLimit.size());
}

TEST(MyHTTPClientDefaultsTest, BrowserAgentAndBoundedTimeouts) {
  TMyNativeHTTPClient client;
  EXPECT_EQ(client.UserAgent(), "Mozilla/4.0");
  EXPECT_EQ(client.ConnectTimeout(), 10s);
  EXPECT_EQ(client.ReadTimeout(), 30s);
  // Zero would mean "no limit" to the library: a silent server could then
  // hold a timer thread for ever.
  EXPECT_THROW(client.SetReadTimeout(0ms), EAssertionFailed);
  EXPECT_THROW(client.SetConnectTimeout(-1ms), EAssertionFailed);
}

// A value from the settings must not be able to add headers or lines to the
// request, and the refusal must not leak the value, which may be a key.
TEST_F(MyHTTPClientTest, RefusesHeadersWithLineBreaksAndSendsNothing) {
  // Covers CR LF, a lone LF at the end, a lone CR, a break in the name instead of the value, and a
  // NUL. The length 10 counts "secret", the NUL and "key".
  const THeader cases[] = {
      {"Authorization", "Bearer secret-key\r\nX-Injected: 1"},
      {"partner", "secret-key\n"},
      {"Authorization", "secret\rkey"},
      {"X-Bad\r\nX-Injected", "secret-key"},
      {"Authorization", std::string("secret\0key", 10)},
  };
  Server.Script("/refused", {{.Status = 200, .Body = "must not be fetched"}});
  for (const THeader& header : cases) {
    SCOPED_TRACE(testing::PrintToString(header.Name) + " " + testing::PrintToString(header.Value));
    // A new log and client for each case, so the single line expected below can come only from
    // this refusal.
    TLogCapture log;
    TMyNativeHTTPClient client;
    client.SetURL(Server.BaseURL() + "/refused");
    // A valid header goes first, so the bad one is number 2 and the message has to identify it by
    // position, without quoting it.
    client.CustomHeaders().AddHeader("Accept-Language", "en");
    client.CustomHeaders().AddHeader(header.Name, header.Value);

    EXPECT_EQ(client.Get(), TMyHTTPClient::TransportFailureCode);
    EXPECT_EQ(client.Response(), "");
    EXPECT_NE(client.LastErrorMessage().find("Custom header 2"), std::string::npos)
        << client.LastErrorMessage();
    EXPECT_EQ(client.LastErrorMessage().find("secret"), std::string::npos);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), ExpectedDebugLine(client));
    EXPECT_EQ(lines[0].find("secret"), std::string::npos);
  }
  // The server did get requests through from a clean client, and only those.
  Client.SetURL(Server.BaseURL() + "/refused");
  ASSERT_EQ(Client.Get(), 200);
  const auto requests = Server.Requests();
  // The five refused calls left no trace at the server; the one request recorded is the plain one
  // just made.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Headers.Value("Authorization"), std::nullopt);
}

TEST_F(MyHTTPClientTest, SeparateClientsWorkOnSeparateThreadsAtOnce) {
  constexpr int Threads = 3, RequestsEach = 4;
  for (int t = 0; t < Threads; ++t) {
    const std::string path = "/thread" + std::to_string(t);
    Server.Script(path, {{.Status = 200, .Body = "answer for " + path}});
  }
  // Each thread writes only its own element, so no lock is needed, and the vector is read after
  // the joins.
  std::vector<int> successes(Threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // The index is captured by value because the loop changes it while the threads run. Each path
    // has its own answer text, so an answer delivered to the wrong client would not be counted.
    threads.emplace_back([&, t] {
      const std::string path = "/thread" + std::to_string(t);
      TMyNativeHTTPClient client;
      client.SetURL(Server.BaseURL() + path);
      for (int i = 0; i < RequestsEach; ++i) {
        if (client.Get() == 200 && client.Response() == "answer for " + path) ++successes[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(successes, std::vector<int>(Threads, RequestsEach));
  EXPECT_EQ(Server.Requests().size(), static_cast<size_t>(Threads * RequestsEach));
}

// What a case may alter before the request is made. The references point to locals of the test
// body, so they must not be kept beyond the Arrange call.
struct TArrangement {
  THttpsTestServer& Server;
  TMyHTTPClient& Client;
  // CORVANTA_CA_FILE; names the server's test CA unless a case changes it.
  std::optional<TScopedEnvironmentVariable>& TrustedCA;
};

struct TTransportFailureCase {
  std::string Name{};
  THttpsTestServer::TCertificate Certificate = THttpsTestServer::TCertificate::Trusted;
  // Prepares the server, the client and the environment; returns the URL to fetch.
  std::function<std::string(TArrangement&)> Arrange{};
  // Part of the library's message, showing the failure has the right cause.
  std::string Cause{};
  // Requests that get as far as the server's HTTP layer.
  size_t RequestsRecorded = 0;
};

// GoogleTest finds this overload by its name and argument types and prints the case's name for the
// parameter.
void PrintTo(const TTransportFailureCase& c, std::ostream* out) { *out << c.Name; }

class MyHTTPClientTransportFailureTest : public ::testing::TestWithParam<TTransportFailureCase> {};

TEST_P(MyHTTPClientTransportFailureTest, Gives1000TheDebugLineAndNoData) {
  const TTransportFailureCase& c = GetParam();
  THttpsTestServer server(c.Certificate);
  std::optional<TScopedEnvironmentVariable> trustedCA;
  trustedCA.emplace("CORVANTA_CA_FILE", server.CAFile());
  TMyNativeHTTPClient client;
  // Scripted as a success, so a case that wrongly gets through returns 200 and this text instead
  // of passing unnoticed.
  server.Script("/data", {{.Status = 200, .Body = "secret data"}});
  TArrangement arrangement{server, client, trustedCA};
  // Arrange runs before the log capture starts, so the one line expected below comes from Get and
  // not from the preparation.
  client.SetURL(c.Arrange(arrangement));
  TLogCapture log;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Get(), TMyHTTPClient::TransportFailureCode);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(client.ResultCode(), TMyHTTPClient::TransportFailureCode);
  EXPECT_EQ(client.Response(), "");
  EXPECT_NE(client.LastErrorMessage().find(c.Cause), std::string::npos)
      << client.LastErrorMessage();
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), ExpectedDebugLine(client));
  // Tells failures before the HTTP layer, with 0 requests, from those after the server has read
  // the request, with 1.
  EXPECT_EQ(server.Requests().size(), c.RequestsRecorded);
  // Nothing here may wait for the default 30 s.
  EXPECT_LT(elapsed, 20s);
}

// Has the signature of Arrange, so cases that differ only in their certificate use it directly.
std::string DataURL(TArrangement& a) { return a.Server.BaseURL() + "/data"; }

// Fields left out keep their defaults: a trusted certificate and no request recorded. Each Cause
// is a fragment that must occur in the client's error message.
const TTransportFailureCase TransportFailureCases[] = {
    {.Name = "UnresolvableHost",
     // A label over 63 characters fails in the local resolver: no query leaves the machine.
     .Arrange = [](auto&) { return "https://" + std::string(64, 'a') + ".invalid/data"; },
     .Cause = "resolve"},
    {.Name = "EmptyURL", .Arrange = [](auto&) { return std::string(); }, .Cause = "URL"},
    {.Name = "PlainHTTPRefused",
     .Arrange =
         [](TArrangement& a) {
           // The port is the TLS server's own, so something is listening there and the scheme is
           // what gets the URL refused.
           return "http://127.0.0.1:" + std::to_string(a.Server.Port()) + "/data";
         },
     .Cause = "http"},
    {.Name = "ConnectionRefused",
     .Arrange =
         [](auto&) {
           return "https://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/data";
         },
     .Cause = "connect"},
    {.Name = "UntrustedCertificate",
     .Certificate = THttpsTestServer::TCertificate::Untrusted,
     .Arrange = DataURL,
     .Cause = "certificate"},
    {.Name = "TestCANotTrustedWithoutTheVariable",
     .Arrange =
         [](TArrangement& a) {
           // Ends the first scoped value before the next begins, so the two settings of the
           // variable do not overlap.
           a.TrustedCA.reset();
           a.TrustedCA.emplace("CORVANTA_CA_FILE", std::nullopt);
           return DataURL(a);
         },
     .Cause = "certificate"},
    {.Name = "UnreadableCAFile",
     .Arrange =
         [](TArrangement& a) {
           a.TrustedCA.reset();
           // The path names no existing file. The message must mention the variable, so a general
           // certificate error would not satisfy this case.
           a.TrustedCA.emplace("CORVANTA_CA_FILE", a.Server.CAFile() + ".missing");
           return DataURL(a);
         },
     .Cause = "CORVANTA_CA_FILE"},
    {.Name = "HostNameMismatch",
     .Certificate = THttpsTestServer::TCertificate::WrongHost,
     .Arrange = DataURL,
     .Cause = "subject name"},
    {.Name = "DroppedConnection",
     .Arrange =
         [](TArrangement& a) {
           // The request is recorded before the connection is dropped, which is why one is
           // expected here.
           a.Server.Script("/drop", {{.DropConnection = true}});
           return a.Server.BaseURL() + "/drop";
         },
     .Cause = "reply",
     .RequestsRecorded = 1},
    {.Name = "ServerNeverAnswers",
     .Arrange =
         [](TArrangement& a) {
           // The time-out covers the handshake too: long enough for the request
           // to reach a loaded server, far below the default.
           a.Client.SetReadTimeout(5s);
           // The delay is far beyond both the 5 s time-out and the 20 s bound in the test, so the
           // call can end in time only through the client's own time-out.
           a.Server.Script("/silent", {{.Delay = 600s}});
           return a.Server.BaseURL() + "/silent";
         },
     .Cause = "timed out",
     .RequestsRecorded = 1},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MyHTTPClientTransportFailureTest,
                         ::testing::ValuesIn(TransportFailureCases),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace corvanta
