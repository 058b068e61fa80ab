#include "replay/DayReplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "RecordedDays.h"
#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "history/EnergyLedger.h"
#include "history/HistorySchema.h"
#include "replay/ReplayReport.h"

namespace corvanta {
namespace {

// A plain 10 c/kWh day with 50 c/kWh from 17:00 to 19:00.
double EveningPeak(TDateTime local) {
  const double hour = TimeOf(local) * 24;
  return hour >= 17 && hour < 19 ? 50 : 10;
}

std::string SettingsText(float minSellPrice, float reserve) {
  return test::StandardManagerSettings(minSellPrice, reserve);
}

class DayReplayTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterComponentClasses(); }

  TReplayResult Replay(const std::string& tried, int days = 1) {
    THistoryReader reader(Path());
    return ReplayDays(reader, {.FirstDay = FDay,
                               .LastDay = FDay + days - 1,
                               .CurrentSettings = SettingsText(60, 20),
                               .TriedSettings = tried});
  }
  std::string Path() const { return FFolder.File(HistoryFileName); }

  test::TScopedTimeZone FZone{"Australia/Sydney"};
  test::TTempDirectory FFolder;
  const TDateTime FDay = EncodeDateTime(2026, 3, 10);
};

// The home ran self consumption, and the model is the battery it ran: the
// self consumption run is what happened, to the last digit.
TEST_F(DayReplayTest, SelfConsumptionOnTheRecordedBatteryIsWhatHappened) {
  test::WriteRecordedDays(Path(), FDay, 2,
                          {.Price = EveningPeak, .Settings = SettingsText(60, 20)});
  const TReplayResult result = Replay(SettingsText(60, 20), 2);
  ASSERT_EQ(result.Days.size(), 2u);
  EXPECT_TRUE(result.Gaps.empty());
  for (const TReplayDay& day : result.Days) {
    EXPECT_EQ(day.LeftOutMinutes, 0);
    EXPECT_NEAR(day.SelfConsumption.ExportedKWh, day.Actual.ExportedKWh, 1e-9);
    EXPECT_NEAR(day.SelfConsumption.EarnedCents, day.Actual.EarnedCents, 1e-7);
    EXPECT_NEAR(day.SelfConsumption.LowestStateOfCharge, day.Actual.LowestStateOfCharge, 1e-9);
    EXPECT_EQ(day.Actual.ForcedExportMinutes, 0);
    // 8 h of 2.5 kW surplus, less what the battery took, all at 10 c.
    EXPECT_GT(day.Actual.ExportedKWh, 5);
    EXPECT_NEAR(day.Actual.EarnedCents, day.Actual.ExportedKWh * 10, 1e-7);
  }
  EXPECT_EQ(result.Battery.CapacityKWh, 10);
  EXPECT_EQ(result.Battery.DischargeKW, 5);
}

struct TFloorCase {
  const char* Name;
  float MinSellPrice;
  float Reserve;
  double StateOfCharge;  // at the start of the day
  double LoadKW;
  bool Exports;
};

class ReplayFloorTest : public DayReplayTest, public ::testing::WithParamInterface<TFloorCase> {};

// A floor above every price never forces an export: the rules' run is the
// self consumption run. A floor below the evening price exports in the
// evening, every forced kWh at 50 c, and never below the reserve.
TEST_P(ReplayFloorTest, TheFloorDecidesWhetherTheEveningIsExported) {
  const TFloorCase& c = GetParam();
  test::WriteRecordedDays(Path(), FDay, 1,
                          {.StateOfCharge = c.StateOfCharge,
                           .LoadKW = c.LoadKW,
                           .Price = EveningPeak,
                           .Settings = SettingsText(60, 20)});
  const TReplayResult result = Replay(SettingsText(c.MinSellPrice, c.Reserve));
  ASSERT_EQ(result.Days.size(), 1u);
  const TReplayDay& day = result.Days[0];
  const TReplayFigures& tried = day.TriedSettings;
  const TReplayFigures& plain = day.SelfConsumption;
  // The current settings (a floor of 60 c) never export.
  EXPECT_EQ(day.CurrentSettings.ForcedExportMinutes, 0);
  EXPECT_NEAR(day.CurrentSettings.EarnedCents, plain.EarnedCents, 1e-7);
  if (!c.Exports) {
    EXPECT_EQ(tried.ForcedExportMinutes, 0);
    EXPECT_NEAR(tried.ExportedKWh, plain.ExportedKWh, 1e-9);
    EXPECT_NEAR(tried.EarnedCents, plain.EarnedCents, 1e-7);
    return;
  }
  EXPECT_GT(tried.ForcedExportMinutes, 0);
  EXPECT_LE(tried.ForcedExportMinutes, 120);
  const double extra = tried.ExportedKWh - plain.ExportedKWh;
  EXPECT_GT(extra, 0.5);
  EXPECT_NEAR(tried.EarnedCents - plain.EarnedCents, extra * 50, 1e-6);
  // A minute's discharge at 5 kW is under 1 % of 10 kWh.
  EXPECT_GE(tried.LowestStateOfCharge, c.Reserve - 1);
  EXPECT_LT(tried.LowestStateOfCharge, plain.LowestStateOfCharge);
}

const TFloorCase FloorCases[] = {
    {"AFloorAboveEveryPrice", 55, 20, 90, 0.2, false},
    {"AFloorBelowTheEveningPrice", 40, 20, 90, 0.2, true},
    // Half an hour of export at 5 kW would take it below 60 %: the export
    // stops at the reserve, as the controller stops it.
    {"AReserveThatWouldBeCrossed", 20, 60, 90, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Floors, ReplayFloorTest, ::testing::ValuesIn(FloorCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A decision whose inputs cannot be read is named, and the minutes up to
// the next decision count in no column; a guard's decision holds self
// consumption and is no gap.
TEST_F(DayReplayTest, UnreadableInputsAreNamedAndTheirMinutesLeftOut) {
  test::WriteRecordedDays(Path(), FDay, 1,
                          {.Price = EveningPeak, .Settings = SettingsText(60, 20)});
  {
    TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
    const int64_t noon = LocalDayStartUTC(FDay) + 12 * 3600;
    db.Exec(
        "UPDATE decision_inputs SET inputs = x'1f8b00' WHERE decision = (SELECT id FROM "
        "decisions WHERE time = " +
        std::to_string(noon) + ")");
    db.Exec("UPDATE decisions SET chosen_by = 'guard' WHERE time = " + std::to_string(noon + 1800));
  }
  const TReplayResult result = Replay(SettingsText(40, 20));
  ASSERT_EQ(result.Days.size(), 1u);
  ASSERT_EQ(result.Gaps.size(), 1u);
  EXPECT_TRUE(result.Gaps[0].starts_with("2026-03-10 12:00: ")) << result.Gaps[0];
  EXPECT_EQ(result.Days[0].LeftOutMinutes, 30);
  const std::string table = ReplayTableText(result, true);
  EXPECT_NE(table.find("(30 min left out)"), std::string::npos) << table;
  EXPECT_NE(table.find("Left out:\n  2026-03-10 12:00: "), std::string::npos) << table;
  EXPECT_EQ(table.find(" \n"), std::string::npos) << table;
}

// Without a single decision kept with its inputs there is nothing to go on,
// and it says so instead of guessing.
TEST_F(DayReplayTest, DaysWithoutDecisionInputsAreRefusedWithWhatIsNeeded) {
  test::WriteRecordedDays(Path(), FDay, 1, {.Settings = SettingsText(60, 20)});
  {
    TSqliteDatabase db(Path(), TSqliteDatabase::ReadWriteCreate);
    db.Exec("DELETE FROM decision_inputs");
  }
  try {
    Replay(SettingsText(40, 20));
    FAIL() << "replayed without inputs";
  } catch (const EReplayNeeds& e) {
    EXPECT_NE(e.Message().find("2026-03-10 to 2026-03-10 hold none"), std::string::npos)
        << e.Message();
  }
}

TEST_F(DayReplayTest, ACancelStopsWithTheDaysDoneSoFar) {
  test::WriteRecordedDays(Path(), FDay, 3, {.Settings = SettingsText(60, 20)});
  std::atomic<bool> cancel = false;
  THistoryReader reader(Path());
  int progress = 0;
  const TReplayResult result = ReplayDays(reader, {.FirstDay = FDay,
                                                   .LastDay = FDay + 2,
                                                   .CurrentSettings = SettingsText(60, 20),
                                                   .OnProgress =
                                                       [&](int done, int days) {
                                                         progress = done;
                                                         EXPECT_EQ(days, 3);
                                                         if (done == 1) cancel = true;
                                                       },
                                                   .Cancel = &cancel});
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(progress, 1);
  ASSERT_EQ(result.Days.size(), 1u);
  EXPECT_EQ(result.Days[0].Day, FDay);
  const std::string csv = ReplayCsv(result, false);
  EXPECT_TRUE(csv.starts_with("date,actual_exported_kwh,actual_earned_dollars,")) << csv;
  EXPECT_NE(csv.find("\n2026-03-10,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("tried"), std::string::npos) << csv;
}

}  // namespace
}  // namespace corvanta
