#include "prices/HTTPGridPriceDataSource.h"

#include <optional>

#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "web/ResponseArchive.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(THTTPGridPriceDataSource)

namespace {

constexpr int HTTPOK = 200;
constexpr int HTTPTooManyRequests = 429;

}  // namespace

THTTPGridPriceDataSource::THTTPGridPriceDataSource()
    : FHTTPClient(std::make_unique<TMyNativeHTTPClient>()) {}

THTTPGridPriceDataSource::~THTTPGridPriceDataSource() = default;

void THTTPGridPriceDataSource::AddHeaders(THeaderList&) const {}

void THTTPGridPriceDataSource::InternalLoadSettings(TSettingsStore& store) {
  TInherited::InternalLoadSettings(store);
  FHTTPClient->SetURL(URL());
  FHTTPClient->CustomHeaders().Clear();
  AddHeaders(FHTTPClient->CustomHeaders());
}

void THTTPGridPriceDataSource::InternalFetchPrices() {
  if (!FBackoff.MayRequest(MonotonicNow())) return;
  const int status = FHTTPClient->Get();
  if (status != HTTPOK) {
    RecordFailedRequest(status);
    return;
  }
  FPreviousData = std::move(FCurrentData);
  FCurrentData = FHTTPClient->Response();
  // The same text is not parsed again, but whether it still holds the
  // current interval is asked anew: an interval served after its end is stale.
  if (FCurrentData != FPreviousData) {
    ArchiveCurrentData();
    FCurrentDataParsed = false;
    BeginAnswer();
    try {
      ProcessResponse(FCurrentData);
    } catch (const EUnusableServiceAnswer& e) {
      // Refused whole before anything changed. The same text is not read
      // again, so the error is said once per answer; the back-off counts on.
      LogError(e.Message());
      RecordFailure("an answer that could not be used: " + e.Message());
      return;
    } catch (const std::exception& e) {
      RecordUnusableAnswer(e.what());
      throw;
    }
    FCurrentDataParsed = true;
  }
  if (!FCurrentDataParsed) {
    RecordUnusableAnswer("the same text as the last answer, which could not be read");
  } else if (!HoldsCurrentInterval()) {
    RecordUnusableAnswer("no current interval that contains now");
  } else {
    FBackoff.RecordSuccess();
  }
}

void THTTPGridPriceDataSource::RecordFailedRequest(int status) {
  DebugMsg("Got HTTP Response of " + std::to_string(status) + " for " + SourceName());
  std::optional<TDateTime> serverRetryTime;
  if (status == HTTPTooManyRequests) {
    serverRetryTime = ServerRetryTime(FHTTPClient->ResponseHeaders(), UTCNow());
  }
  // The client's message names the fault (a refused header included) but
  // never a header's value.
  RecordFailure(status == TMyHTTPClient::TransportFailureCode ? FHTTPClient->LastErrorMessage()
                                                              : "HTTP " + std::to_string(status),
                serverRetryTime);
}

void THTTPGridPriceDataSource::RecordUnusableAnswer(const std::string& reason) {
  DebugMsg(SourceName() + " answer not used: " + reason);
  RecordFailure("an answer that could not be used: " + reason);
}

void THTTPGridPriceDataSource::RecordFailure(const std::string& lastFailure,
                                             std::optional<TDateTime> serverRetryTime) {
  std::optional<TMonotonicTime> retryAt;
  if (serverRetryTime) retryAt = MonotonicAt(*serverRetryTime);
  if (FBackoff.RecordFailure(MonotonicNow(), retryAt)) {
    LogWarning(
        SourceName() + " requests keep failing (last: " + lastFailure + "); asking again every " +
        std::to_string(std::chrono::duration_cast<std::chrono::minutes>(MaxRetryWait).count()) +
        " minutes until one succeeds");
  }
  if (const auto message = FBackoff.TakeCappedServerWaitMessage(SourceName())) {
    LogWarning(*message);
  }
}

void THTTPGridPriceDataSource::ArchiveCurrentData() {
  std::string file;
  // A copy that cannot be written must not cost the prices themselves.
  try {
    file = ArchiveResponse(SourceName(), FCurrentData);
  } catch (const EFileError& e) {
    LogException(e, "Could not keep a copy of the " + SourceName() + " answer");
  }
  const std::lock_guard lock(FAnswerFileLock);
  FAnswerFile = file;
}

std::string THTTPGridPriceDataSource::AnswerFile() const {
  const std::lock_guard lock(FAnswerFileLock);
  return FAnswerFile;
}

IAutoCriticalSection THTTPGridPriceDataSource::StartNewPriceList(const TServiceAnswer& answer) {
  IAutoCriticalSection guard = CriticalSection()->StartAutoCriticalSection();
  if (answer.IsJSON()) {
    // JSON of another shape is refused before anything changes.
    answer.RequireArray();
    SellPrices().Clear();
  } else {
    // Text that is not JSON at all costs the old list first, then raises.
    SellPrices().Clear();
    answer.RequireArray();
  }
  return guard;
}

}  // namespace corvanta
