/*
 * Takes history records from other threads into a bounded queue and writes them to SQLite in
 * batches on one background thread. Queries go to the same thread and run once the records queued
 * before them have been dealt with; retention runs there too, between batches. The mutex guards
 * the queues, the stop flag, the in-flight count and the dropped count, while the connection and
 * the failure state belong to the thread alone. A corrupt file is moved aside and a new one begun;
 * after another failure the batch is dropped and counted, and the file is opened again for the
 * next one.
 */
#include "history/HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/DateUtils.h"
#include "history/HistoryRetention.h"
#include "history/HistorySchema.h"
#include "history/SqliteDatabase.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "web/ResponseArchive.h"

namespace corvanta {

// These words are stored in decisions.chosen_by, so changing one would make new rows differ from
// those already written.
std::string DecisionChooserText(TDecisionChooser chooser) {
  return chooser == TDecisionChooser::Guard ? "guard" : "rules";
}

namespace {

// The writer's connection, migrated and checked before anything is prepared on it.
class TCheckedDatabase : public TSqliteDatabase {
 public:
  explicit TCheckedDatabase(const std::string& path) : TSqliteDatabase(path, ReadWriteCreate) {
    PrepareHistoryForWriting(*this);
    const std::string check = QueryText("PRAGMA quick_check");
    // Raised as SQLITE_CORRUPT so that a failed check takes the same way as corruption SQLite
    // reports itself: the file is moved aside.
    if (check != "ok") throw ESqliteError("it fails its check: " + check, SQLITE_CORRUPT);
  }
};

// The time of a record that the energy and money figures are worked out
// from; none for another.
std::optional<int64_t> FiguresTime(const THistoryRecord& record) {
  // Commands and failsafe events do not enter the figures, so they never cause kept totals to be
  // dropped.
  if (const auto* reading = std::get_if<TMinuteReading>(&record)) return reading->MinuteStart;
  if (const auto* price = std::get_if<TPriceRecord>(&record)) return price->Start;
  if (const auto* decision = std::get_if<TDecisionRecord>(&record)) return decision->Time;
  return std::nullopt;
}

}  // namespace

// The open file and its statements, prepared once.
class THistoryStore::TWriter {
 public:
  // A second reading of the same minute is merged by weight: a stored load of 2 kW over 10
  // readings and a new one of 5 kW over 5 give (20 + 25) / 15 = 3 kW, with count 15. SQLite works
  // out every right-hand side from the old row, so `count` in the means is the count before the
  // update.
  explicit TWriter(const std::string& path)
      : FDatabase(path),
        FReading(FDatabase, R"(
INSERT INTO readings(minute, state_of_charge, solar, inverter, grid_import, grid_export,
                     battery_charge, battery_discharge, load, count)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
ON CONFLICT(minute) DO UPDATE SET
  state_of_charge = (state_of_charge * count + excluded.state_of_charge * excluded.count)
                    / (count + excluded.count),
  solar = (solar * count + excluded.solar * excluded.count) / (count + excluded.count),
  inverter = (inverter * count + excluded.inverter * excluded.count) / (count + excluded.count),
  grid_import = (grid_import * count + excluded.grid_import * excluded.count)
                / (count + excluded.count),
  grid_export = (grid_export * count + excluded.grid_export * excluded.count)
                / (count + excluded.count),
  battery_charge = (battery_charge * count + excluded.battery_charge * excluded.count)
                   / (count + excluded.count),
  battery_discharge = (battery_discharge * count + excluded.battery_discharge * excluded.count)
                      / (count + excluded.count),
  load = (load * count + excluded.load * excluded.count) / (count + excluded.count),
  count = count + excluded.count)"),
        // A final price is never replaced by a forecast of the same interval.
        FPrice(FDatabase, R"(
INSERT INTO prices(start_time, end_time, sell_price, final, source) VALUES(?1, ?2, ?3, ?4, ?5)
ON CONFLICT(start_time) DO UPDATE SET
  end_time = excluded.end_time, sell_price = excluded.sell_price, final = excluded.final,
  source = excluded.source
WHERE NOT final OR excluded.final)"),
        FDecision(FDatabase, R"(
INSERT INTO decisions(time, mode, rate, price_mode, sell_price, price_floor, why, chosen_by, dry_run)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))"),
        FSettings(FDatabase, "INSERT OR IGNORE INTO settings(hash, text) VALUES(?1, ?2)"),
        FBasis(FDatabase, R"(
INSERT INTO decision_inputs(decision, settings, inputs, report)
VALUES(last_insert_rowid(), ?1, ?2, ?3))"),
        FCommand(FDatabase, "INSERT INTO commands(time, command, read_back) VALUES(?1, ?2, ?3)"),
        FFailsafe(FDatabase, "INSERT INTO failsafe(time, event, reason) VALUES(?1, ?2, ?3)") {}

  TSqliteDatabase& Database() { return FDatabase; }

  // The batch is one transaction: if a record fails, nothing is committed, and WriteBatch closes
  // the connection, which rolls the rest back.
  void Write(const std::deque<THistoryRecord>& batch) {
    TSqliteTransaction transaction(FDatabase);
    std::optional<int64_t> earliest;
    for (const THistoryRecord& record : batch) {
      // Picks the operator() for the record's type; a type added to THistoryRecord needs an
      // overload here to compile.
      std::visit(*this, record);
      if (const std::optional<int64_t> time = FiguresTime(record)) {
        earliest = std::min(*time, earliest.value_or(*time));
      }
    }
    // A late record (the clock stepped back) changes the figures of days
    // whose totals may be kept already.
    if (earliest && *earliest < DateTimeToUnixTime(UTCNow()) - SettleSeconds) {
      // At noon on 7 October, a record from 18:00 on the 5th is over a day old, so unfolded totals
      // from the 5th on go. This is in the same transaction as the record, so old totals never
      // stand beside the new row; KeepSettledTotals works them out again.
      DropTotalsFrom(FDatabase, *earliest);
    }
    transaction.Commit();
  }

  void operator()(const TMinuteReading& r) {
    FReading.Bind(1, r.MinuteStart).Bind(2, r.StateOfCharge).Bind(3, r.Solar).Bind(4, r.Inverter);
    FReading.Bind(5, r.GridImport).Bind(6, r.GridExport).Bind(7, r.BatteryCharge);
    FReading.Bind(8, r.BatteryDischarge).Bind(9, r.Load).Bind(10, r.Count).Run();
  }
  void operator()(const TPriceRecord& r) {
    FPrice.Bind(1, r.Start).Bind(2, r.End).Bind(3, r.SellPrice).Bind(4, r.Final);
    FPrice.Bind(5, r.Source).Run();
  }
  void operator()(const TDecisionRecord& r) {
    FDecision.Bind(1, r.Time).Bind(2, r.Mode).Bind(3, r.Rate).Bind(4, r.PriceMode);
    FDecision.Bind(5, r.SellPrice).Bind(6, r.PriceFloor).Bind(7, r.Why);
    FDecision.Bind(8, DecisionChooserText(r.ChosenBy)).Bind(9, r.DryRun).Run();
    if (const std::optional<TDecisionBasis>& basis = r.Basis) {
      // Right after the decision, whose row id the inputs take.
      FBasis.Bind(1, basis->SettingsHash).BindBlob(2, GzipCompress(basis->Inputs));
      FBasis.Bind(3, basis->Report).Run();
      // A hash already stored is ignored, so settings that stay the same across many decisions
      // take one row.
      FSettings.Bind(1, basis->SettingsHash).Bind(2, basis->Settings).Run();
    }
  }
  void operator()(const TCommandRecord& r) {
    FCommand.Bind(1, r.Time).Bind(2, r.Command).Bind(3, r.ReadBack).Run();
  }
  void operator()(const TFailsafeRecord& r) {
    FFailsafe.Bind(1, r.Time).Bind(2, r.Start ? "start" : "end").Bind(3, r.Reason).Run();
  }

 private:
  // Must stay the first member: the statements are prepared on it, and it has to outlive them when
  // the writer is destroyed.
  TCheckedDatabase FDatabase;
  TSqliteStatement FReading;
  TSqliteStatement FPrice;
  TSqliteStatement FDecision;
  TSqliteStatement FSettings;
  TSqliteStatement FBasis;
  TSqliteStatement FCommand;
  TSqliteStatement FFailsafe;
};

// The thread starts within the initialiser list, and members are initialised in the order they are
// declared, so FThread must be declared after everything Run uses. The file is opened on that
// thread, so a failure to open is logged there and not thrown here.
THistoryStore::THistoryStore(std::string path, TReportHandler onReport, size_t queueCapacity)
    : FPath(std::move(path)),
      FQueueCapacity(queueCapacity),
      FOnReport(std::move(onReport)),
      FThread([this] { Run(); }) {}

THistoryStore::~THistoryStore() { Close(); }

// Never waits for the disk. When the queue is full the new record is dropped and the queued ones
// stay; after Close a record is only counted as dropped.
void THistoryStore::Record(THistoryRecord record) {
  {
    const std::lock_guard lock(FMutex);
    if (!FStopping && FQueue.size() < FQueueCapacity) {
      FQueue.push_back(std::move(record));
      // Run and WaitUntilIdle wait on the same condition variable, so waking just one waiter could
      // miss the thread that has to act.
      FChanged.notify_all();
      return;
    }
    ++FDropped;
    if (FStopping || std::exchange(FQueueFullWarned, true)) return;
  }
  // Logged after the lock is released, so a slow log does not hold up other callers. Run allows
  // the next warning once it has emptied the queue.
  LogWarning("History: the writer is behind; records are dropped until it catches up");
}

// The query runs later on the writer thread, so whatever it refers to must live until then. After
// Close it is discarded without being called.
void THistoryStore::Query(TQuery query) {
  const std::lock_guard lock(FMutex);
  if (FStopping) return;
  FQueries.push_back(std::move(query));
  FChanged.notify_all();
}

// FInFlight covers work already taken off the queues but not finished. Idle means dealt with, not
// necessarily stored, as a failed batch is dropped; false means the timeout passed first.
bool THistoryStore::WaitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, timeout,
                           [this] { return FQueue.empty() && FQueries.empty() && FInFlight == 0; });
}

// What was queued before the call is still worked through. Must not be called from a query or the
// report handler, which run on the thread being joined.
void THistoryStore::Close() {
  {
    const std::lock_guard lock(FMutex);
    if (FStopping) return;
    FStopping = true;
    FChanged.notify_all();
  }
  // Joined without the lock, since Run needs the mutex to finish.
  FThread.join();
}

size_t THistoryStore::DroppedCount() const {
  const std::lock_guard lock(FMutex);
  return FDropped;
}

void THistoryStore::Run() {
  // Opened at once, so a corrupt file is found and reported at start.
  try {
    Writer();
  } catch (const std::exception& e) {
    // No record is lost yet, but this marks the store as failing: the warning appears at once, and
    // the first batch that succeeds reports the recovery.
    Drop(0, e.what());
  }
  Retain();
  std::unique_lock lock(FMutex);
  FInFlight = 0;
  FChanged.notify_all();
  for (;;) {
    FChanged.wait(lock, [this] { return FStopping || !FQueue.empty() || !FQueries.empty(); });
    // Reached with both queues empty only when stopping, so the thread leaves no queued work
    // behind.
    if (FQueue.empty() && FQueries.empty()) break;
    std::deque<THistoryRecord> batch;
    while (!FQueue.empty() && batch.size() < BatchSize) {
      batch.push_back(std::move(FQueue.front()));
      FQueue.pop_front();
    }
    // The queries once every record handed over before them is in the batch.
    std::vector<TQuery> queries;
    // If the batch limit left records in the queue, the queries wait for a later turn, so they do
    // not miss records handed over before them.
    if (FQueue.empty()) {
      FQueueFullWarned = false;
      queries.swap(FQueries);
    }
    // Set before unlocking; otherwise WaitUntilIdle could find the queues empty while the batch is
    // still being written.
    FInFlight = batch.size() + queries.size();
    lock.unlock();
    if (!batch.empty()) WriteBatch(batch);
    RunQueries(queries);
    Retain();
    lock.lock();
    FInFlight = 0;
    FChanged.notify_all();
  }
  lock.unlock();
  FWriter.reset();
}

// Opens the file on first use and again after a failure reset it. Only corruption moves the file
// aside, and only one new attempt follows; a locked file or one with a newer layout stays in place
// and the error goes to the caller.
THistoryStore::TWriter* THistoryStore::Writer() {
  if (FWriter) return FWriter.get();
  try {
    FWriter = std::make_unique<TWriter>(FPath);
  } catch (const ESqliteError& e) {
    if (!e.Corrupt()) throw;
    MoveCorruptFileAside(e.Message());
    FWriter = std::make_unique<TWriter>(FPath);
  }
  return FWriter.get();
}

void THistoryStore::WriteBatch(const std::deque<THistoryRecord>& batch) {
  try {
    try {
      Writer()->Write(batch);
    } catch (const ESqliteError& e) {
      if (!e.Corrupt()) throw;
      // Closed before the move, or the open connection would still hold the file being renamed.
      FWriter.reset();
      MoveCorruptFileAside(e.Message());
      // The same batch goes into the new file, so records not yet written survive the corruption
      // of the old one.
      Writer()->Write(batch);
    }
  } catch (const std::exception& e) {
    // Opened anew with the next batch: a full or locked file may be free by then.
    FWriter.reset();
    Drop(batch.size(), e.what());
    return;
  }
  // Ends a stretch of failures with one message. Its count covers failed batches, not records
  // refused because the queue was full.
  if (std::exchange(FFailing, false)) {
    LogMessage("History: writing " + FPath + " again; " +
                   std::to_string(std::exchange(FDroppedInStretch, 0)) + " records were dropped",
               log_Normal);
  }
}

void THistoryStore::RunQueries(const std::vector<TQuery>& queries) {
  // Without an open file the queries are let go uncalled.
  if (queries.empty() || !FWriter) return;
  THistoryReader reader(FWriter->Database());
  for (const TQuery& query : queries) {
    try {
      // Each query is caught on its own, so one that throws does not keep the rest from running.
      query(reader);
    } catch (const std::exception& e) {
      LogWarning(std::string("History: a query failed: ") + e.what());
    }
  }
}

void THistoryStore::Retain() {
  if (FNextRetention && MonotonicNow() < *FNextRetention) return;
  // Set before the work, so a failed pass or a missing file waits a full interval instead of
  // trying again after every batch. The monotonic clock keeps the interval unaffected by changes
  // of the system time.
  FNextRetention = MonotonicNow() + RetentionInterval;
  if (!FWriter) return;
  try {
    const int64_t now = DateTimeToUnixTime(UTCNow());
    const TRetentionOutcome outcome = FoldOldMinutes(FWriter->Database(), now);
    KeepSettledTotals(FWriter->Database(), now);
    if (outcome.FoldedDays == 0) return;
    LogMessage("History: " + std::to_string(outcome.FoldedDays) + " days older than " +
                   std::to_string(MinuteRetentionDays) + " days kept as day totals; " +
                   std::to_string(outcome.DeletedMinutes) + " minute rows deleted",
               log_Normal);
  } catch (const std::exception& e) {
    LogWarning(std::string("History: retention failed: ") + e.what());
  }
}

void THistoryStore::Drop(size_t count, const std::string& reason) {
  {
    const std::lock_guard lock(FMutex);
    FDropped += count;
  }
  // Needs no lock, being touched by the writer thread only, unlike FDropped, which DroppedCount
  // reads from others.
  FDroppedInStretch += count;
  if (std::exchange(FFailing, true)) return;
  LogWarning("History: cannot write " + FPath + " (" + reason +
             "); records are dropped until it can be written again");
}

void THistoryStore::MoveCorruptFileAside(const std::string& reason) {
  const std::string aside = FPath + ".corrupt-" + FormatDateTime("yyyymmdd-hhnnss", LocalNow());
  std::error_code error;
  std::filesystem::rename(FPath, aside, error);
  // Going on would open the same corrupt file again, so the move has to succeed.
  if (error) throw Exception("cannot move the corrupt file aside: " + error.message());
  // The log and index of the old file belong to it, not to the new one.
  std::filesystem::rename(FPath + "-wal", aside + "-wal", error);
  // Errors are ignored for both side files, as they may not exist. SQLite rebuilds the -shm index
  // from the log, so it need not be kept.
  std::filesystem::remove(FPath + "-shm", error);
  Report("History: " + FPath + " was corrupt (" + reason + "); it was moved aside as " + aside +
         " and a new one started");
}

// The handler runs on the writer thread, so nothing is written until it returns.
void THistoryStore::Report(const std::string& text) {
  LogWarning(text);
  if (FOnReport) FOnReport(text);
}

}  // namespace corvanta
