// "corvantad history" on a folder whose History.db a store wrote: the
// per-day figures as a table and as CSV, and its mistakes.
#include "app/HistoryCommand.h"

#include <gtest/gtest.h>

#include "HistoryRows.h"
#include "ServiceCommand.h"
#include "TestSupport.h"
#include "app/ExitCodes.h"
#include "common/ProgramFolders.h"
#include "history/EnergyLedger.h"
#include "history/HistoryQueries.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using TRun = test::TCommandRun;

class HistoryCommandTest : public testing::Test {
 protected:
  ~HistoryCommandTest() override { SetProgramFolder(""); }

  TRun Run(std::vector<std::string> words) {
    words.insert(words.begin(), "history");
    return test::RunServiceCommand(FFolder.Path(), words);
  }

  // Yesterday (local) from 10:00: an hour of 6 kW exported at a final
  // 20 c/kWh, forced for its second half; then an hour of 3 kW imported
  // while the price was a forecast.
  void WriteYesterday() {
    const int64_t ten = LocalDayStartUTC(DateOf(LocalNow()) - 1) + 10 * 3600;
    THistoryStore store(FFolder.File(HistoryFileName));
    for (int i = 0; i < 120; ++i) {
      store.Record(TMinuteReading{.MinuteStart = ten + 60 * i,
                                  .GridImport = i < 60 ? 0.0 : 3.0,
                                  .GridExport = i < 60 ? 6.0 : 0.0,
                                  .Count = 12});
    }
    store.Record(TPriceRecord{ten, ten + 3600, 20, true, "Test"});
    store.Record(TPriceRecord{ten + 3600, ten + 7200, 35, false, "Test"});
    store.Record(TDecisionRecord{.Time = ten + 1800, .Mode = "Force Export", .Rate = 6});
    store.Record(TDecisionRecord{.Time = ten + 3600, .Mode = "Self Consumption"});
  }

  // A zone without daylight saving, so yesterday has 24 hours whenever the test runs.
  test::TScopedTimeZone FZone{"Australia/Brisbane"};
  test::TTempDirectory FFolder;
};

TEST_F(HistoryCommandTest, PrintsEachDaysEnergyAndMoney) {
  WriteYesterday();
  const std::string yesterday = FormatDateTime("yyyy-mm-dd", DateOf(LocalNow()) - 1);
  const std::string today = FormatDateTime("yyyy-mm-dd", DateOf(LocalNow()));

  const TRun csv = Run({"--days", "2", "--csv"});
  ASSERT_EQ(csv.ExitCode, ExitOK) << csv.Err;
  std::istringstream lines(csv.Out);
  std::string header, first, second, extra;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, extra)) << csv.Out;
  EXPECT_EQ(header,
            "date,exported_kwh,imported_kwh,earned_dollars,forced_export_kwh,"
            "forced_export_dollars,unknown_minutes,unpriced_export_kwh");
  // 22 hours without readings: 1320 minutes unknown, never zero.
  EXPECT_EQ(first, yesterday + ",6.000,3.000,1.20,3.000,0.60,1320,0.000");
  EXPECT_TRUE(second.starts_with(today + ",0.000,0.000,0.00,0.000,0.00,")) << second;

  const TRun table = Run({"--days", "2"});
  ASSERT_EQ(table.ExitCode, ExitOK) << table.Err;
  EXPECT_TRUE(table.Out.starts_with("Date        Exported kWh  Imported kWh  Earned $"))
      << table.Out;
  EXPECT_NE(
      table.Out.find(yesterday + "          6.00          3.00      1.20        3.00      0.60"),
      std::string::npos)
      << table.Out;

  // Fourteen days without --days.
  const TRun fortnight = Run({});
  ASSERT_EQ(fortnight.ExitCode, ExitOK) << fortnight.Err;
  EXPECT_EQ(std::count(fortnight.Out.begin(), fortnight.Out.end(), '\n'), 1 + DefaultHistoryDays);
}

// A day older than the minutes kept reads from the totals the store kept
// when it folded the day away.
TEST_F(HistoryCommandTest, ADayWhoseMinutesAreGoneStillShows) {
  const TDateTime old = DateOf(LocalNow()) - 450;
  const int64_t ten = LocalDayStartUTC(old) + 10 * 3600;
  {
    THistoryStore store(FFolder.File(HistoryFileName));
    for (const TMinuteReading& row : test::MinuteRows(ten, 60, {.GridExport = 6, .Count = 12})) {
      store.Record(row);
    }
    store.Record(TPriceRecord{ten, ten + 3600, 20, true, "Test"});
  }
  // The next start folds it.
  THistoryStore(FFolder.File(HistoryFileName)).Close();
  ASSERT_EQ(THistoryReader(FFolder.File(HistoryFileName)).Readings(ten, ten + 3600).size(), 0u);

  const TRun csv = Run({"--days", "500", "--csv"});
  ASSERT_EQ(csv.ExitCode, ExitOK) << csv.Err;
  EXPECT_NE(csv.Out.find("\n" + DayLabel(old) + ",6.000,0.000,1.20,0.000,0.00,1380,0.000\n"),
            std::string::npos)
      << csv.Out.substr(0, 400);
}

TEST_F(HistoryCommandTest, WithoutAStoreItSaysSoAndWritesNothing) {
  const TRun run = Run({});
  EXPECT_EQ(run.ExitCode, ExitFailed);
  EXPECT_TRUE(run.Err.starts_with("No history to read in " + FFolder.Path())) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_FALSE(std::filesystem::exists(FFolder.File(HistoryFileName)));
}

TEST_F(HistoryCommandTest, WordsItDoesNotKnowShowItsUsage) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--days"},
                                             {"--days", "0"},
                                             {"--days", "3661"},
                                             {"--days", "7x"},
                                             {"--json"},
                                             {"yesterday"}}) {
    const TRun run = Run(words);
    EXPECT_EQ(run.ExitCode, ExitUsage) << words.back();
    EXPECT_EQ(run.Err, "Usage: corvantad [--dir DIR] history [--days N] [--csv]\n");
  }
}

}  // namespace
}  // namespace corvanta
