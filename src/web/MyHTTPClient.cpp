/*
 * Runs blocking HTTPS GETs through libcurl and reduces each outcome to a result code. Get clears
 * the previous answer, refuses unsafe custom headers, sets all options afresh on a reused handle
 * and starts the transfer. While it runs, libcurl calls OnHeaderLine and OnBody, which reach the
 * client through a void pointer and fill the base class's response fields. The end is either
 * SetAnswer, which keeps what arrived, or SetTransportFailure, which empties it.
 */
#include "web/MyHTTPClient.h"

#include <curl/curl.h>

#include <cstdlib>

#include "common/FileUtils.h"
#include "common/StrUtils.h"
#include "runtime/Logging.h"

namespace corvanta {

void THeaderList::AddHeader(std::string name, std::string value) {
  FHeaders.push_back({std::move(name), std::move(value)});
}

// The result is a copy, so it survives a later Clear. A header present with an empty value gives
// an empty string, not nullopt.
std::optional<std::string> THeaderList::Value(std::string_view name) const {
  for (const THeader& header : FHeaders) {
    if (SameText(header.Name, name)) return header.Value;
  }
  return std::nullopt;
}

namespace {

bool HoldsHeaderBreak(std::string_view text) {
  // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
  // would stop before it and look for CR and LF only.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::function<std::string(const std::string& text)> HeaderSettingCheck(std::string fieldName) {
  // The closure owns the field name, because the check runs after this function has returned. An
  // empty result means the text is accepted.
  return [fieldName = std::move(fieldName)](const std::string& text) {
    return HoldsHeaderBreak(text) ? fieldName + " must not contain a line break" : std::string();
  };
}

void TMyHTTPClient::SetConnectTimeout(std::chrono::milliseconds value) {
  // Zero would not mean "at once": libcurl takes it as a request for its own default connect
  // time-out.
  Assert(value.count() > 0, "TMyHTTPClient.ConnectTimeout must be positive");
  FConnectTimeout = value;
}

void TMyHTTPClient::SetReadTimeout(std::chrono::milliseconds value) {
  // libcurl reads zero as no limit at all, which would let a silent server block the caller.
  Assert(value.count() > 0, "TMyHTTPClient.ReadTimeout must be positive");
  FReadTimeout = value;
}

void TMyHTTPClient::PrepareRequest() {
  FResponse.clear();
  FResponseHeaders.Clear();
  FLastErrorMessage.clear();
  FResultCode = 0;
}

// Reports the first offending header only, counted from 1. The name is tested before the value
// because the value's message quotes the name, which by then is known to hold no break.
std::optional<std::string> TMyHTTPClient::UnsafeCustomHeaderMessage() const {
  const auto unsafe = HoldsHeaderBreak;
  const std::vector<THeader>& headers = FCustomHeaders.Items();
  for (size_t i = 0; i < headers.size(); ++i) {
    const THeader& header = headers[i];
    const std::string which = "Custom header " + std::to_string(i + 1);
    if (unsafe(header.Name)) {
      return which + " not sent: its name contains CR, LF or NUL";
    }
    if (unsafe(header.Value)) {
      return which + " (" + header.Name + ") not sent: its value contains CR, LF or NUL";
    }
  }
  return std::nullopt;
}

void TMyHTTPClient::AddResponseHeader(std::string name, std::string value) {
  FResponseHeaders.AddHeader(std::move(name), std::move(value));
}

// Any status counts as an answer: a 404 keeps its body and headers, and the error message stays
// empty as PrepareRequest left it.
int TMyHTTPClient::SetAnswer(int statusCode) {
  FResultCode = statusCode;
  return statusCode;
}

int TMyHTTPClient::SetTransportFailure(std::string message) {
  // A half-received answer must never pass for data.
  FResponse.clear();
  FResponseHeaders.Clear();
  FLastErrorMessage = std::move(message);
  FResultCode = TransportFailureCode;
  return TransportFailureCode;
}

namespace {

// curl_global_init is not safe to race with other threads using the library;
// a function-local static runs it exactly once, before any handle exists.
void EnsureCurlInitialised() {
  // The result is kept, not just the fact of the call, so after a failed set-up each later
  // constructor throws again without a second attempt.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw EHTTPClientError(std::string("Cannot initialise libcurl: ") + curl_easy_strerror(result));
  }
}

struct TSListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TSList = std::unique_ptr<curl_slist, TSListDeleter>;

// "Name: value" lines for the library; an empty value needs "Name;", since
// "Name:" alone would remove the header instead of sending it empty.
TSList BuildHeaderLines(const THeaderList& headers) {
  // With no custom headers this stays null, which libcurl takes as an empty list.
  TSList lines;
  for (const THeader& header : headers.Items()) {
    const std::string line =
        header.Value.empty() ? header.Name + ";" : header.Name + ": " + header.Value;
    // curl_slist_append copies the line and returns the list's head, or null with the old list
    // untouched. Ownership is therefore released only after the check: on failure `lines` still
    // frees what was built, and on success reset does not free the list it is about to own.
    curl_slist* appended = curl_slist_append(lines.get(), line.c_str());
    if (!appended) throw EHTTPClientError("Out of memory building the request headers");
    (void)lines.release();
    lines.reset(appended);
  }
  return lines;
}

// Setting CURLOPT_CAINFO would replace the system's authorities, so the
// extra one travels with them in one in-memory bundle. nullopt leaves the
// library's own defaults.
std::optional<std::string> TrustedCertificates(CURL* handle) {
  const char* extraFile = std::getenv("CORVANTA_CA_FILE");
  // A variable set to an empty string counts as not set.
  if (!extraFile || !*extraFile) return std::nullopt;
  std::optional<std::string> extra = ReadFileBytes(extraFile);
  if (!extra) {
    throw EHTTPClientError(std::string("Cannot read the CA file named by CORVANTA_CA_FILE: ") +
                           extraFile);
  }
  std::string bundle;
  char* systemFile = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile) {
    bundle = ReadFileBytes(systemFile).value_or("");
  }
  // The newline keeps the two PEM texts apart; if the system file lacks a final one, its last END
  // line would otherwise run into the first BEGIN line of the extra file.
  bundle += "\n" + *extra;
  return bundle;
}

}  // namespace

// Owns one easy handle for the client's lifetime, so connections can be reused between requests.
// Errors stick: after a refused option, the later SetOption calls and Perform do nothing, and
// Perform returns that first error. Copying is barred because two owners would clean up one
// handle.
class TMyNativeHTTPClient::TCurlEasy {
 public:
  TCurlEasy() : FHandle(curl_easy_init()) {
    if (!FHandle) throw EHTTPClientError("Cannot create a libcurl handle");
  }
  ~TCurlEasy() { curl_easy_cleanup(FHandle); }
  TCurlEasy(const TCurlEasy&) = delete;
  TCurlEasy& operator=(const TCurlEasy&) = delete;

  CURL* Handle() const { return FHandle; }

  // Starts a new set of options; the connection and TLS session caches stay.
  void Reset() {
    curl_easy_reset(FHandle);
    FResult = CURLE_OK;
    FErrorBuffer[0] = '\0';
    // The reset also dropped the error buffer, so it is registered again before the other options.
    // libcurl keeps the pointer, which is why the buffer is a member and not a local.
    SetOption(CURLOPT_ERRORBUFFER, FErrorBuffer);
  }

  // Remembers the first failure, so a run of options is checked once.
  template <class T>
  void SetOption(CURLoption option, T value) {
    // curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
    // expects; hence the 1L literals and the casts to long and curl_off_t in Get.
    if (FResult == CURLE_OK) FResult = curl_easy_setopt(FHandle, option, value);
  }

  CURLcode Perform() {
    if (FResult == CURLE_OK) FResult = curl_easy_perform(FHandle);
    return FResult;
  }

  std::string ErrorMessage() const {
    // libcurl does not fill the buffer for every failure; the general text for the code then
    // stands in.
    return FErrorBuffer[0] ? std::string(FErrorBuffer) : curl_easy_strerror(FResult);
  }

 private:
  CURL* FHandle;
  CURLcode FResult = CURLE_OK;
  char FErrorBuffer[CURL_ERROR_SIZE] = {};
};

TMyNativeHTTPClient::TMyNativeHTTPClient() {
  EnsureCurlInitialised();
  FCurl = std::make_unique<TCurlEasy>();
}

// Defined here because unique_ptr needs the complete TCurlEasy to delete it, and the header only
// declares that class.
TMyNativeHTTPClient::~TMyNativeHTTPClient() = default;

int TMyNativeHTTPClient::Get() {
  PrepareRequest();
  if (std::optional<std::string> problem = UnsafeCustomHeaderMessage()) return Fail(*problem);
  try {
    TCurlEasy& curl = *FCurl;
    curl.Reset();
    // Must outlive Perform: libcurl copies string options such as the URL, but keeps only a
    // pointer to this list.
    const TSList headerLines = BuildHeaderLines(CustomHeaders());
    const std::optional<std::string> trusted = TrustedCertificates(curl.Handle());

    curl.SetOption(CURLOPT_URL, URL().c_str());
    curl.SetOption(CURLOPT_HTTPGET, 1L);
    curl.SetOption(CURLOPT_PROTOCOLS_STR, "https");
    // A 302 thus ends in SetAnswer like any other status, with its Location among the response
    // headers.
    curl.SetOption(CURLOPT_FOLLOWLOCATION, 0L);
    // Time-outs without signals: the library is used from several threads.
    curl.SetOption(CURLOPT_NOSIGNAL, 1L);
    curl.SetOption(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout().count()));
    // This limit includes connecting, so the two time-outs overlap: with the defaults of 10 s and
    // 30 s, a connection made after 9 s leaves 21 s for the rest.
    curl.SetOption(CURLOPT_TIMEOUT_MS, static_cast<long>(ReadTimeout().count()));
    curl.SetOption(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl.SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
    curl.SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
    if (trusted) {
      // CURL_BLOB_COPY makes libcurl take its own copy during the call, so the blob may go out of
      // scope right after it.
      curl_blob blob{const_cast<char*>(trusted->data()), trusted->size(), CURL_BLOB_COPY};
      curl.SetOption(CURLOPT_CAINFO_BLOB, &blob);
    }
    curl.SetOption(CURLOPT_USERAGENT, UserAgent().c_str());
    curl.SetOption(CURLOPT_HTTPHEADER, headerLines.get());
    curl.SetOption(CURLOPT_WRITEFUNCTION, &TMyNativeHTTPClient::OnBody);
    curl.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
    curl.SetOption(CURLOPT_HEADERFUNCTION, &TMyNativeHTTPClient::OnHeaderLine);
    curl.SetOption(CURLOPT_HEADERDATA, static_cast<void*>(this));
    // Refuses at once an answer that announces its size; OnBody stops one
    // that does not.
    curl.SetOption(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxResponseBytes));
    // Left true by an earlier request, it would make an unrelated failure of this one read as an
    // oversized answer.
    FResponseTooLarge = false;

    if (const CURLcode result = curl.Perform(); result != CURLE_OK) {
      // An announced size fails with CURLE_FILESIZE_EXCEEDED, while a stop by OnBody surfaces as a
      // plain write error that only the flag tells apart.
      if (FResponseTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        const std::string message = "The answer is larger than " +
                                    std::to_string(MaxResponseBytes / (1024 * 1024)) +
                                    " MiB and was refused";
        LogWarning(message + " (" + URL() + ")");
        return SetTransportFailure(message);
      }
      return Fail(curl.ErrorMessage());
    }
    long status = 0;
    curl_easy_getinfo(curl.Handle(), CURLINFO_RESPONSE_CODE, &status);
    return SetAnswer(static_cast<int>(status));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

int TMyNativeHTTPClient::Fail(std::string message) {
  DebugMsg("TMyNativeHTTPClient.Get Error: " + message + " URL = " + URL());
  return SetTransportFailure(std::move(message));
}

// Returning less than the bytes offered makes the library abort the
// transfer, which is how an allocation failure gets reported; exceptions
// must not cross the library's C frames.
size_t TMyNativeHTTPClient::OnBody(char* data, size_t size, size_t count, void* client) {
  try {
    auto* self = static_cast<TMyNativeHTTPClient*>(client);
    // The body arrives in pieces, so the sum is tested before each is appended: exactly 16,777,216
    // bytes still pass, one more ends the transfer.
    if (self->Response().size() + size * count > MaxResponseBytes) {
      self->FResponseTooLarge = true;
      return 0;
    }
    self->AppendResponse(std::string_view(data, size * count));
    return size * count;
  } catch (...) {
    return 0;
  }
}

size_t TMyNativeHTTPClient::OnHeaderLine(char* data, size_t size, size_t count, void* client) {
  try {
    auto* self = static_cast<TMyNativeHTTPClient*>(client);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      self->ClearResponseHeaders();
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      self->AddResponseHeader(std::string(Trim(line.substr(0, colon))),
                              std::string(Trim(line.substr(colon + 1))));
    }
    return size * count;
  } catch (...) {
    return 0;
  }
}

}  // namespace corvanta
