/*
 * Decides on each timer tick whether to ask for prices, and after a fetch whether the held price
 * may be announced. OnTimer leads to FetchPrices, which runs the subclass's InternalFetchPrices;
 * parsing there calls SetCurrentInterval, and the end time it stores for a final price decides
 * when the next fetch is due. BeginAnswer has to come before parsing, so that HoldsCurrentInterval
 * speaks of that answer alone.
 */
#include "prices/PollingGridPriceDataSource.h"

#include "common/DateUtils.h"
#include "common/FormatSettings.h"
#include "runtime/Logging.h"
#include "runtime/Threads.h"
#include "runtime/TimeSources.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TPollingGridPriceDataSource)

void TPollingGridPriceDataSource::DescribeClass(TClassDescription<TPollingGridPriceDataSource>& c) {
  c.Property("GetPriceDelay", &T::GetPriceDelay, &T::SetGetPriceDelay)
      .Default(DefaultGetPriceDelay)
      .Range(0, MaxGetPriceDelay)
      .Unit("seconds")
      .Help("wait after an interval ends before asking for the next price");
  c.Property("CurrentPricingValidTo", &T::CurrentPricingValidTo).StoreOff();
}

TPollingGridPriceDataSource::~TPollingGridPriceDataSource() {
  // Tested before StopPolling, which resets FTimer and would leave nothing to detect.
  if (FTimer && FTimer->ThreadRunning()) ReportThreadStillRunning(FTimer->Name());
  StopPolling();
}

void TPollingGridPriceDataSource::StopPolling() { FTimer.reset(); }

void TPollingGridPriceDataSource::SetEnabled(bool value) {
  TInherited::SetEnabled(value);
  if (!FTimer) {
    // Disabling a source that has no timer creates none.
    if (!value) return;
    FTimer = std::make_unique<TThreadBasedTimer>(ClassType()->ClassName() + ".Timer");
    FTimer->SetEventFireMethod(efm_TimerThread);
    FTimer->SetOnTimer([this](TThreadBasedTimer&) { OnTimer(); });
  }
  FTimer->SetEnabled(value);
}

void TPollingGridPriceDataSource::OnTimer() {
  if (const auto step = FWallClockWatch.Check()) {
    LogWarning(ClassType()->TypeStr() + ": " + WallClockStepText(*step) +
               "; asking for the prices again at once");
    // Must precede the fetch: THTTPGridPriceDataSource lifts its back-off here, and
    // InternalFetchPrices could otherwise return without a request.
    WallClockStepped();
    FetchPrices();
    return;
  }
  // With an interval ending at 12:05:00 and a delay of 20, ticks before 12:05:20 fetch nothing
  // unless the held price is misdated.
  const bool due = !FPricingValidUntil ||
                   MonotonicNow() >= *FPricingValidUntil + std::chrono::seconds(FGetPriceDelay);
  if (due || FHoldsMisdatedFinalPrice) FetchPrices();
}

void TPollingGridPriceDataSource::FetchPrices() {
  // An exception here skips the rest: no update is sent and FHoldsMisdatedFinalPrice keeps its
  // earlier value.
  InternalFetchPrices();
  const TDateTime now = UTCNow();
  const bool finalPriceHeld =
      !CurrentSellPriceIsEstimate() &&
      DateTimeToMilliseconds(FCurrentPricingValidTo) > DateTimeToMilliseconds(now);
  // Evaluated even when a back-off skipped the request, so a final price dated ahead is announced
  // once its interval begins.
  const bool current = IsCurrentInterval(CurrentIntervalStartUTC(), CurrentIntervalEndUTC(), now);
  FHoldsMisdatedFinalPrice = finalPriceHeld && !current;
  if (finalPriceHeld && current) SendOnUpdateEvent();
}

bool TPollingGridPriceDataSource::HoldsCurrentInterval() {
  if (!FAnswerHasCurrentInterval) return false;
  const TDateTime start = CurrentIntervalStartUTC();
  const TDateTime end = CurrentIntervalEndUTC();
  const TDateTime now = UTCNow();
  if (IsCurrentInterval(start, end, now)) return true;
  if (start != FWarnedStartUTC || end != FWarnedEndUTC) {
    FWarnedStartUTC = start;
    FWarnedEndUTC = end;
    LogWarning(ClassType()->TypeStr() + " gave " + FormatDateTime("hh:nn:ss", LocalTimeOf(start)) +
               " to " + FormatDateTime("hh:nn:ss", LocalTimeOf(end)) +
               " as the current interval, but the local clock says " +
               FormatDateTime("hh:nn:ss", LocalNow()) +
               "; its price is not used for deciding and the prices are asked for again");
  }
  return false;
}

void TPollingGridPriceDataSource::SetCurrentInterval(float price, bool isEstimate,
                                                     TDateTime startUTC, TDateTime endUTC) {
  FAnswerHasCurrentInterval = true;
  SetCurrentIntervalTimes(startUTC, endUTC);
  SetCurrentSellPrice(price, isEstimate);
  // An estimate leaves both end times at the last final price's interval, so once that is over and
  // the delay has passed, polling goes on.
  if (isEstimate) {
    DebugMsg("Estimated Sell Price is: " + FloatToStr(price, TFormatSettings::Invariant()));
  } else {
    FCurrentPricingValidTo = endUTC;
    FPricingValidUntil = MonotonicAt(endUTC);
    LogMessage("Current Sell Price: " + FloatToStr(price, TFormatSettings::Invariant()),
               log_Normal);
  }
}

}  // namespace corvanta
