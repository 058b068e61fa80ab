// Reading History.db on a connection of its own, read-only, so a reader
// (the history command) runs beside the writer of a running program; WAL
// mode keeps each from waiting on the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "history/EnergyLedger.h"
#include "history/HistoryRecords.h"
#include "history/SqliteDatabase.h"

namespace corvanta {

class THistoryReader {
 public:
  // ESqliteError when the file is missing or cannot be read.
  explicit THistoryReader(const std::string& path);

  // Minute rows with from <= minute < to, in time order.
  std::vector<TMinuteReading> Readings(int64_t from, int64_t to);
  // Price intervals that overlap [from, to), by start.
  std::vector<TPriceRecord> Prices(int64_t from, int64_t to);
  // Decisions made in [from, to), with the last one before `from` first
  // (the one in force at `from`), in the order they were made.
  std::vector<TDecisionRecord> Decisions(int64_t from, int64_t to);

 private:
  TSqliteDatabase FDatabase;
};

// The figures of the local days from `firstDay` on, `days` of them, read
// from the store; minutes from `nowUTC` on are not counted.
std::vector<TPeriodFigures> ReadDailyFigures(THistoryReader& reader, TDateTime firstDay, int days,
                                             int64_t nowUTC);

}  // namespace corvanta
