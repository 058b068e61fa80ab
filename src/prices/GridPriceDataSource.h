// The price source role: what the grid pays for exported energy now and in
// the coming hours. A concrete source fills the price list and the current
// price from its service; the battery manager asks the two questions below
// and subscribes to OnUpdate, which always arrives on the main thread.
//
//   std::unique_ptr<TGridPriceDataSource> source =
//       GridPriceDataSourceFactory().CreateObjectFromSubPath(store, "PriceDataSource");
//   source->SetOnUpdate([this](TBaseClass&) { DecisionPass(); });
//   source->SetEnabled(true);
//   ... source->GetMinSellPrice(availableKWh / exportRateKW) ...
//
// The composition root registers the classes once at start-up, in the
// program's order: RegisterGridPriceDataSourceClass(TAmberPriceDataSource::
// StaticClassType()), then the LocalVolts source.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "framework/BaseClass.h"
#include "framework/ClassFactory.h"
#include "prices/TimeBasedPrices.h"
#include "runtime/CriticalSection.h"
#include "runtime/MainThreadQueue.h"

namespace corvanta {

class TGridPriceDataSource : public TFactoryObject {
 public:
  CORVANTA_CLASS(TGridPriceDataSource, TFactoryObject)
  static void DescribeClass(TClassDescription<TGridPriceDataSource>& c);

  // The hour of the local day at which the price check window ends.
  static constexpr int PriceCheckCutOffTime = 9;

  TGridPriceDataSource() = default;
  ~TGridPriceDataSource() override;

  // The lowest price still earned when exporting for `durationHours` in the
  // best-paid intervals from now until EndCheckTime (0 when they hold less
  // than that). Main thread; takes the lock.
  float GetMinSellPrice(float durationHours) const;
  // When the current run of prices at or above `price` ends, before
  // EndCheckTime (local time; now when there is no such end). Takes the lock.
  TDateTime GetHighPriceEnd(float price) const;
  // The end of the price check window for the local time `localNow`: the next
  // 09:00 local, or `localNow` itself when it is exactly 09:00:00.000.
  static TDateTime EndCheckTime(TDateTime localNow);

  // The prices' currency (ISO 4217, "AUD"), whose hundredth a cent is;
  // empty when the source does not say.
  virtual std::string CurrencyCode() const { return ""; }
  // The Data/ file of the answer the price list came from; empty when the
  // source keeps none. Any thread.
  virtual std::string AnswerFile() const { return ""; }
  // Cents per kWh for the current interval; readable from any thread.
  float CurrentSellPrice() const { return FCurrentSellPrice; }
  // The service has not yet made the current price final.
  bool CurrentSellPriceIsEstimate() const { return FCurrentSellPriceIsEstimate; }
  // Start and end (UTC) of the interval the current price is for, as the
  // service dated it; 0 until an answer gave one. Readable from any thread.
  TDateTime CurrentIntervalStartUTC() const { return FCurrentIntervalStartUTC; }
  TDateTime CurrentIntervalEndUTC() const { return FCurrentIntervalEndUTC; }

  // A service's clock and this computer's may differ a little; an interval
  // that starts more than this ahead of the local clock is misdated, not early.
  static constexpr std::chrono::milliseconds MaxEarlyIntervalStart{60'000};
  // The interval from `startUTC` to `endUTC` is the current one at `utcNow`:
  // it has not ended and starts no more than MaxEarlyIntervalStart ahead.
  static bool IsCurrentInterval(TDateTime startUTC, TDateTime endUTC, TDateTime utcNow);
  // The intervals of the latest answer (start times local), copied under the lock.
  TTimeBasedPrices CopySellPrices() const;

  bool Enabled() const { return FEnabled; }
  // Main thread. A polling source starts or stops its timer here.
  virtual void SetEnabled(bool value) { FEnabled = value; }

  TNotifyEvent OnUpdate() const;
  // Called with this source as sender, on the main thread, after a fetch
  // that yields a final current price for an interval not yet ended.
  void SetOnUpdate(TNotifyEvent handler);

  // Named after the object's class + ".CriticalSection"; guards the price
  // list and the current price while they are rewritten or queried.
  const ICriticalSectionEx<>& CriticalSection() const;

 protected:
  // Called with the lock held.
  virtual float InternalGetMinSellPrice(float durationHours) const;
  virtual TDateTime InternalGetHighPriceEnd(float price) const;

  // The price list itself; hold CriticalSection while using it.
  TTimeBasedPrices& SellPrices() { return FSellPrices; }
  const TTimeBasedPrices& SellPrices() const { return FSellPrices; }
  void SetCurrentSellPrice(float price, bool isEstimate);
  void SetCurrentIntervalTimes(TDateTime startUTC, TDateTime endUTC);

  // Queues OnUpdate to the main thread when a handler is assigned; returns at
  // once. Work queued by a source that is destroyed before it runs is
  // dropped, and the handler in force when it runs is the one called.
  void SendOnUpdateEvent();

 private:
  // The class is known only once the object is fully built.
  mutable std::once_flag FCriticalSectionCreated;
  mutable ICriticalSectionEx<> FCriticalSection;
  TTimeBasedPrices FSellPrices;
  std::atomic<float> FCurrentSellPrice{0};
  std::atomic<bool> FCurrentSellPriceIsEstimate{false};
  std::atomic<TDateTime> FCurrentIntervalStartUTC{0};
  std::atomic<TDateTime> FCurrentIntervalEndUTC{0};
  bool FEnabled = false;
  // Set on the main thread, read by the fetching thread.
  mutable std::mutex FOnUpdateLock;
  TNotifyEvent FOnUpdate;
  TLifetimeToken FLifetime;
};

// The registry of the price source role.
class TGridPriceDataSourceFactory : public TFactory<TGridPriceDataSource> {
 public:
  TGridPriceDataSourceFactory() : TFactory("TGridPriceDataSourceFactory") {}
};

// The process-wide price source factory.
TGridPriceDataSourceFactory& GridPriceDataSourceFactory();
// Adds a price source class to it (start-up, in the program's fixed order).
void RegisterGridPriceDataSourceClass(TClassRef classType);

}  // namespace corvanta
