// How long History.db keeps what: minute rows (with the prices, decisions,
// commands and failsafe rows of their time) for MinuteRetentionDays; then a
// local day's totals only (day_totals, folded), kept for good, so the
// per-day figures of any day still read the same. Before that, each settled
// day's totals are kept beside its minutes, so the figures of many days read
// from their totals instead of being worked out from every minute again; a
// record written later for a settled day drops its totals (THistoryStore),
// and they are worked out again at the next pass. The writer runs both on its
// own connection.
//
//   const TRetentionOutcome outcome = FoldOldMinutes(db, nowUTC);
//   KeepSettledTotals(db, nowUTC);
#pragma once

#include <cstdint>

#include "history/SqliteDatabase.h"

namespace corvanta {

constexpr int MinuteRetentionDays = 400;
// A day is settled a whole day after it ended: its last final price and
// its last minute row are in by then.
constexpr int64_t SettleSeconds = 86'400;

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

// Keeps the totals of each settled local day (ended SettleSeconds or more
// before `nowUTC`) that has minute rows and no totals yet, a short
// transaction each; returns how many. ESqliteError from SQLite.
int KeepSettledTotals(TSqliteDatabase& db, int64_t nowUTC);

// Drops the totals of the days from the one holding `utcSeconds` on that
// are not folded: a record of their time was written after they were kept.
void DropTotalsFrom(TSqliteDatabase& db, int64_t utcSeconds);

}  // namespace corvanta
