// Retention on real files: minute rows older than the days kept are folded
// into day totals that read the same through the day query, the space is
// given back, and a pass that finds nothing to fold changes nothing.
#include "history/HistoryRetention.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "history/HistoryQueries.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

constexpr int64_t Day = 86'400;

class HistoryRetentionTest : public testing::Test {
 protected:
  std::string Path() const { return FFolder.File(HistoryFileName); }

  // `days` local days from `firstDay` of two hours each from 10:00: 3 kW
  // exported at a final 20 c/kWh, forced in the second hour, and 0.5 kW
  // imported; a row every minute, a decision at the start of each hour and
  // a command with each decision.
  static void WriteDays(TSqliteDatabase& db, TDateTime firstDay, int days) {
    TSqliteTransaction transaction(db);
    TSqliteStatement reading(db, R"(
INSERT INTO readings(minute, state_of_charge, solar, inverter, grid_import, grid_export,
                     battery_charge, battery_discharge, load, count)
VALUES(?1, 50, 0, 0, 0.5, 3, 0, 1, 0.5, 12))");
    TSqliteStatement price(db,
                           "INSERT INTO prices(start_time, end_time, sell_price, final, source) "
                           "VALUES(?1, ?2, 20, 1, 'Test')");
    TSqliteStatement decision(db, R"(
INSERT INTO decisions(time, mode, rate, price_mode, sell_price, price_floor, why, chosen_by,
                      dry_run)
VALUES(?1, ?2, 3, 'Normal', 20, 10, 'Why: a test', 'rules', 0))");
    TSqliteStatement command(
        db, "INSERT INTO commands(time, command, read_back) VALUES(?1, ?2, 'written')");
    for (int d = 0; d < days; ++d) {
      const int64_t ten = LocalDayStartUTC(firstDay + d) + 10 * 3600;
      for (int minute = 0; minute < 120; ++minute) reading.Bind(1, ten + 60 * minute).Run();
      price.Bind(1, ten).Bind(2, ten + 7200).Run();
      for (int hour = 0; hour < 2; ++hour) {
        const char* mode = hour == 0 ? "Self Consumption" : "Force Export";
        decision.Bind(1, ten + 3600 * hour).Bind(2, mode).Run();
        command.Bind(1, ten + 3600 * hour).Bind(2, mode).Run();
      }
    }
    transaction.Commit();
  }

  test::TScopedTimeZone FZone{"Australia/Sydney"};
  test::TTempDirectory FFolder;
};

void ExpectSameFigures(const std::vector<TPeriodFigures>& got,
                       const std::vector<TPeriodFigures>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].Label);
    const TEnergyFigures& g = got[i].Figures;
    const TEnergyFigures& w = want[i].Figures;
    EXPECT_EQ(got[i].Label, want[i].Label);
    EXPECT_DOUBLE_EQ(g.ExportedKWh, w.ExportedKWh);
    EXPECT_DOUBLE_EQ(g.ImportedKWh, w.ImportedKWh);
    EXPECT_DOUBLE_EQ(g.DischargedKWh, w.DischargedKWh);
    EXPECT_DOUBLE_EQ(g.ForcedExportKWh, w.ForcedExportKWh);
    EXPECT_DOUBLE_EQ(g.EarnedCents, w.EarnedCents);
    EXPECT_DOUBLE_EQ(g.ForcedEarnedCents, w.ForcedEarnedCents);
    EXPECT_DOUBLE_EQ(g.UnpricedExportKWh, w.UnpricedExportKWh);
    EXPECT_EQ(g.UnknownMinutes, w.UnknownMinutes);
    EXPECT_EQ(g.KnownMinutes, w.KnownMinutes);
  }
}

// 405 days of rows, looked at on the afternoon of the last: the first four
// days (and the one that ended just then, not yet) are older than 400 days.
TEST_F(HistoryRetentionTest, OldMinutesBecomeDayTotalsThatReadTheSameAndTheSpaceIsGivenBack) {
  const TDateTime first = EncodeDateTime(2024, 1, 1);
  constexpr int Days = 405;
  const int64_t now = LocalDayStartUTC(first + Days - 1) + 15 * 3600;
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  WriteDays(db, first, Days);
  THistoryReader reader(db);
  const std::vector<TPeriodFigures> before = ReadDailyFigures(reader, first, Days, now);
  ASSERT_NEAR(before[0].Figures.ExportedKWh, 6, 1e-9);
  ASSERT_NEAR(before[0].Figures.ForcedEarnedCents, 60, 1e-9);
  const int64_t pagesBefore = db.QueryInteger("PRAGMA page_count");

  const TRetentionOutcome outcome = FoldOldMinutes(db, now);

  // The days that ended by now less 400 days: 2024-01-01 to 2024-01-04.
  const int64_t firstKept = LocalDayStartUTC(first + 4);
  ASSERT_LE(firstKept, now - 400 * Day);
  ASSERT_GT(LocalDayStartUTC(first + 5), now - 400 * Day);
  EXPECT_EQ(outcome.FoldedDays, 4);
  EXPECT_EQ(outcome.DeletedMinutes, 4 * 120);
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM day_totals WHERE folded"), 4);
  EXPECT_GE(db.QueryInteger("SELECT min(minute) FROM readings"), firstKept - BridgeMargin);
  EXPECT_EQ(
      db.QueryInteger("SELECT count(*) FROM commands WHERE time < " + std::to_string(firstKept)),
      0);
  EXPECT_EQ(
      db.QueryInteger("SELECT count(*) FROM prices WHERE end_time <= " + std::to_string(firstKept)),
      0);
  // The force export in force at the end of the last folded day stays, alone of its time.
  EXPECT_EQ(db.QueryText("SELECT group_concat(mode) FROM decisions WHERE time < " +
                         std::to_string(firstKept)),
            "Force Export");
  ExpectSameFigures(ReadDailyFigures(reader, first, Days, now), before);
  EXPECT_LT(db.QueryInteger("PRAGMA page_count"), pagesBefore);
  EXPECT_EQ(db.QueryInteger("PRAGMA freelist_count"), 0);

  const int64_t pagesAfter = db.QueryInteger("PRAGMA page_count");
  const TRetentionOutcome again = FoldOldMinutes(db, now);
  EXPECT_EQ(again.FoldedDays, 0);
  EXPECT_EQ(again.DeletedMinutes, 0);
  EXPECT_EQ(db.QueryInteger("PRAGMA page_count"), pagesAfter);
  ExpectSameFigures(ReadDailyFigures(reader, first, Days, now), before);

  // A day later the next day goes, and the ones before read as they did.
  EXPECT_EQ(FoldOldMinutes(db, now + Day).FoldedDays, 1);
  ExpectSameFigures(ReadDailyFigures(reader, first, Days, now), before);
}

// What old decisions were made on goes with them, and a settings text no
// kept decision was made on goes too.
TEST_F(HistoryRetentionTest, TheBasisOfADeletedDecisionGoesWithIt) {
  const TDateTime first = EncodeDateTime(2024, 1, 1);
  constexpr int Days = 403;
  const int64_t now = LocalDayStartUTC(first + Days - 1) + 15 * 3600;
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  WriteDays(db, first, Days);
  const auto decide = [&](int64_t time, const std::string& settings) {
    TSqliteStatement decision(db, R"(
INSERT INTO decisions(time, mode, rate, price_mode, sell_price, price_floor, why, chosen_by, dry_run)
VALUES(?1, 'Self Consumption', 5, 'Normal', 1, 10, 'Why', 'rules', 0))");
    decision.Bind(1, time).Run();
    TSqliteStatement basis(db, R"(
INSERT INTO decision_inputs(decision, settings, inputs, report)
VALUES(last_insert_rowid(), ?1, x'00', ''))");
    basis.Bind(1, settings).Run();
    TSqliteStatement text(db, "INSERT OR IGNORE INTO settings(hash, text) VALUES(?1, '')");
    text.Bind(1, settings).Run();
  };
  decide(LocalDayStartUTC(first) + 3600, "old");
  decide(LocalDayStartUTC(first) + 7200, "old");
  decide(LocalDayStartUTC(first + Days - 2), "new");

  ASSERT_GT(FoldOldMinutes(db, now).FoldedDays, 0);
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM decision_inputs"), 1);
  EXPECT_EQ(db.QueryText("SELECT group_concat(hash) FROM settings"), "new");
  EXPECT_EQ(
      db.QueryInteger(
          "SELECT count(*) FROM decision_inputs WHERE decision NOT IN (SELECT id FROM decisions)"),
      0);
}

struct TCutoffCase {
  const char* Name;
  // The last folded day (days after 2024-01-01) ends this many seconds
  // before now less 400 days (negative: after).
  int64_t Margin;
  int Folded;
};

class RetentionCutoffTest : public HistoryRetentionTest,
                            public testing::WithParamInterface<TCutoffCase> {};

// Sydney's clocks go forward on 2024-10-06, a 23-hour day: a day goes only
// once the whole local day is older than the days kept.
TEST_P(RetentionCutoffTest, ADayGoesOnlyOnceItsLastMinuteIsOlderThanTheDaysKept) {
  const TDateTime first = EncodeDateTime(2024, 10, 5);
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  WriteDays(db, first, 4);
  // 2024-10-05 to 2024-10-07 ended at these times; the case names the last one.
  const int64_t lastEnd = LocalDayStartUTC(first + GetParam().Folded + (GetParam().Margin < 0));
  const int64_t now = lastEnd + 400 * Day + GetParam().Margin;
  THistoryReader reader(db);
  const std::vector<TPeriodFigures> before = ReadDailyFigures(reader, first, 4, now);
  EXPECT_EQ(FoldOldMinutes(db, now).FoldedDays, GetParam().Folded);
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM day_totals"), GetParam().Folded);
  ExpectSameFigures(ReadDailyFigures(reader, first, 4, now), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetentionCutoffTest,
                         testing::Values(TCutoffCase{"NoneYet", -1, 0},
                                         TCutoffCase{"TheFirstExactlyAtTheCutoff", 0, 1},
                                         TCutoffCase{"TheShortDayOneSecondShort", -1, 1},
                                         TCutoffCase{"TheShortDay", 0, 2},
                                         TCutoffCase{"ThreeDays", 3 * 3600, 3}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Settled days keep their totals beside their minutes, and the figures read
// from them; the day before and today, not settled yet, from their minutes.
TEST_F(HistoryRetentionTest, SettledDaysKeepTheirTotalsAndTheFiguresReadThem) {
  const TDateTime first = EncodeDateTime(2024, 9, 1);
  // 00:30 on the 7th: the 5th ended a day and a half ago, the 6th half an hour ago.
  const int64_t now = LocalDayStartUTC(first + 6) + 1800;
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  WriteDays(db, first, 6);
  THistoryReader reader(db);
  const std::vector<TPeriodFigures> before = ReadDailyFigures(reader, first, 7, now);

  EXPECT_EQ(KeepSettledTotals(db, now), 5);
  EXPECT_EQ(db.QueryText("SELECT group_concat(day) FROM (SELECT day FROM day_totals ORDER BY day)"),
            "2024-09-01,2024-09-02,2024-09-03,2024-09-04,2024-09-05");
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM day_totals WHERE folded"), 0);
  EXPECT_EQ(KeepSettledTotals(db, now), 0) << "once each";
  ExpectSameFigures(ReadDailyFigures(reader, first, 7, now), before);
  // Read from the totals, not worked out again.
  db.Exec("UPDATE day_totals SET known_minutes = known_minutes + 1000 WHERE day = '2024-09-03'");
  EXPECT_EQ(ReadDailyFigures(reader, first, 7, now)[2].Figures.KnownMinutes, 1120);

  // Folding a settled day keeps its totals as they are.
  db.Exec("UPDATE day_totals SET known_minutes = known_minutes - 1000 WHERE day = '2024-09-03'");
  EXPECT_EQ(FoldOldMinutes(db, LocalDayStartUTC(first + 2) + 400 * Day).FoldedDays, 2);
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM day_totals WHERE folded"), 2);
  ExpectSameFigures(ReadDailyFigures(reader, first, 7, now), before);
}

// A record of a settled day's time (the clock stepped back) drops the totals
// of that day and the days after, but never a folded day's; the figures then
// count it, and the next pass keeps them again.
TEST_F(HistoryRetentionTest, ALateRecordDropsTheTotalsItChanges) {
  // Days of the last weeks, so the store folds none of them when it opens.
  const TDateTime first = DateOf(LocalNow()) - 10;
  const auto label = [&](int day) { return DayLabel(first + day); };
  {
    TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
    PrepareHistoryForWriting(db);
    WriteDays(db, first, 4);
    FoldOldMinutes(db, LocalDayStartUTC(first + 1) + 400 * Day);
    KeepSettledTotals(db, LocalDayStartUTC(first + 4) + Day);
    ASSERT_EQ(db.QueryText("SELECT group_concat(day || ':' || folded) FROM "
                           "(SELECT day, folded FROM day_totals ORDER BY day)"),
              label(0) + ":1," + label(1) + ":0," + label(2) + ":0," + label(3) + ":0");
  }
  {
    THistoryStore store(Path());
    // 14:00 on the 3rd, an hour of 6 kW exported after the day was kept.
    const int64_t two = LocalDayStartUTC(first + 2) + 14 * 3600;
    for (int minute = 0; minute < 60; ++minute) {
      store.Record(TMinuteReading{.MinuteStart = two + 60 * minute, .GridExport = 6, .Count = 1});
    }
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
  }
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  EXPECT_EQ(db.QueryText("SELECT group_concat(day) FROM (SELECT day FROM day_totals ORDER BY day)"),
            label(0) + "," + label(1));
  THistoryReader reader(db);
  const int64_t now = LocalDayStartUTC(first + 5);
  EXPECT_NEAR(ReadDailyFigures(reader, first + 2, 1, now)[0].Figures.ExportedKWh, 12, 1e-9);
  EXPECT_EQ(KeepSettledTotals(db, now), 2);
  EXPECT_NEAR(ReadDailyFigures(reader, first + 2, 1, now)[0].Figures.ExportedKWh, 12, 1e-9);
}

// A file of the first layout: no day totals and no incremental vacuum. It
// takes both at its migration and keeps what it held.
TEST_F(HistoryRetentionTest, AFileOfTheFirstLayoutIsRebuiltForIncrementalVacuum) {
  {
    TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
    db.Exec("CREATE TABLE readings(minute INTEGER PRIMARY KEY, note TEXT)");
    db.Exec("INSERT INTO readings VALUES(60, 'kept')");
    db.Exec("PRAGMA user_version=1");
    ASSERT_EQ(db.QueryInteger("PRAGMA auto_vacuum"), 0);
  }
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  EXPECT_EQ(db.QueryInteger("PRAGMA user_version"), HistorySchemaVersion());
  EXPECT_EQ(db.QueryInteger("PRAGMA auto_vacuum"), 2);
  EXPECT_EQ(db.QueryText("SELECT note FROM readings"), "kept");
  EXPECT_EQ(db.QueryInteger("SELECT count(*) FROM day_totals"), 0);
}

TEST_F(HistoryRetentionTest, ANewFileVacuumsIncrementally) {
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  EXPECT_EQ(db.QueryInteger("PRAGMA auto_vacuum"), 2);
}

// The store folds at open, and then not again until a day has passed.
TEST_F(HistoryRetentionTest, TheStoreFoldsAtOpenAndThenOnceADay) {
  MockTimeSource().SetTimeMovesForward(false);
  MockTimeSource().SetDateTime(UnixTimeToDateTime(LocalDayStartUTC(EncodeDateTime(2025, 3, 1))));
  const int64_t now = DateTimeToUnixTime(UTCNow());
  const TDateTime old = LocalDayOf(now - 402 * Day);
  {
    TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
    PrepareHistoryForWriting(db);
    WriteDays(db, old, 1);
  }
  const auto totals = [&] {
    return TSqliteDatabase(Path(), TSqliteDatabase::ReadOnly)
        .QueryInteger("SELECT count(*) FROM day_totals");
  };
  {
    THistoryStore store(Path());
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
    EXPECT_EQ(totals(), 1);
    {
      TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
      WriteDays(db, old + 1, 1);
    }
    store.Record(TCommandRecord{now, "Self Consumption", "written"});
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
    EXPECT_EQ(totals(), 1);
    MockTimeSource().IncrementMockDateTime(24 * 60 + 1);
    store.Record(TCommandRecord{now, "Self Consumption", "written"});
    ASSERT_TRUE(store.WaitUntilIdle(test::Patience));
    EXPECT_EQ(totals(), 2);
  }
  SetTimeSource(nullptr);
}

// The total of every day that a hub charts as a meter never falls: settling
// days into their totals and folding their minutes leave it exactly as it
// was, and a stretch of months without rows adds nothing.
TEST_F(HistoryRetentionTest, TheTotalOfEveryDayStaysExactlyAsDaysAreSettledAndFolded) {
  const TDateTime first = EncodeDateTime(2024, 1, 1);
  const TDateTime today = first + 102;
  const int64_t now = LocalDayStartUTC(today) + 15 * 3600;
  TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  WriteDays(db, first, 5);
  WriteDays(db, first + 100, 3);
  THistoryReader reader(db);
  const auto read = [&](int64_t at) {
    return ReadRecordedEnergy(reader, UTCToLocal(UnixTimeToDateTime(at)), at);
  };

  const TRecordedEnergy before = read(now);
  ASSERT_TRUE(before.Today);
  EXPECT_NEAR(before.Today->ExportedKWh, 6, 1e-9);
  EXPECT_EQ(before.TodayStart, LocalDayStartUTC(today));
  EXPECT_NEAR(before.Total.ExportedKWh, 8 * 6, 1e-9);
  EXPECT_NEAR(before.Total.ImportedKWh, 8 * 1, 1e-9);
  EXPECT_NEAR(before.Total.EarnedCents, 8 * 120, 1e-9);

  // Every day but today and yesterday is settled.
  ASSERT_EQ(KeepSettledTotals(db, now), 6);
  const TRecordedEnergy settled = read(now);
  EXPECT_EQ(settled.Total.ExportedKWh, before.Total.ExportedKWh);
  EXPECT_EQ(settled.Total.ImportedKWh, before.Total.ImportedKWh);
  EXPECT_EQ(settled.Total.EarnedCents, before.Total.EarnedCents);

  // 400 days on, the first five days lose their minutes; nothing new came.
  const int64_t later = LocalDayStartUTC(first + 5) + 400 * Day + 3600;
  ASSERT_EQ(FoldOldMinutes(db, later).FoldedDays, 5);
  const TRecordedEnergy folded = read(later);
  EXPECT_FALSE(folded.Today);
  EXPECT_DOUBLE_EQ(folded.Total.ExportedKWh, before.Total.ExportedKWh);
  EXPECT_DOUBLE_EQ(folded.Total.ImportedKWh, before.Total.ImportedKWh);
}

}  // namespace
}  // namespace corvanta
