/*
 * Exercises the history store against real SQLite files in a temporary folder: records go in
 * through THistoryStore, and what reached the file is checked through THistoryReader or a
 * read-only TSqliteDatabase. The store writes apart from its caller, so a test that needs settled
 * rows calls WaitUntilIdle, closes the store or lets it go out of scope first. Besides round trips
 * and merging, the tests damage the file, block its folder, fill the queue, kill the writing
 * process and cap the file size, then check what was dropped, logged and kept. The last two run
 * the store in a forked child, because a kill and a process-wide limit must not hit the test
 * runner.
 */
#include "history/HistoryStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include "TestSupport.h"
#include "history/HistoryQueries.h"
#include "history/HistorySchema.h"
#include "history/SqliteDatabase.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

// A multiple of 60 (28,333,334 x 60), so M + 60 * i is again a minute start for each whole i.
constexpr int64_t M = 1'700'000'040;  // a minute start

// Grid export is the one power a caller can set here; the others keep their initial values. The
// count matters beyond the round trip, as it is the weight when a minute is merged.
TMinuteReading Minute(int64_t start, double stateOfCharge, int count, double exportKW = 0) {
  return {
      .MinuteStart = start, .StateOfCharge = stateOfCharge, .GridExport = exportKW, .Count = count};
}

// Opens its own read-only connection, so the check cannot change the file it judges. SQLite
// answers "ok" when it finds no damage and describes the damage otherwise.
std::string IntegrityCheck(const std::string& path) {
  TSqliteDatabase db(path, TSqliteDatabase::ReadOnly);
  return db.QueryText("PRAGMA integrity_check");
}

// GoogleTest builds a new fixture for each test, so each starts in a folder of its own with no
// history file. The folder is a member and therefore outlives the stores and readers a test body
// declares.
class HistoryStoreTest : public testing::Test {
 protected:
  std::string Path() const { return FFolder.File(HistoryFileName); }
  test::TTempDirectory FFolder;
};

TEST_F(HistoryStoreTest, KeepsEveryKindOfRecordInAWalFileOfTheCurrentLayout) {
  {
    // The store lives in an inner block so that it is destroyed, and its writing over, before the
    // file is opened for checking.
    THistoryStore store(Path());
    store.Record(Minute(M, 55.5, 12, 1.25));
    store.Record(TPriceRecord{M, M + 1800, 17.5, true, "Amber"});
    // The reason text holds apostrophes and a semicolon, which would break an SQL statement put
    // together from plain text; it has to come back unchanged.
    store.Record(TDecisionRecord{.Time = M + 5,
                                 .Mode = "Force Export",
                                 .Rate = 5,
                                 .PriceMode = "High Price",
                                 .SellPrice = 17.5,
                                 .PriceFloor = 11,
                                 .Why = "Why: it's high; O'Neil said so",
                                 .ChosenBy = TDecisionChooser::Guard,
                                 .DryRun = true});
    store.Record(TCommandRecord{M + 6, "Force Export 5.00 kW", "written"});
    store.Record(TFailsafeRecord{M + 7, true, "no final price since 14:05"});
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
    EXPECT_EQ(store.DroppedCount(), 0u);
  }
  // The journal mode is asked through a new connection: WAL is recorded in the file itself, so it
  // shows here although another connection set it.
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadOnly);
  EXPECT_EQ(db.QueryText("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.QueryInteger("PRAGMA user_version"), HistorySchemaVersion());
  EXPECT_EQ(db.QueryText("SELECT command || '|' || read_back FROM commands"),
            "Force Export 5.00 kW|written");
  // The flag of the failsafe record is stored as a word: true becomes "start".
  EXPECT_EQ(db.QueryText("SELECT event || '|' || reason FROM failsafe"),
            "start|no final price since 14:05");

  THistoryReader reader(Path());
  const auto rows = reader.Readings(M, M + 60);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].StateOfCharge, 55.5);
  EXPECT_DOUBLE_EQ(rows[0].GridExport, 1.25);
  EXPECT_EQ(rows[0].Count, 12);
  const auto prices = reader.Prices(M, M + 60);
  ASSERT_EQ(prices.size(), 1u);
  EXPECT_TRUE(prices[0].Final);
  EXPECT_EQ(prices[0].Source, "Amber");
  const auto decisions = reader.Decisions(M, M + 60);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].Why, "Why: it's high; O'Neil said so");
  EXPECT_EQ(decisions[0].ChosenBy, TDecisionChooser::Guard);
  EXPECT_TRUE(decisions[0].DryRun);
}

// A decision of the rules keeps what it was made on: its inputs (gzip in
// the file, given back as they were) and report, and the settings text once
// for every decision made on it.
TEST_F(HistoryStoreTest, ADecisionKeepsItsBasisAndEachSettingsVersionIsKeptOnce) {
  const auto basis = [](const std::string& settings, const std::string& inputs) {
    return TDecisionBasis{.SettingsHash = "hash-of-" + settings,
                          .Settings = settings,
                          .Inputs = inputs,
                          .Report = "Battery SOC: 80.0%\nExport Limit: 5.0 kW\n"};
  };
  // More than 20,000 characters of mostly one repeated digit, so compression shrinks them
  // drastically and the limit of 1000 bytes below tells compressed from plain storage.
  const std::string longInputs = "{\"prices\": [" + std::string(20000, '7') + "]}";
  {
    THistoryStore store(Path());
    store.Record(TDecisionRecord{.Time = M,
                                 .Mode = "Self Consumption",
                                 .Basis = basis("[BatteryManager]\nA=1\n", "{\"n\": 1}")});
    store.Record(TDecisionRecord{.Time = M + 300,
                                 .Mode = "Force Export",
                                 .Basis = basis("[BatteryManager]\nA=1\n", longInputs)});
    // A guard's decision is recorded without a basis, so it adds no row to the settings or the
    // inputs.
    store.Record(TDecisionRecord{
        .Time = M + 600, .Mode = "Self Consumption", .ChosenBy = TDecisionChooser::Guard});
    store.Record(TDecisionRecord{
        .Time = M + 900, .Mode = "Force Export", .Basis = basis("[BatteryManager]\nA=2\n", "{}")});
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
  }
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadOnly);
  // Three decisions carry a basis but only two settings texts occur among them (A=1 twice, A=2
  // once), hence 2 settings rows against 3 input rows.
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM settings"), 2);
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM decision_inputs"), 3);
  // Kept compressed: the long inputs take far less than their length.
  EXPECT_LT(db.QueryInteger("SELECT max(length(inputs)) FROM decision_inputs"), 1000);

  THistoryReader reader(Path());
  // The decision in force is the latest one made at or before the given time: M + 599 still gives
  // the one of M + 300, while M + 600 gives the guard's.
  const std::optional<TDecisionRecord> second = reader.DecisionInForce(M + 599);
  ASSERT_TRUE(second && second->Basis);
  EXPECT_EQ(second->Time, M + 300);
  EXPECT_EQ(*second->Basis, basis("[BatteryManager]\nA=1\n", longInputs));
  const std::optional<TDecisionRecord> guard = reader.DecisionInForce(M + 600);
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->ChosenBy, TDecisionChooser::Guard);
  EXPECT_FALSE(guard->Basis);
  // Before the first decision there is none in force, which is an empty result and not an error.
  EXPECT_FALSE(reader.DecisionInForce(M - 1));
  EXPECT_EQ(reader.DecisionInForce(std::numeric_limits<int64_t>::max())->Basis,
            basis("[BatteryManager]\nA=2\n", "{}"));

  // The basis comes along only on request; the default call at the end of this test returns the
  // same decisions without it.
  const auto all = reader.Decisions(M, M + 1000, THistoryReader::TWithBasis::Yes);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Basis, basis("[BatteryManager]\nA=1\n", "{\"n\": 1}"));
  EXPECT_FALSE(all[2].Basis);
  EXPECT_FALSE(reader.Decisions(M, M + 1000)[0].Basis);
}

// The clock stepped back over minutes already written: one row a minute
// still, its means weighed by the readings behind each part.
TEST_F(HistoryStoreTest, AMinuteWrittenAgainIsMergedNotRepeated) {
  {
    // Nothing waits in this block: the test relies on the destructor writing out what is still
    // queued.
    THistoryStore store(Path());
    store.Record(Minute(M, 10, 2));
    store.Record(Minute(M + 60, 70, 1));
    store.Record(Minute(M, 40, 1));
  }
  THistoryReader reader(Path());
  const auto rows = reader.Readings(M, M + 120);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].MinuteStart, M);
  // (10 x 2 + 40 x 1) / 3 = 20; a plain mean of the two parts would give 25.
  EXPECT_DOUBLE_EQ(rows[0].StateOfCharge, 20);
  EXPECT_EQ(rows[0].Count, 3);
  EXPECT_EQ(rows[1].MinuteStart, M + 60);
}

// A later record for the same interval replaces the earlier one unless that would put a forecast
// over a final price. The first interval goes 12, then 15 final, and ignores 99; the second goes
// from 13 to 14, since both are forecasts.
TEST_F(HistoryStoreTest, AFinalPriceIsNotReplacedByAForecast) {
  {
    THistoryStore store(Path());
    store.Record(TPriceRecord{M, M + 1800, 12, false, "Amber"});
    store.Record(TPriceRecord{M + 1800, M + 3600, 13, false, "Amber"});
    store.Record(TPriceRecord{M, M + 1800, 15, true, "Amber"});
    store.Record(TPriceRecord{M, M + 1800, 99, false, "Amber"});
    store.Record(TPriceRecord{M + 1800, M + 3600, 14, false, "Amber"});
  }
  THistoryReader reader(Path());
  const auto prices = reader.Prices(M, M + 3600);
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_DOUBLE_EQ(prices[0].SellPrice, 15);
  EXPECT_TRUE(prices[0].Final);
  EXPECT_DOUBLE_EQ(prices[1].SellPrice, 14);
  EXPECT_FALSE(prices[1].Final);
}

TEST_F(HistoryStoreTest, ACorruptFileIsMovedAsideAndANewOneStarted) {
  // 64 KiB without the SQLite file header, so the file cannot be opened as a database at all.
  const std::string garbage(64 * 1024, 'x');
  test::WriteWholeFile(Path(), garbage);
  test::TLogCapture log;
  std::vector<std::string> reports;
  // The store may call the report handler from its writing thread, so the list is guarded. List
  // and mutex are declared before the store because its handler refers to them until it is gone.
  std::mutex reportsMutex;
  {
    THistoryStore store(Path(), [&](const std::string& text) {
      const std::lock_guard lock(reportsMutex);
      reports.push_back(text);
    });
    store.Record(Minute(M, 50, 1));
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
    EXPECT_EQ(store.DroppedCount(), 0u);
  }
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path())) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 is a prefix test; it skips the new history file that lies in the same
    // folder.
    if (name.rfind("History.db.corrupt-", 0) == 0) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  // History.db.corrupt-YYYYMMDD-HHMMSS
  EXPECT_EQ(aside[0].size(), std::string("History.db.corrupt-").size() + 15);
  // The damaged file is renamed and not rewritten: its bytes are all still there for a later
  // rescue.
  EXPECT_EQ(test::ReadWholeFile(FFolder.File(aside[0])), garbage);
  EXPECT_EQ(log.LinesContaining(aside[0]).size(), 1u);
  EXPECT_EQ(IntegrityCheck(Path()), "ok");
  EXPECT_EQ(THistoryReader(Path()).Readings(M, M + 60).size(), 1u);
  const std::lock_guard lock(reportsMutex);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(aside[0]), std::string::npos);
}

TEST_F(HistoryStoreTest, APageDamagedInsideTheFileIsFoundAtStart) {
  {
    THistoryStore store(Path());
    // Enough rows to grow the file beyond the 16 KiB asserted below, so that the overwritten part
    // lies inside it.
    for (int i = 0; i < 2000; ++i) store.Record(Minute(M + 60 * i, i % 100, 1, 0.5));
  }
  {
    // Checkpointed into the file on close; overwrite a page in its middle.
    std::string bytes = test::ReadWholeFile(Path());
    ASSERT_GT(bytes.size(), 16'384u);
    // Overwrites 4096 bytes from offset 8192 and leaves the file's header intact. The file still
    // looks like a database, so only a check of its contents can find the damage.
    for (size_t i = 8192; i < 12'288; ++i) bytes[i] = static_cast<char>(i * 7);
    test::WriteWholeFile(Path(), bytes);
  }
  {
    THistoryStore store(Path());
    store.Record(Minute(M, 1, 1));
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
  }
  EXPECT_EQ(IntegrityCheck(Path()), "ok");
  // The range spans 60,000 minutes, far more than the 2000 written before, so a single row shows
  // that a new file was started.
  EXPECT_EQ(THistoryReader(Path()).Readings(M, M + 3'600'000).size(), 1u);
}

// Root ignores a folder's mode, so the file is made unreachable instead: its
// folder's path runs through a regular file.
TEST_F(HistoryStoreTest, AnUnwritablePlaceDropsRecordsWithOneWarningAndRecoversByItself) {
  const std::string blocked = FFolder.File("blocked");
  test::WriteWholeFile(blocked, "a file, not a folder");
  // A regular file stands where a folder is needed, so opening the path fails whatever the user's
  // rights.
  const std::string path = blocked + "/" + HistoryFileName;
  test::TLogCapture log;
  THistoryStore store(path);
  // Waiting after each record makes the store meet the failure five separate times, yet it may
  // warn only once.
  for (int i = 0; i < 5; ++i) {
    store.Record(Minute(M + 60 * i, 50, 1));
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
  }
  EXPECT_EQ(store.DroppedCount(), 5u);
  EXPECT_EQ(log.LinesContaining("History: cannot write").size(), 1u);

  // Putting a real folder in the file's place makes the path usable. Nobody tells the store; the
  // next record is what makes it try again.
  std::filesystem::remove(blocked);
  std::filesystem::create_directory(blocked);
  store.Record(Minute(M + 600, 60, 1));
  ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
  // The count is a running total that recovery does not reset, and the dropped records are not
  // written afterwards: only the new minute is in the file.
  EXPECT_EQ(store.DroppedCount(), 5u);
  EXPECT_EQ(log.LinesContaining("again; 5 records were dropped").size(), 1u);
  store.Close();
  EXPECT_EQ(THistoryReader(path).Readings(M, M + 3600).size(), 1u);
}

TEST_F(HistoryStoreTest, AFileOfANewerLayoutIsLeftAlone) {
  {
    // Makes an otherwise empty database whose layout number lies above the one the store knows.
    TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
    db.Exec("PRAGMA user_version=999");
  }
  test::TLogCapture log;
  {
    THistoryStore store(Path());
    store.Record(Minute(M, 50, 1));
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
    // The store opens such a file but writes nothing to it: the record counts as dropped and the
    // number 999 stays.
    EXPECT_EQ(store.DroppedCount(), 1u);
  }
  EXPECT_EQ(log.LinesContaining("newer than this program's").size(), 1u);
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadOnly);
  EXPECT_EQ(db.QueryInteger("PRAGMA user_version"), 999);
}

TEST_F(HistoryStoreTest, AFullQueueDropsWithOneWarningInsteadOfWaiting) {
  test::TLogCapture log;
  // The third argument limits the queue; with 0 each record finds it full. The drop is counted
  // inside Record, so no wait is needed before the check.
  THistoryStore store(Path(), {}, 0);
  for (int i = 0; i < 3; ++i) store.Record(Minute(M + 60 * i, 50, 1));
  EXPECT_EQ(store.DroppedCount(), 3u);
  EXPECT_EQ(log.LinesContaining("the writer is behind").size(), 1u);
}

// The history command reads while the program writes: every read succeeds
// and sees the rows grow, never shrink.
TEST_F(HistoryStoreTest, AReaderRunsBesideTheWriter) {
  THistoryStore store(Path());
  // One row before M, written out in advance, so the file exists and the first read already finds
  // something.
  store.Record(Minute(M - 60, 1, 1));
  ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 3000 && !done; ++i) {
      store.Record(Minute(M + 60 * i, i % 100, 1));
      // Short pauses spread the writing out, so that reads fall between batches of new rows.
      if (i % 100 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  size_t seen = 0;
  int reads = 0;
  // 3001 is the 3000 minutes of the thread plus the row at M - 60. The limit of 200 reads ends the
  // loop if the writer is slower than that.
  for (; reads < 200 && seen < 3001; ++reads) {
    // A new reader each time opens the file afresh, as each run of a command would.
    const size_t now = THistoryReader(Path()).Readings(M - 60, M + 60 * 3000).size();
    EXPECT_GE(now, seen);
    seen = now;
  }
  // Set before the join, so a writer still busy when the reads run out stops early.
  done = true;
  writer.join();
  EXPECT_GE(seen, 1u);
  EXPECT_GT(reads, 0);
}

// A program killed in the middle of writing leaves a sound file that holds
// every record it had handed over a moment before.
TEST_F(HistoryStoreTest, ASigkillWhileWritingLeavesASoundFileMissingOnlyTheLastMoment) {
  int confirmed[2];
  ASSERT_EQ(pipe(confirmed), 0);
  // The store is created in the child, after the fork: threads of the parent would not exist
  // there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(confirmed[0]);
    THistoryStore store(Path());
    for (int i = 0; i < 1'000'000; ++i) {
      store.Record(Minute(M + 60 * i, i % 100, 12, 1.5));
      store.Record(TDecisionRecord{.Time = M + 60 * i, .Mode = "Self Consumption", .Why = "Why"});
      // True on every 50th minute (i = 49, 99 and so on). A count goes through the pipe only after
      // the store is idle, so the parent learns of nothing that is not yet written.
      if (i % 50 == 49 && store.WaitUntilIdle(60s)) {
        const int count = i + 1;
        if (write(confirmed[1], &count, sizeof count) != sizeof count) _exit(2);
      }
    }
    // _exit runs no destructors, so the child's copy of the fixture leaves the shared folder
    // alone.
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read return
  // 0 and the assertion fail, where it would otherwise wait forever.
  close(confirmed[1]);
  int lastConfirmed = 0;
  // A few hundred confirmed minutes in, mid-stream.
  while (lastConfirmed < 500) {
    int count = 0;
    ASSERT_EQ(read(confirmed[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
    lastConfirmed = count;
  }
  // SIGKILL cannot be caught, so the store gets no chance to flush or close.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(confirmed[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(IntegrityCheck(Path()), "ok");
  const auto rows = THistoryReader(Path()).Readings(M, M + 60LL * 1'000'000);
  // More rows than confirmed are fine, since the child kept writing after its last message; fewer
  // would mean a written row was lost.
  ASSERT_GE(rows.size(), static_cast<size_t>(lastConfirmed));
  // In order, no minute twice, none missing up to the last written.
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].MinuteStart, M + 60 * int64_t(i));
}

// A full disk, as a process meets it without a mount of its own: the file
// may grow no further (RLIMIT_FSIZE, its signal ignored as the program does).
// Rows are dropped meanwhile and writing resumes once there is room.
TEST_F(HistoryStoreTest, AFullDiskDropsRecordsAndWritingResumesWhenThereIsRoom) {
  // The file size limit holds for the whole process, so it is set in a child. Each step there
  // exits with its own code, which the parent prints on failure.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    THistoryStore store(Path());
    store.Record(Minute(M, 1, 1));
    if (!store.WaitUntilIdle(60s) || store.DroppedCount() != 0) _exit(10);
    // Only the soft limit is lowered. The hard limit stays as it was, which lets the child raise
    // the soft one again later without privileges.
    const rlimit full{64 * 1024, limit.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &full) != 0) _exit(11);
    int i = 1;
    // Each decision carries 500 characters, so 64 KiB fill up after a modest number of them.
    // Waiting after each one settles the drop count before the loop tests it.
    for (; i < 100'000 && store.DroppedCount() == 0; ++i) {
      store.Record(
          TDecisionRecord{.Time = M + i, .Mode = "Self Consumption", .Why = std::string(500, 'w')});
      if (!store.WaitUntilIdle(60s)) _exit(12);
    }
    if (store.DroppedCount() == 0) _exit(13);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(14);
    // The count must stay at this value after the limit is lifted, which shows that the next
    // record was really written.
    const size_t dropped = store.DroppedCount();
    store.Record(Minute(M + 600, 2, 1));
    if (!store.WaitUntilIdle(60s) || store.DroppedCount() != dropped) _exit(15);
    store.Close();
    // Two readings are expected, M from before the limit and M + 600 from after it; the decisions
    // used as filling are not readings.
    _exit(THistoryReader(Path()).Readings(M, M + 3600).size() == 2 ? 0 : 16);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Fails if a signal ended the child, as SIGXFSZ would by default.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed at step " << WEXITSTATUS(status);
  EXPECT_EQ(IntegrityCheck(Path()), "ok");
}

}  // namespace
}  // namespace corvanta
