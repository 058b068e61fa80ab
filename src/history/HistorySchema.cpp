#include "history/HistorySchema.h"

#include <array>

namespace corvanta {

namespace {

// PRAGMA auto_vacuum's value for INCREMENTAL.
constexpr int IncrementalVacuum = 2;

struct TMigration {
  const char* Sql;
  // The file is rebuilt after the step (VACUUM, outside its transaction), so
  // that a setting that only a rebuild applies to an existing file takes hold.
  bool Rebuild = false;
};

// Index i takes a file from version i to i + 1. Append only: a released
// step never changes, since files out there have already taken it.
constexpr std::array Migrations = {
    TMigration{R"(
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
)"},
    // Totals of local days: of the days whose minute rows retention has
    // folded away (folded), and of settled days, kept so that the figures of
    // many days need not be worked out from their minutes each time; and
    // incremental vacuum, which a file made before needs a rebuild for.
    TMigration{R"(
CREATE TABLE day_totals(
  day TEXT PRIMARY KEY,
  exported_kwh REAL NOT NULL,
  imported_kwh REAL NOT NULL,
  discharged_kwh REAL NOT NULL,
  forced_export_kwh REAL NOT NULL,
  earned_cents REAL NOT NULL,
  forced_earned_cents REAL NOT NULL,
  unpriced_export_kwh REAL NOT NULL,
  unknown_minutes INTEGER NOT NULL,
  known_minutes INTEGER NOT NULL,
  folded INTEGER NOT NULL
) WITHOUT ROWID;
)",
               true},
    // What each decision of the rules was made on (a gzip of its inputs'
    // JSON) and the report it gave, and the battery manager's settings,
    // once per version.
    TMigration{R"(
CREATE TABLE settings(
  hash TEXT PRIMARY KEY,
  text TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE decision_inputs(
  decision INTEGER PRIMARY KEY,
  settings TEXT NOT NULL,
  inputs BLOB NOT NULL,
  report TEXT NOT NULL
);
)"},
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
  // Free pages go back to the file system after retention; a new file takes
  // this at once, an existing one at the rebuild of the step that asks for it.
  db.Exec("PRAGMA auto_vacuum=INCREMENTAL");
  for (int step = version; step < HistorySchemaVersion(); ++step) {
    {
      TSqliteTransaction transaction(db);
      db.Exec(Migrations[step].Sql);
      // user_version takes no bound parameter; the number is ours.
      db.Exec("PRAGMA user_version=" + std::to_string(step + 1));
      transaction.Commit();
    }
    if (Migrations[step].Rebuild && db.QueryInteger("PRAGMA auto_vacuum") != IncrementalVacuum) {
      db.Exec("VACUUM");
    }
  }
}

}  // namespace corvanta
