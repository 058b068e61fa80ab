#include "history/HistoryRetention.h"

#include <optional>

#include "history/HistoryQueries.h"

namespace corvanta {

namespace {

constexpr int64_t SecondsPerDay = 86'400;

std::optional<int64_t> OldestMinute(TSqliteDatabase& db) {
  TSqliteStatement query(db, "SELECT min(minute) FROM readings");
  if (!query.Step() || query.ColumnIsNull(0)) return std::nullopt;
  return query.ColumnInteger(0);
}

bool HasTotals(TSqliteDatabase& db, const std::string& label) {
  TSqliteStatement query(db, "SELECT 1 FROM day_totals WHERE day = ?1");
  query.Bind(1, label);
  return query.Step();
}

void KeepTotals(TSqliteDatabase& db, const std::string& label, const TEnergyFigures& f) {
  TSqliteStatement insert(db, R"(
INSERT OR REPLACE INTO day_totals(day, exported_kwh, imported_kwh, discharged_kwh,
                                  forced_export_kwh, earned_cents, forced_earned_cents,
                                  unpriced_export_kwh, unknown_minutes, known_minutes)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))");
  insert.Bind(1, label).Bind(2, f.ExportedKWh).Bind(3, f.ImportedKWh).Bind(4, f.DischargedKWh);
  insert.Bind(5, f.ForcedExportKWh).Bind(6, f.EarnedCents).Bind(7, f.ForcedEarnedCents);
  insert.Bind(8, f.UnpricedExportKWh).Bind(9, f.UnknownMinutes).Bind(10, f.KnownMinutes).Run();
}

// Deletes what the totals of the days before `end` replace; returns the
// minute rows deleted.
int64_t DeleteBefore(TSqliteDatabase& db, int64_t end) {
  TSqliteStatement readings(db, "DELETE FROM readings WHERE minute < ?1");
  readings.Bind(1, end - BridgeMargin).Run();
  const int64_t deleted = db.Changes();
  TSqliteStatement prices(db, "DELETE FROM prices WHERE end_time <= ?1");
  prices.Bind(1, end).Run();
  TSqliteStatement decisions(db, R"(
DELETE FROM decisions WHERE time < ?1
  AND id <> (SELECT id FROM decisions WHERE time < ?1 ORDER BY time DESC, id DESC LIMIT 1))");
  decisions.Bind(1, end).Run();
  for (const char* sql :
       {"DELETE FROM commands WHERE time < ?1", "DELETE FROM failsafe WHERE time < ?1"}) {
    TSqliteStatement statement(db, sql);
    statement.Bind(1, end).Run();
  }
  return deleted;
}

}  // namespace

TRetentionOutcome FoldOldMinutes(TSqliteDatabase& db, int64_t nowUTC) {
  const int64_t cutoff = nowUTC - MinuteRetentionDays * SecondsPerDay;
  THistoryReader reader(db);
  TRetentionOutcome outcome;
  // Each turn folds a later day than the one before, so the loop ends.
  while (const std::optional<int64_t> oldest = OldestMinute(db)) {
    TDateTime day = LocalDayOf(*oldest);
    // Only a folded day's last minutes are left of it: the next day is due.
    if (HasTotals(db, DayLabel(day))) day += 1;
    const int64_t start = LocalDayStartUTC(day);
    const int64_t end = LocalDayStartUTC(day + 1);
    if (end > cutoff) break;
    TSqliteTransaction transaction(db);
    const TPeriodFigures figures = ReadLedger(reader, start, end).PerDay(day, 1, nowUTC).front();
    KeepTotals(db, figures.Label, figures.Figures);
    outcome.DeletedMinutes += DeleteBefore(db, end);
    transaction.Commit();
    ++outcome.FoldedDays;
  }
  if (outcome.FoldedDays > 0) {
    db.Exec("PRAGMA incremental_vacuum");
    // The file itself shrinks only once the log is written back into it.
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  return outcome;
}

}  // namespace corvanta
