/*
 * Keeps the price list and current price that a concrete source fills in, and answers questions
 * about the hours up to the next 09:00. Public queries take the critical section and then call a
 * virtual Internal method, so an overriding source runs with the lock already held. The current
 * price and its interval times are atomics and are read without that lock. Updates are queued to
 * the main thread and tied to the source's lifetime.
 */
#include "prices/GridPriceDataSource.h"

#include "runtime/TimeSources.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TGridPriceDataSource)

void TGridPriceDataSource::DescribeClass(TClassDescription<TGridPriceDataSource>& c) {
  // State, not settings: StoreOff covers both.
  c.Property("CurrentSellPrice", &T::CurrentSellPrice).StoreOff();
  c.Property("CurrentSellPriceIsEstimate", &T::CurrentSellPriceIsEstimate);
}

TGridPriceDataSource::~TGridPriceDataSource() {
  // Queued OnUpdate work must never reach a source that is going away.
  FLifetime.Invalidate();
}

const ICriticalSectionEx<>& TGridPriceDataSource::CriticalSection() const {
  // Threads that ask for the first time together wait here until one of them has created the
  // section, so they all get the same one.
  std::call_once(FCriticalSectionCreated, [this] {
    FCriticalSection = TCriticalSectionEx<>::Create(ClassType()->ClassName() + ".CriticalSection");
  });
  return FCriticalSection;
}

float TGridPriceDataSource::GetMinSellPrice(float durationHours) const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  return InternalGetMinSellPrice(durationHours);
}

TDateTime TGridPriceDataSource::GetHighPriceEnd(float price) const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  return InternalGetHighPriceEnd(price);
}

float TGridPriceDataSource::InternalGetMinSellPrice(float durationHours) const {
  // Read once, so that both ends of the window come from the same moment; two readings around
  // 09:00 could differ by a day in the end.
  const TDateTime now = LocalNow();
  return FSellPrices.GetMinPrice(durationHours, now, EndCheckTime(now));
}

TDateTime TGridPriceDataSource::InternalGetHighPriceEnd(float price) const {
  const TDateTime now = LocalNow();
  return FSellPrices.GetHighPriceEnd(price, now, EndCheckTime(now));
}

TDateTime TGridPriceDataSource::EndCheckTime(TDateTime localNow) {
  // Compared to the millisecond, so 09:00:00.000 itself still ends today.
  const TDateTime cutOffToday = DateOf(localNow) + PriceCheckCutOffTime * OneHour;
  // At 08:30 the window ends at 09:00 today, at 09:30 it ends at 09:00 tomorrow.
  if (DateTimeToMilliseconds(localNow) > DateTimeToMilliseconds(cutOffToday)) {
    return cutOffToday + 1;
  }
  return cutOffToday;
}

TTimeBasedPrices TGridPriceDataSource::CopySellPrices() const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  // The copy is complete before the guard is released, so the caller can use it without the lock.
  return FSellPrices;
}

void TGridPriceDataSource::SetCurrentSellPrice(float price, bool isEstimate) {
  FCurrentSellPriceIsEstimate = isEstimate;
  FCurrentSellPrice = price;
}

void TGridPriceDataSource::SetCurrentIntervalTimes(TDateTime startUTC, TDateTime endUTC) {
  FCurrentIntervalStartUTC = startUTC;
  FCurrentIntervalEndUTC = endUTC;
}

bool TGridPriceDataSource::IsCurrentInterval(TDateTime startUTC, TDateTime endUTC,
                                             TDateTime utcNow) {
  const int64_t now = DateTimeToMilliseconds(utcNow);
  // The end is exclusive and the start has a minute's tolerance: at 10:00:00 an interval starting
  // at 10:00:45 is current, one starting at 10:01:30 is not.
  return DateTimeToMilliseconds(endUTC) > now &&
         DateTimeToMilliseconds(startUTC) <= now + MaxEarlyIntervalStart.count();
}

TNotifyEvent TGridPriceDataSource::OnUpdate() const {
  std::lock_guard lock(FOnUpdateLock);
  // Returns a copy, so the handler is called with the mutex free and may itself call SetOnUpdate
  // without a deadlock.
  return FOnUpdate;
}

void TGridPriceDataSource::SetOnUpdate(TNotifyEvent handler) {
  std::lock_guard lock(FOnUpdateLock);
  FOnUpdate = std::move(handler);
}

void TGridPriceDataSource::SendOnUpdateEvent() {
  // With no handler nothing is queued, so one assigned later hears only of later updates.
  if (!OnUpdate()) return;
  // The handler is read when the update runs: one detached meanwhile (its
  // manager destroyed) is not called.
  QueueForMainThread(
      [this] {
        if (const TNotifyEvent handler = OnUpdate()) handler(*this);
      },
      FLifetime);
}

TGridPriceDataSourceFactory& GridPriceDataSourceFactory() {
  // Built on the first call, so registration does not depend on the order in which static objects
  // are initialised.
  static TGridPriceDataSourceFactory factory;
  return factory;
}

void RegisterGridPriceDataSourceClass(TClassRef classType) {
  GridPriceDataSourceFactory().RegisterClass(classType);
}

}  // namespace corvanta
