// The session's record: what the view's events put in History.db.
#include "app/HistoryRecorder.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ValuesController.h"
#include "history/HistoryQueries.h"
#include "history/HistorySchema.h"
#include "history/SqliteDatabase.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

// Plays the part of the view: it fills a values controller, passes it to the recorder as an event,
// and reads the database back through a connection of its own. The recorder is closed before
// anything is read, since Close writes the minute still being gathered. Readings carry their own
// time, while commands take theirs from the time source, which one test freezes.
class HistoryRecorderTest : public testing::Test {
 protected:
  HistoryRecorderTest() { FRecorder.Open(Path(), {}); }
  // Removes the frozen clock that a test may have set, so that later tests do not run on it.
  ~HistoryRecorderTest() override { SetTimeSource(nullptr); }

  std::string Path() const { return FFolder.File(HistoryFileName); }
  // A reading `seconds` after 10:00:00 UTC: the controller's values, then its event.
  void Read(double seconds, float soc, float grid, float battery) {
    // A positive grid value is import and a negative one export; a positive battery value is
    // charging and a negative one discharging.
    FController.Set(soc, 10, 5, 3, 2, grid, battery, 1);
    FController.SetLastReadingTime(Ten + seconds * OneSecond);
    FRecorder.ShowRows(FController, ReadDataRows());
  }

  static constexpr TDateTime Ten = 45'000 + 10 * OneHour;  // 2023-03-15 10:00 UTC
  test::TTempDirectory FFolder;
  test::TValuesController FController;
  THistoryRecorder FRecorder{false};
};

TEST_F(HistoryRecorderTest, ReadingsBecomeOneRowAMinuteAndTheStopWritesTheLast) {
  Read(5, 50, 2, -1);                               // importing, discharging
  // Its reading time has not changed, so it must not count again: the first row's Count stays 2.
  FRecorder.ShowRows(FController, ReadDataRows());  // the same reading shown again
  Read(35, 52, -4, 3);                              // exporting, charging
  Read(65, 60, 0, 0);                               // the next minute
  // Rows of other events are no readings.
  FRecorder.ShowRows(FController, StatusChangeRows());
  // The reading at 65 s is alone in its minute, and no later reading comes to complete it; Close
  // writes that row.
  FRecorder.Close();

  const int64_t minute = static_cast<int64_t>(UnixSecondsOf(Ten));
  const auto rows = THistoryReader(Path()).Readings(minute, minute + 3600);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].MinuteStart, minute);
  EXPECT_EQ(rows[0].Count, 2);
  EXPECT_NEAR(rows[0].StateOfCharge, 51, 1e-4);
  // Each reading is split by direction before averaging, so import and export do not cancel: +2
  // and -4 give (2 + 0) / 2 = 1 imported and (0 + 4) / 2 = 2 exported, not a net -1.
  EXPECT_NEAR(rows[0].GridImport, 1, 1e-4);
  EXPECT_NEAR(rows[0].GridExport, 2, 1e-4);
  EXPECT_NEAR(rows[0].BatteryDischarge, 0.5, 1e-4);
  EXPECT_NEAR(rows[0].BatteryCharge, 1.5, 1e-4);
  EXPECT_NEAR(rows[0].Solar, 3, 1e-4);
  EXPECT_EQ(rows[1].MinuteStart, minute + 60);
  EXPECT_EQ(rows[1].Count, 1);
}

TEST_F(HistoryRecorderTest, WrittenCommandsAndDryRunWritesAreKeptWithWhatBecameOfThem) {
  SetTimeSource(std::make_unique<test::TZonedFrozenClock>(Ten));
  FController.Set(50, 10, 3.5f, 0, 0, 0, 0, 0);
  FRecorder.ShowRows(FController, CurrentCommandRows());
  FRecorder.ShowDryRunWrite("Dry run: would write 3500 W to register 40001");
  FRecorder.Close();
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadOnly);
  // Both rows are written under the same frozen clock, so the id, not the time, gives their order.
  TSqliteStatement query(db, "SELECT time, command, read_back FROM commands ORDER BY id");
  ASSERT_TRUE(query.Step());
  EXPECT_EQ(query.ColumnInteger(0), static_cast<int64_t>(UnixSecondsOf(Ten)));
  EXPECT_EQ(query.ColumnText(2), "written; export limit read back 3.50 kW");
  ASSERT_TRUE(query.Step());
  EXPECT_EQ(query.ColumnText(1), "Dry run: would write 3500 W to register 40001");
  EXPECT_EQ(query.ColumnText(2), "dry run: not written");
  EXPECT_FALSE(query.Step());
}

}  // namespace
}  // namespace corvanta
