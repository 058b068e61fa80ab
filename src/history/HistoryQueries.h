// Reading History.db on a connection of its own, read-only, so a reader
// (the history command) runs beside the writer of a running program; WAL
// mode keeps each from waiting on the other. The writer reads through the
// same queries on its own connection (retention, the figures of today).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "history/EnergyLedger.h"
#include "history/HistoryRecords.h"
#include "history/SqliteDatabase.h"

namespace corvanta {

struct TBatteryPowerPeaks {
  double ChargeKW = 0;
  double DischargeKW = 0;
};

class THistoryReader {
 public:
  // ESqliteError when the file is missing or cannot be read.
  explicit THistoryReader(const std::string& path);
  // Reads through `db`, which outlives the reader.
  explicit THistoryReader(TSqliteDatabase& db);

  // Minute rows with from <= minute < to, in time order.
  std::vector<TMinuteReading> Readings(int64_t from, int64_t to);
  // Price intervals that overlap [from, to), by start.
  std::vector<TPriceRecord> Prices(int64_t from, int64_t to);
  // Decisions made in [from, to), with the last one before `from` first
  // (the one in force at `from`), in the order they were made; with what
  // each was made on when asked (a file of layout 3 or later); inputs that
  // do not read back are empty.
  enum class TWithBasis : uint8_t { No, Yes };
  std::vector<TDecisionRecord> Decisions(int64_t from, int64_t to,
                                         TWithBasis withBasis = TWithBasis::No);
  // The last decision made at or before `at`, with what it was made on;
  // none before the first.
  std::optional<TDecisionRecord> DecisionInForce(int64_t at);
  // The last decision made in [from, to) that was kept with what it was
  // made on; none when there is none.
  std::optional<TDecisionRecord> LastDecisionWithBasis(int64_t from, int64_t to);
  // The highest minute means of battery charge and discharge (kW) in [from, to).
  TBatteryPowerPeaks BatteryPowerPeaks(int64_t from, int64_t to);
  // The start of the latest minute row before `to`; none when there is none.
  std::optional<int64_t> LatestMinute(int64_t to);
  // The totals kept of days whose minutes are gone, by their labels
  // ("2024-10-06"), from `first` to `last`; none from a file without them.
  std::map<std::string, TEnergyFigures> DayTotals(const std::string& first,
                                                  const std::string& last);
  // The start of the earliest minute row at or after `from`; none when there is none.
  std::optional<int64_t> EarliestMinute(int64_t from);

 private:
  std::unique_ptr<TSqliteDatabase> FOwned;
  TSqliteDatabase& FDatabase;
};

// Rows this far outside a span bridge a short gap at its edges.
constexpr int64_t BridgeMargin = 60 * (MaxBridgedGap + 1);
// The rows, prices and decisions that figure the minutes of [from, to).
TEnergyLedger ReadLedger(THistoryReader& reader, int64_t from, int64_t to);

// The figures of the local days from `firstDay` on, `days` of them, read
// from the store: from the totals kept of a day (settled, or folded by
// retention, HistoryRetention.h), else from its minutes. Minutes from
// `nowUTC` on are not counted.
std::vector<TPeriodFigures> ReadDailyFigures(THistoryReader& reader, TDateTime firstDay, int days,
                                             int64_t nowUTC);
// The figures of the local day holding `localNow` up to then; none when
// nothing was recorded in it yet. The last few minutes count as unknown only
// once a gap that long could no longer be bridged: the minute being
// gathered is not written yet.
std::optional<TEnergyFigures> ReadTodaysFigures(THistoryReader& reader, TDateTime localNow,
                                                int64_t nowUTC);

// What the store holds of today and of every day recorded.
struct TRecordedEnergy {
  // None when nothing was recorded today yet.
  std::optional<TEnergyFigures> Today;
  // Every day recorded, today so far included.
  TEnergyFigures Total;
  // UTC seconds of the local midnight that began today.
  int64_t TodayStart = 0;
};
// Today's figures as ReadTodaysFigures, and the total of every day: the
// totals kept of days, then the days after the last of them from their
// minutes. The days are added in day order, so settling a day into its
// totals leaves the sum exactly as it was: a total read later never comes
// out smaller for the rounding alone, which a hub would take for a new meter.
TRecordedEnergy ReadRecordedEnergy(THistoryReader& reader, TDateTime localNow, int64_t nowUTC);

}  // namespace corvanta
