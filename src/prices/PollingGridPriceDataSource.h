// A price source that polls its service from a timer thread of its own. It
// fetches on every one-second tick until it holds a final price for an
// interval that has not ended, then waits until that interval ends plus
// GetPriceDelay seconds, so the service has published the next price. The
// wait runs on the monotonic clock, so a wall clock set back cannot stall
// the polling; a wall clock set by more than WallClockStepLimit is logged
// and the prices are asked for again at once.
//
// Only an interval that contains now (IsCurrentInterval) is current: a
// "current" price dated in the future or already over raises no update and
// keeps the source polling, as an estimate does, with a warning in the log
// once per such interval.
//
// The timer thread calls the concrete source's operations, so it must have
// ended before that class's destructor runs: the owner calls StopThreads
// first (the composition root does for every component), and each concrete
// source's destructor calls StopPolling for owners that do not. Should this
// class's destructor still find the thread running, it reports a critical
// error (EThreadStillRunning).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "prices/GridPriceDataSource.h"
#include "runtime/ThreadBasedTimer.h"
#include "runtime/TimeSources.h"

namespace corvanta {

class TPollingGridPriceDataSource : public TGridPriceDataSource {
 public:
  CORVANTA_CLASS(TPollingGridPriceDataSource, TGridPriceDataSource)
  static void DescribeClass(TClassDescription<TPollingGridPriceDataSource>& c);

  static constexpr int32_t DefaultGetPriceDelay = 20;
  // Seconds: a longer wait would let whole price intervals pass unread.
  static constexpr int32_t MaxGetPriceDelay = 3600;

  TPollingGridPriceDataSource() = default;
  // Reports a timer thread still running here (see above), then stops it.
  ~TPollingGridPriceDataSource() override;

  // StopPolling.
  void StopThreads() override { StopPolling(); }

  // Seconds to wait after the current interval ends before asking again.
  int32_t GetPriceDelay() const { return FGetPriceDelay; }
  void SetGetPriceDelay(int32_t seconds) { FGetPriceDelay = seconds; }
  // End (UTC) of the current interval whose price is final; 0 until one is.
  TDateTime CurrentPricingValidTo() const { return FCurrentPricingValidTo; }

  // Starts or stops the timer; the first tick comes one second after enabling.
  void SetEnabled(bool value) override;
  // Whether the timer thread is polling.
  bool Polling() const { return FTimer && FTimer->Enabled(); }

  // One tick of the poll, on the timer thread: fetches once the interval
  // that ended at CurrentPricingValidTo is GetPriceDelay past, or at once
  // when the wall clock was set, and queues OnUpdate when the fetch leaves
  // a final price for an interval not yet ended. A failure of the fetch
  // escapes to the caller; the timer logs it and ticks on.
  void OnTimer();

 protected:
  // Fetches and parses one answer of the service.
  virtual void InternalFetchPrices() = 0;
  // The wall clock was set: the next fetch should ask the service whatever
  // a back-off says. Timer thread.
  virtual void WallClockStepped() {}

  // Sets the current price from the parsed current interval (`startUTC` to
  // `endUTC`) and logs it; a final price also sets CurrentPricingValidTo to
  // `endUTC`. Hold the lock.
  void SetCurrentInterval(float price, bool isEstimate, TDateTime startUTC, TDateTime endUTC);

  // A new answer is about to be parsed: it has given no current interval yet.
  void BeginAnswer() { FAnswerHasCurrentInterval = false; }
  // The answer last parsed gave a current interval that is current by the
  // local clock. A misdated one is logged as a warning, once per interval.
  // Timer thread.
  bool HoldsCurrentInterval();

  // Stops the timer thread and waits for it; enabling again starts a new one.
  // A concrete source calls it first thing in its destructor.
  void StopPolling();

 private:
  void FetchPrices();

  // Made on first enable: its name needs the concrete class.
  std::unique_ptr<TThreadBasedTimer> FTimer;
  std::atomic<int32_t> FGetPriceDelay{DefaultGetPriceDelay};
  std::atomic<TDateTime> FCurrentPricingValidTo{0};
  // Timer thread only, like those below: when CurrentPricingValidTo comes,
  // on the monotonic clock; none until a final price is held.
  std::optional<TMonotonicTime> FPricingValidUntil;
  TWallClockStepWatch FWallClockWatch;
  bool FAnswerHasCurrentInterval = false;
  // The last fetch left a final price for an interval that was not the
  // current one: no reason to stop asking until one is.
  bool FHoldsMisdatedFinalPrice = false;
  // The misdated interval last warned about, so each is logged once.
  TDateTime FWarnedStartUTC = 0;
  TDateTime FWarnedEndUTC = 0;
};

}  // namespace corvanta
