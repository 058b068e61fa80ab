// The figures of today as the Today line reads them from a real store file.
#include "history/HistoryQueries.h"

#include <gtest/gtest.h>

#include "HistoryRows.h"
#include "TestSupport.h"
#include "history/HistoryReport.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"

namespace corvanta {
namespace {

struct TTodayCase {
  const char* Name;
  // Minutes after local midnight of 2024-10-06 of the first and last
  // minute rows (3 kW exported); none when FirstRow is negative.
  int FirstRow;
  int LastRow;
  bool FinalPrice;
  // Minutes after local midnight when the line is asked for.
  double Now;
  const char* Line;
};

class TodayLineTest : public testing::TestWithParam<TTodayCase> {
 protected:
  test::TScopedTimeZone FZone{"Australia/Brisbane"};
  test::TTempDirectory FFolder;
};

// Yesterday's 23:00 row is no record of today; the minute being gathered
// (and two more, which a later row could still bridge) are not unknown yet.
TEST_P(TodayLineTest, SaysWhatTodayExportedAndEarnedSoFar) {
  const TTodayCase& c = GetParam();
  const int64_t midnight = LocalDayStartUTC(EncodeDateTime(2024, 10, 6));
  const std::string path = FFolder.File(HistoryFileName);
  {
    THistoryStore store(path);
    store.Record(TMinuteReading{.MinuteStart = midnight - 3600, .GridExport = 1, .Count = 1});
    const int rows = c.FirstRow >= 0 ? c.LastRow - c.FirstRow + 1 : 0;
    for (const TMinuteReading& row :
         test::MinuteRows(midnight + 60 * c.FirstRow, rows, {.GridExport = 3, .Count = 12})) {
      store.Record(row);
    }
    store.Record(TPriceRecord{midnight, midnight + 86'400, 20, c.FinalPrice, "Test"});
    store.Record(TDecisionRecord{.Time = midnight + 11 * 3600, .Mode = "Force Export", .Rate = 3});
  }
  THistoryReader reader(path);
  const int64_t nowUTC = midnight + static_cast<int64_t>(c.Now * 60);
  const TDateTime localNow = EncodeDateTime(2024, 10, 6) + c.Now * OneMinute;
  EXPECT_EQ(TodayLine(ReadTodaysFigures(reader, localNow, nowUTC)), c.Line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TodayLineTest,
    testing::Values(
        TTodayCase{"NothingYet", -1, -1, true, 9 * 60, "Today: nothing recorded yet"},
        TTodayCase{"RowsUpToTheMinuteBeingGathered", 600, 719, true, 720.5,
                   "Today: exported 6.0 kWh, earned $1.20 (forced export 3.0 kWh, $0.60); "
                   "600 minutes without readings"},
        TTodayCase{"TheReadingsStoppedTenMinutesAgo", 600, 719, true, 730,
                   "Today: exported 6.0 kWh, earned $1.20 (forced export 3.0 kWh, $0.60); "
                   "607 minutes without readings"},
        TTodayCase{"AForecastPriceEarnsNothingYet", 0, 59, false, 60,
                   "Today: exported 3.0 kWh, earned $0.00 (forced export 0.0 kWh, $0.00); "
                   "3.0 kWh exported without a final price"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvanta
