// The history store's writer: callers hand records over and go on; one
// thread of its own writes them to History.db in short transactions.
//
//   THistoryStore store(ProgramFile(HistoryFileName), [](const std::string& text) { ... });
//   store.Record(TMinuteReading{...});   // never waits on the disk
//   ...
//   store.Close();                       // what was handed over is written first
//
// The store never stops the caller: a full queue, a locked, unwritable or
// full file drops records, with one warning a stretch in the log, and the
// next batch tries again, so writing resumes by itself. A file that is not
// a database or fails its quick check is renamed
// History.db.corrupt-YYYYMMDD-HHMMSS (local time) and a new one is started;
// that is reported (log and the report handler).
//
// Minute rows are merged on their minute: a minute written again (the clock
// stepped back over it) becomes one row whose means weigh both parts by
// their reading counts, so rows never repeat and stay in time order.
//
// Retention (HistoryRetention.h) runs on the writer's thread when the store
// starts and then at most once a day, between batches.
//
// Whoever wants figures of what was just written hands a query over; it runs
// on the writer's thread after the records handed over before it, so a
// reader of its own is not needed and it sees them:
//
//   store.Query([](THistoryReader& reader) { ... ReadTodaysFigures(reader, ...) ... });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/HistoryQueries.h"
#include "history/HistoryRecords.h"
#include "runtime/TimeSources.h"

namespace corvanta {

class THistoryStore {
 public:
  static constexpr size_t DefaultQueueCapacity = 10'000;
  // Records written in one transaction at most, so none holds the file long.
  static constexpr size_t BatchSize = 500;

  // How often retention runs, at most.
  static constexpr std::chrono::hours RetentionInterval{24};

  // Called on the writer's thread with a sentence for the user when the
  // file was found corrupt and replaced.
  using TReportHandler = std::function<void(const std::string&)>;
  // Runs on the writer's thread with a reader on its connection.
  using TQuery = std::function<void(THistoryReader&)>;

  // Starts the writer, which opens (or makes) the file at `path`.
  explicit THistoryStore(std::string path, TReportHandler onReport = {},
                         size_t queueCapacity = DefaultQueueCapacity);
  // Close.
  ~THistoryStore();
  THistoryStore(const THistoryStore&) = delete;
  THistoryStore& operator=(const THistoryStore&) = delete;

  // Any thread; returns at once. Dropped when the queue is full or the store closed.
  void Record(THistoryRecord record);
  // Any thread; returns at once. `query` runs once the records handed over
  // before it are written; not at all while the file cannot be opened, nor
  // after Close.
  void Query(TQuery query);
  // True once the file was opened (or found unusable) at the start and every
  // record and query handed over before the call was written, run or
  // dropped; false when `timeout` passed first.
  bool WaitUntilIdle(std::chrono::milliseconds timeout);
  // Writes what is queued, then stops the writer and closes the file. Once.
  void Close();

  // Records dropped since the store started (a full queue or a failing file).
  size_t DroppedCount() const;
  const std::string& Path() const { return FPath; }

 private:
  class TWriter;
  void Run();
  // Writes `batch`, or drops it and starts (or continues) a failing stretch.
  void WriteBatch(const std::deque<THistoryRecord>& batch);
  void Drop(size_t count, const std::string& reason);
  void RunQueries(const std::vector<TQuery>& queries);
  // Retention, when due: a failure, or a file not open then, waits for the
  // next day.
  void Retain();
  // The writer's connection, opened (moving a corrupt file aside) when none is.
  TWriter* Writer();
  void MoveCorruptFileAside(const std::string& reason);
  void Report(const std::string& text);

  const std::string FPath;
  const size_t FQueueCapacity;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<THistoryRecord> FQueue;
  std::vector<TQuery> FQueries;
  // Records and queries taken off the queues and not yet done with; the
  // opening at the start counts as one.
  size_t FInFlight = 1;
  bool FStopping = false;
  bool FQueueFullWarned = false;
  size_t FDropped = 0;
  const TReportHandler FOnReport;
  // Writer thread only.
  std::unique_ptr<TWriter> FWriter;
  bool FFailing = false;
  size_t FDroppedInStretch = 0;
  std::optional<TMonotonicTime> FNextRetention;
  std::thread FThread;
};

}  // namespace corvanta
