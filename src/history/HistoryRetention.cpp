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

// Whether the day has totals, and whether they are folded; none without totals.
std::optional<bool> TotalsFolded(TSqliteDatabase& db, const std::string& label) {
  TSqliteStatement query(db, "SELECT folded FROM day_totals WHERE day = ?1");
  query.Bind(1, label);
  if (!query.Step()) return std::nullopt;
  return query.ColumnInteger(0) != 0;
}

// The day's totals worked out from its minutes and kept.
void KeepTotals(TSqliteDatabase& db, TDateTime day, int64_t nowUTC, bool folded) {
  THistoryReader reader(db);
  const TPeriodFigures figures =
      ReadLedger(reader, LocalDayStartUTC(day), LocalDayStartUTC(day + 1))
          .PerDay(day, 1, nowUTC)
          .front();
  const TEnergyFigures& f = figures.Figures;
  TSqliteStatement insert(db, R"(
INSERT OR REPLACE INTO day_totals(day, exported_kwh, imported_kwh, discharged_kwh,
                                  forced_export_kwh, earned_cents, forced_earned_cents,
                                  unpriced_export_kwh, unknown_minutes, known_minutes, folded)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11))");
  insert.Bind(1, figures.Label).Bind(2, f.ExportedKWh).Bind(3, f.ImportedKWh);
  insert.Bind(4, f.DischargedKWh).Bind(5, f.ForcedExportKWh).Bind(6, f.EarnedCents);
  insert.Bind(7, f.ForcedEarnedCents).Bind(8, f.UnpricedExportKWh).Bind(9, f.UnknownMinutes);
  insert.Bind(10, f.KnownMinutes).Bind(11, folded).Run();
}

void MarkFolded(TSqliteDatabase& db, const std::string& label) {
  TSqliteStatement update(db, "UPDATE day_totals SET folded = 1 WHERE day = ?1");
  update.Bind(1, label).Run();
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
  db.Exec(R"(
DELETE FROM decision_inputs WHERE decision NOT IN (SELECT id FROM decisions);
DELETE FROM settings WHERE hash NOT IN (SELECT settings FROM decision_inputs);)");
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
  TRetentionOutcome outcome;
  // Each turn folds a later day than the one before, so the loop ends.
  while (const std::optional<int64_t> oldest = OldestMinute(db)) {
    TDateTime day = LocalDayOf(*oldest);
    // Only a folded day's last minutes are left of it: the next day is due.
    if (TotalsFolded(db, DayLabel(day)).value_or(false)) day += 1;
    const int64_t end = LocalDayStartUTC(day + 1);
    if (end > cutoff) break;
    TSqliteTransaction transaction(db);
    // Settled totals were worked out from the same minutes.
    if (TotalsFolded(db, DayLabel(day))) {
      MarkFolded(db, DayLabel(day));
    } else {
      KeepTotals(db, day, nowUTC, true);
    }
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

int KeepSettledTotals(TSqliteDatabase& db, int64_t nowUTC) {
  const std::optional<int64_t> oldest = OldestMinute(db);
  if (!oldest) return 0;
  int kept = 0;
  for (TDateTime day = LocalDayOf(*oldest); LocalDayStartUTC(day + 1) <= nowUTC - SettleSeconds;
       day += 1) {
    if (TotalsFolded(db, DayLabel(day))) continue;
    TSqliteStatement rows(db, "SELECT 1 FROM readings WHERE minute >= ?1 AND minute < ?2 LIMIT 1");
    rows.Bind(1, LocalDayStartUTC(day)).Bind(2, LocalDayStartUTC(day + 1));
    if (!rows.Step()) continue;
    TSqliteTransaction transaction(db);
    KeepTotals(db, day, nowUTC, false);
    transaction.Commit();
    ++kept;
  }
  return kept;
}

void DropTotalsFrom(TSqliteDatabase& db, int64_t utcSeconds) {
  // A record just after midnight may bridge the day before's last minutes.
  TSqliteStatement drop(db, "DELETE FROM day_totals WHERE NOT folded AND day >= ?1");
  drop.Bind(1, DayLabel(LocalDayOf(utcSeconds - BridgeMargin))).Run();
}

}  // namespace corvanta
