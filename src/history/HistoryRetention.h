// How long History.db keeps what: minute rows (with the prices, decisions,
// commands and failsafe rows of their time) for MinuteRetentionDays; then a
// local day's totals only, kept for good, so the per-day figures of any day
// still read the same. The writer runs it on its own connection.
//
//   const TRetentionOutcome outcome = FoldOldMinutes(db, nowUTC);
#pragma once

#include <cstdint>

#include "history/SqliteDatabase.h"

namespace corvanta {

constexpr int MinuteRetentionDays = 400;

struct TRetentionOutcome {
  int FoldedDays = 0;
  int64_t DeletedMinutes = 0;
};

// Folds each local day that ended MinuteRetentionDays or more before
// `nowUTC` and still has minute rows into its totals, and deletes what the
// totals replace; each day in a short transaction of its own, so the writer
// never holds the file long. The last few minutes of a folded day stay until
// the next day is folded, and the decision in force at its end stays, so
// the day after still bridges a short gap and knows whether it forced export.
// Then the pages freed go back to the file system. ESqliteError from SQLite.
TRetentionOutcome FoldOldMinutes(TSqliteDatabase& db, int64_t nowUTC);

}  // namespace corvanta
