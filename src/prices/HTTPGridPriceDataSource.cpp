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
  if (!FBackoff.MayRequest(UTCNow())) return;
  const int status = FHTTPClient->Get();
  if (status != HTTPOK) {
    RecordFailure(status);
    return;
  }
  FBackoff.RecordSuccess();
  FPreviousData = std::move(FCurrentData);
  FCurrentData = FHTTPClient->Response();
  if (FCurrentData == FPreviousData) return;
  ArchiveCurrentData();
  try {
    ProcessResponse(FCurrentData);
  } catch (const EUnusableServiceAnswer& e) {
    // Refused whole before anything changed. The same text is not read
    // again, so this is said once per answer.
    LogError(e.Message());
  }
}

void THTTPGridPriceDataSource::RecordFailure(int status) {
  DebugMsg("Got HTTP Response of " + std::to_string(status) + " for " + SourceName());
  const TDateTime now = UTCNow();
  std::optional<TDateTime> serverRetryTime;
  if (status == HTTPTooManyRequests) {
    serverRetryTime = ServerRetryTime(FHTTPClient->ResponseHeaders(), now);
  }
  if (FBackoff.RecordFailure(now, serverRetryTime)) {
    // The client's message names the fault (a refused header included) but
    // never a header's value.
    const std::string lastFailure = status == TMyHTTPClient::TransportFailureCode
                                        ? FHTTPClient->LastErrorMessage()
                                        : "HTTP " + std::to_string(status);
    LogWarning(
        SourceName() + " requests keep failing (last: " + lastFailure + "); asking again every " +
        std::to_string(std::chrono::duration_cast<std::chrono::minutes>(MaxRetryWait).count()) +
        " minutes until one succeeds");
  }
}

void THTTPGridPriceDataSource::ArchiveCurrentData() const {
  // A copy that cannot be written must not cost the prices themselves.
  try {
    ArchiveResponse(SourceName(), FCurrentData);
  } catch (const EFileError& e) {
    LogException(e, "Could not keep a copy of the " + SourceName() + " answer");
  }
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
