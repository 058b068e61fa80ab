#include "prices/PollingGridPriceDataSource.h"

#include "common/FormatSettings.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TPollingGridPriceDataSource)

void TPollingGridPriceDataSource::DescribeClass(TClassDescription<TPollingGridPriceDataSource>& c) {
  c.Property("GetPriceDelay", &T::GetPriceDelay, &T::SetGetPriceDelay)
      .Default(DefaultGetPriceDelay)
      .Range(0, MaxGetPriceDelay)
      .Unit("s");
  c.Property("CurrentPricingValidTo", &T::CurrentPricingValidTo).StoreOff();
}

TPollingGridPriceDataSource::~TPollingGridPriceDataSource() {
  if (FTimer && FTimer->ThreadRunning()) ReportThreadStillRunning(FTimer->Name());
  StopPolling();
}

void TPollingGridPriceDataSource::StopPolling() { FTimer.reset(); }

void TPollingGridPriceDataSource::SetEnabled(bool value) {
  TInherited::SetEnabled(value);
  if (!FTimer) {
    if (!value) return;
    FTimer = std::make_unique<TThreadBasedTimer>(ClassType()->ClassName() + ".Timer");
    FTimer->SetEventFireMethod(efm_TimerThread);
    FTimer->SetOnTimer([this](TThreadBasedTimer&) { OnTimer(); });
  }
  FTimer->SetEnabled(value);
}

void TPollingGridPriceDataSource::OnTimer() {
  // Whole milliseconds, so the due moment is exact.
  const int64_t dueAt =
      DateTimeToMilliseconds(FCurrentPricingValidTo) + static_cast<int64_t>(FGetPriceDelay) * 1000;
  if (DateTimeToMilliseconds(UTCNow()) >= dueAt) FetchPrices();
}

void TPollingGridPriceDataSource::FetchPrices() {
  InternalFetchPrices();
  if (!CurrentSellPriceIsEstimate() &&
      DateTimeToMilliseconds(FCurrentPricingValidTo) > DateTimeToMilliseconds(UTCNow())) {
    SendOnUpdateEvent();
  }
}

void TPollingGridPriceDataSource::SetCurrentInterval(float price, bool isEstimate,
                                                     TDateTime endUTC) {
  SetCurrentSellPrice(price, isEstimate);
  if (isEstimate) {
    DebugMsg("Estimated Sell Price is: " + FloatToStr(price));
  } else {
    FCurrentPricingValidTo = endUTC;
    LogMessage("Current Sell Price: " + FloatToStr(price), log_Normal);
  }
}

}  // namespace corvanta
