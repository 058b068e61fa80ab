/*
 * Turns the events a view receives into history records and queues them in the store. Readings
 * pass through the minute aggregator first, while commands, decisions and prices are recorded as
 * they come. Remembered between events are the time of the last reading and the guard's reason in
 * force, so that repeats add nothing. Before Open and after Close, records are dropped silently.
 */
#include "app/HistoryRecorder.h"

#include <cmath>

#include "history/DecisionBasis.h"
#include "history/HistoryReport.h"
#include "management/BatteryManager.h"
#include "management/DecisionSummary.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// Rounds down before the cast, which alone would round towards zero: -0.5 becomes -1, not 0.
int64_t WholeSeconds(TDateTime utc) { return static_cast<int64_t>(std::floor(UnixSecondsOf(utc))); }

}  // namespace

// The refresh comes last because it needs both the store and the handler; without a handler no
// figures are worked out.
void THistoryRecorder::Open(const std::string& path, THistoryStore::TReportHandler onReport,
                            TEnergyHandler onEnergy) {
  FStore = std::make_unique<THistoryStore>(path, std::move(onReport));
  FOnEnergy = std::move(onEnergy);
  RefreshEnergy();
}

void THistoryRecorder::RefreshEnergy() {
  if (!FStore || !FOnEnergy) return;
  // The handler is captured by copy because the query runs on the store's thread. The clock is
  // read there too, so the figures are for the moment the query runs.
  FStore->Query([onEnergy = FOnEnergy](THistoryReader& reader) {
    onEnergy(ReadRecordedEnergy(reader, LocalNow(), DateTimeToUnixTime(UTCNow())));
  });
}

// The unfinished minute must be handed over before the store closes, or its readings would be
// lost. A second call finds no store and does nothing.
void THistoryRecorder::Close() {
  if (!FStore) return;
  if (auto last = FMinutes.Finish()) FStore->Record(*last);
  FStore->Close();
  FStore.reset();
}

void THistoryRecorder::Record(THistoryRecord record) {
  if (FStore) FStore->Record(std::move(record));
}

void THistoryRecorder::ShowRows(const TMainsBatteryController& controller,
                                const std::vector<TBatteryData>& rows) {
  // The set of rows tells which event this is: the reading's rows or the command's. Other sets are
  // ignored.
  if (rows == ReadDataRows()) {
    RecordReading(controller);
  } else if (rows == CurrentCommandRows()) {
    Record(TCommandRecord{
        WholeSeconds(UTCNow()), DecisionCommandText(controller.CurrentCommand()),
        "written; export limit read back " + FixedText(controller.ExportLimit(), 2) + " kW"});
  }
}

void THistoryRecorder::RecordReading(const TMainsBatteryController& controller) {
  const TDateTime readAt = controller.LastReadingTime();
  // Two updates queued before the main thread ran both see the latest reading.
  if (readAt == 0 || readAt == FLastReadingAt) return;
  FLastReadingAt = readAt;
  const TReadingValues values{.StateOfCharge = controller.StateOfCharge(),
                              .Solar = controller.SolarGeneration(),
                              .Inverter = controller.InverterPower(),
                              .Grid = controller.GridPower(),
                              .Battery = controller.BatteryPower(),
                              .Load = controller.LoadPower()};
  // A row comes back only when this reading completes a minute, so most readings write nothing and
  // the figures are refreshed once per row.
  if (auto finished = FMinutes.Add(UnixSecondsOf(readAt), values)) {
    Record(*finished);
    RefreshEnergy();
  }
}

void THistoryRecorder::ShowDecision(const TBatteryManager& manager) {
  std::optional<TDecisionRecord> record = DecisionRecordOf(manager, FDryRun);
  if (!record) return;
  // The time and the guard flag are taken now because the record is moved away below.
  const int64_t time = record->Time;
  const TDecisionSummary& decision = *manager.LastDecision();
  const bool guarded = record->ChosenBy == TDecisionChooser::Guard;
  Record(std::move(*record));
  // An unchanged reason records nothing. Going from guard A to guard B writes the end of A and the
  // start of B, and going from A back to the rules writes only the end of A.
  if (decision.Failsafe != FFailsafe) {
    // A guard that hands over to another guard ends one stretch and starts the next.
    if (!FFailsafe.empty()) Record(TFailsafeRecord{time, false, FFailsafe});
    if (guarded) Record(TFailsafeRecord{time, true, decision.Failsafe});
    FFailsafe = decision.Failsafe;
  }
  if (const TGridPriceDataSource* source = manager.GridPriceDataSource()) RecordPrices(*source);
  RefreshEnergy();
}

// The current interval is stored first, marked final unless its price is an estimate. Later
// intervals are always stored as not final.
void THistoryRecorder::RecordPrices(const TGridPriceDataSource& source) {
  const std::string name = source.ClassType()->ClassName();
  const int64_t currentStart = WholeSeconds(source.CurrentIntervalStartUTC());
  const int64_t currentEnd = WholeSeconds(source.CurrentIntervalEndUTC());
  if (source.CurrentIntervalEndUTC() > 0) {
    Record(TPriceRecord{currentStart, currentEnd, source.CurrentSellPrice(),
                        !source.CurrentSellPriceIsEstimate(), name});
  }
  // The intervals ahead are forecasts; the store keeps a final price over them.
  const TTimeBasedPrices prices = source.CopySellPrices();
  for (const TTimeBasedPrice& price : prices.Items()) {
    const int64_t start = WholeSeconds(LocalToUTC(price.StartTime));
    // Leaves out the current interval, recorded above, and earlier ones. With a current interval
    // of 14:00 to 14:30, an entry starting at 14:00 is skipped and one at 14:30 is kept.
    if (start < currentEnd) continue;
    Record(TPriceRecord{start, start + price.Duration, price.Price, false, name});
  }
}

// Uses the same record type as a real write, so only the outcome text tells them apart.
void THistoryRecorder::ShowDryRunWrite(const std::string& text) {
  Record(TCommandRecord{WholeSeconds(UTCNow()), text, "dry run: not written"});
}

}  // namespace corvanta
