// Blocking HTTPS GET for the price sources and the forecast estimators. A
// request never raises: every transport failure becomes the result code
// TransportFailureCode with a message, so the pollers treat it like any other
// non-200 answer and simply try again later.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Exceptions.h"

namespace corvanta {

// The HTTP library could not be set up at all (no memory, no TLS support).
CORVANTA_DECLARE_EXCEPTION(EHTTPClientError, Exception);

struct THeader {
  std::string Name;
  std::string Value;
  bool operator==(const THeader&) const = default;
};

// Headers in the order they were added; a name added twice is kept twice.
class THeaderList {
 public:
  void AddHeader(std::string name, std::string value);
  void Clear() { FHeaders.clear(); }

  // The first value under `name`, compared without regard to ASCII case.
  std::optional<std::string> Value(std::string_view name) const;
  const std::vector<THeader>& Items() const { return FHeaders; }

 private:
  std::vector<THeader> FHeaders;
};

// The check of a setting that travels in a request header (the declaration's
// Check mark): a CR, LF or NUL would make the client refuse every request,
// so it is refused when the settings are validated. The prompt names the
// setting, never its value, which may be a credential.
std::function<std::string(const std::string& text)> HeaderSettingCheck(std::string fieldName);

class TMyHTTPClient {
 public:
  static constexpr int TransportFailureCode = 1000;
  static constexpr const char* DefaultUserAgent = "Mozilla/4.0";
  static constexpr std::chrono::milliseconds DefaultConnectTimeout{10'000};
  static constexpr std::chrono::milliseconds DefaultReadTimeout{30'000};
  // The largest body taken: an answer of the services runs to about 0.5 MB,
  // so a larger one is a fault, refused (as a transport failure) before it
  // can take the memory.
  static constexpr size_t MaxResponseBytes = 16 * 1024 * 1024;

  TMyHTTPClient() = default;
  virtual ~TMyHTTPClient() = default;
  TMyHTTPClient(const TMyHTTPClient&) = delete;
  TMyHTTPClient& operator=(const TMyHTTPClient&) = delete;

  // Performs a GET of URL() with the custom headers and returns the status
  // code of the answer, whatever it is, or TransportFailureCode.
  virtual int Get() = 0;

  const std::string& URL() const { return FURL; }
  void SetURL(std::string value) { FURL = std::move(value); }

  // Sent with every request after the client's own headers, in list order.
  THeaderList& CustomHeaders() { return FCustomHeaders; }
  const THeaderList& CustomHeaders() const { return FCustomHeaders; }

  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string value) { FUserAgent = std::move(value); }

  // Time allowed to establish the connection, TLS handshake included.
  // Must be positive: there is no "wait for ever".
  std::chrono::milliseconds ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(std::chrono::milliseconds value);
  // Time allowed for the whole request, from connecting to the last byte of
  // the body, so a server that stops talking cannot hold the caller longer.
  std::chrono::milliseconds ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(std::chrono::milliseconds value);

  // The last request's answer: body bytes exactly as received (any status),
  // and its headers. Both are empty after a transport failure.
  const std::string& Response() const { return FResponse; }
  const THeaderList& ResponseHeaders() const { return FResponseHeaders; }
  int ResultCode() const { return FResultCode; }
  // Why the last request failed in transport; empty when it got an answer.
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }

 protected:
  // Forgets the previous answer before a new request.
  void PrepareRequest();
  // Why the custom headers must not be sent, or nullopt when they are safe.
  // A CR, LF or NUL would let a settings value inject headers or cut one
  // short. The message names the header but never quotes its value, which
  // may be a credential.
  std::optional<std::string> UnsafeCustomHeaderMessage() const;

  void AppendResponse(std::string_view bytes) { FResponse.append(bytes); }
  void AddResponseHeader(std::string name, std::string value);
  // A new header block starts (an interim 1xx answer came first).
  void ClearResponseHeaders() { FResponseHeaders.Clear(); }
  int SetAnswer(int statusCode);
  int SetTransportFailure(std::string message);

 private:
  std::string FURL;
  THeaderList FCustomHeaders;
  std::string FUserAgent = DefaultUserAgent;
  std::chrono::milliseconds FConnectTimeout = DefaultConnectTimeout;
  std::chrono::milliseconds FReadTimeout = DefaultReadTimeout;
  std::string FResponse;
  THeaderList FResponseHeaders;
  int FResultCode = 0;
  std::string FLastErrorMessage;
};

// The client on libcurl. HTTPS only, TLS 1.2 or later, the server's
// certificate and host name always checked; redirects are returned, not
// followed, so a credential header never travels to another host. The file
// named by CORVANTA_CA_FILE, when set, is trusted in addition to the
// system's certificate authorities. One instance is used by one thread at a
// time; separate instances may run on separate threads.
class TMyNativeHTTPClient : public TMyHTTPClient {
 public:
  // EHTTPClientError when the library cannot be set up.
  TMyNativeHTTPClient();
  ~TMyNativeHTTPClient() override;

  int Get() override;

 private:
  class TCurlEasy;
  int Fail(std::string message);
  // The library's callbacks, handed this object.
  static size_t OnBody(char* data, size_t size, size_t count, void* client);
  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* client);

  std::unique_ptr<TCurlEasy> FCurl;
  // The body passed MaxResponseBytes and the transfer was stopped.
  bool FResponseTooLarge = false;
};

}  // namespace corvanta
