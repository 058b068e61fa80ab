#include "history/HistorySchema.h"

#include <array>

namespace corvanta {

namespace {

// Index i takes a file from version i to i + 1. Append only: a released
// step never changes, since files out there have already taken it.
constexpr std::array Migrations = {
    R"(
CREATE TABLE readings(
  minute INTEGER PRIMARY KEY,
  state_of_charge REAL NOT NULL,
  solar REAL NOT NULL,
  inverter REAL NOT NULL,
  grid_import REAL NOT NULL,
  grid_export REAL NOT NULL,
  battery_charge REAL NOT NULL,
  battery_discharge REAL NOT NULL,
  load REAL NOT NULL,
  count INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE prices(
  start_time INTEGER PRIMARY KEY,
  end_time INTEGER NOT NULL,
  sell_price REAL NOT NULL,
  final INTEGER NOT NULL,
  source TEXT NOT NULL
);
CREATE TABLE decisions(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  mode TEXT NOT NULL,
  rate REAL NOT NULL,
  price_mode TEXT NOT NULL,
  sell_price REAL NOT NULL,
  price_floor REAL NOT NULL,
  why TEXT NOT NULL,
  chosen_by TEXT NOT NULL,
  dry_run INTEGER NOT NULL
);
CREATE INDEX decisions_time ON decisions(time);
CREATE TABLE commands(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  command TEXT NOT NULL,
  read_back TEXT NOT NULL
);
CREATE INDEX commands_time ON commands(time);
CREATE TABLE failsafe(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  event TEXT NOT NULL CHECK(event IN ('start', 'end')),
  reason TEXT NOT NULL
);
CREATE INDEX failsafe_time ON failsafe(time);
)",
};

}  // namespace

int HistorySchemaVersion() { return static_cast<int>(Migrations.size()); }

void PrepareHistoryForWriting(TSqliteDatabase& db) {
  // Another connection (the history command) may hold a lock for a moment.
  db.SetBusyTimeout(200);
  db.Exec("PRAGMA journal_mode=WAL");
  // In WAL mode a commit survives the process being killed; only a power cut
  // may take the last ones, and never the file's consistency.
  db.Exec("PRAGMA synchronous=NORMAL");
  const int version = static_cast<int>(db.QueryInteger("PRAGMA user_version"));
  if (version > HistorySchemaVersion()) {
    throw EHistoryTooNew("History.db has layout version " + std::to_string(version) +
                         ", newer than this program's " + std::to_string(HistorySchemaVersion()));
  }
  for (int step = version; step < HistorySchemaVersion(); ++step) {
    TSqliteTransaction transaction(db);
    db.Exec(Migrations[step]);
    // user_version takes no bound parameter; the number is ours.
    db.Exec("PRAGMA user_version=" + std::to_string(step + 1));
    transaction.Commit();
  }
}

}  // namespace corvanta
