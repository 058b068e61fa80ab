// "corvantad explain" and "corvantad replay" on a folder whose History.db
// holds recorded days: what they print, and their mistakes.
#include <gtest/gtest.h>

#include "RecordedDays.h"
#include "ServiceCommand.h"
#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "app/ExitCodes.h"
#include "app/ExplainCommand.h"
#include "common/ProgramFolders.h"
#include "history/HistorySchema.h"

namespace corvanta {
namespace {

using TRun = test::TCommandRun;

// Each fixture test runs a whole command in its own temporary folder and then checks the exit
// status, both output streams and the files left behind. WriteDays has to come before Run, because
// the commands read only what the folder holds; tests that skip it see a folder without a history.
// The time parser is tested by itself, with the current time passed in.
struct TTimeCase {
  const char* Text;
  // Empty means that the text must be refused.
  std::optional<TDateTime> Expected;
};

TEST(ExplainTimeTest, ATimeIsADateAndTimeOrATimeOfToday) {
  // Supplies the date for a bare time: "18:05" becomes 2026-12-18 18:05:00, and the 2 seconds of
  // this clock must not leak into it.
  const TDateTime now = EncodeDateTime(2026, 12, 18, 20, 1, 2);
  // The hour needs two digits, so "7:05:01" is refused where "07:05:01" is taken. A date alone and
  // a time with a UTC offset are refused too.
  const TTimeCase cases[] = {
      {"2026-12-17 18:05", EncodeDateTime(2026, 12, 17, 18, 5)},
      {"2026-12-17T18:05:09", EncodeDateTime(2026, 12, 17, 18, 5, 9)},
      {"18:05", EncodeDateTime(2026, 12, 18, 18, 5)},
      {"7:05:01", std::nullopt},
      {"07:05:01", EncodeDateTime(2026, 12, 18, 7, 5, 1)},
      {"2026-12-17", std::nullopt},
      {"2026-12-17 18:05+10:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const TTimeCase& c : cases) {
    EXPECT_EQ(ExplainTimeOf(c.Text, now), c.Expected) << c.Text;
  }
}

class ExplainReplayCommandTest : public testing::Test {
 protected:
  void SetUp() override { RegisterComponentClasses(); }
  // The program folder outlives a test, so it is reset here, before the members and their
  // temporary directory are destroyed.
  ~ExplainReplayCommandTest() override { SetProgramFolder(""); }

  TRun Run(const std::vector<std::string>& words) {
    return test::RunServiceCommand(FFolder.Path(), words);
  }

  static std::string SettingsText() { return test::StandardManagerSettings(); }
  // Records `days` days in a row from FDay, in the folder that Run uses: WriteDays(2) covers 10
  // and 11 March.
  void WriteDays(int days) {
    test::WriteRecordedDays(FFolder.File(HistoryFileName), FDay, days,
                            {.Settings = SettingsText()});
  }

  // Times are typed and printed as local time, so a fixed zone gives the same text on any machine.
  // Sydney leaves daylight saving in April, so the March days used here have 24 hours.
  test::TScopedTimeZone FZone{"Australia/Sydney"};
  test::TTempDirectory FFolder;
  const TDateTime FDay = EncodeDateTime(2026, 3, 10);
};

TEST_F(ExplainReplayCommandTest, WithoutAHistoryBothSayWhatTheyNeed) {
  // "last" is a word that explain knows, so the failure comes from the absent history and the
  // status is ExitFailed, not ExitUsage.
  const TRun explain = Run({"explain", "last"});
  EXPECT_EQ(explain.ExitCode, ExitFailed);
  EXPECT_NE(explain.Err.find("No history to read"), std::string::npos) << explain.Err;
  const TRun replay = Run({"replay"});
  EXPECT_EQ(replay.ExitCode, ExitFailed);
  EXPECT_NE(replay.Err.find("Replay needs the days the service recorded in History.db"),
            std::string::npos)
      << replay.Err;
}

TEST_F(ExplainReplayCommandTest, WordsTheyDoNotKnowAreMistakes) {
  // No days are written here, so mistakes in the words must be found before the history is looked
  // for; otherwise the status would be ExitFailed. The last case is a range that ends before it
  // starts.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"explain"},
        {"explain", "noon"},
        {"replay", "--from"},
        {"replay", "--from", "10/03/2026"},
        {"replay", "--days", "3"},
        {"replay", "--from", "2026-03-12", "--to", "2026-03-10"}}) {
    const TRun run = Run(words);
    EXPECT_EQ(run.ExitCode, ExitUsage) << words.back();
    EXPECT_FALSE(run.Err.empty());
  }
}

// These recorded decisions' rows say otherwise than their inputs make the
// rules decide: explain calls it a fault, in its output, its exit status
// and the log.
TEST_F(ExplainReplayCommandTest, ADecisionThatComesOutDifferentlyIsAFault) {
  WriteDays(1);
  // An hour before the first recorded day begins, so there is no earlier decision to fall back on.
  const TRun before = Run({"explain", "2026-03-09 23:00"});
  EXPECT_EQ(before.ExitCode, ExitFailed);
  EXPECT_NE(before.Err.find("No decision was recorded by then"), std::string::npos) << before.Err;

  // Date and time may come as two words. The time need not match a decision exactly: 12:10 finds
  // the one made at 12:00:00.
  const TRun run = Run({"explain", "2026-03-10", "12:10"});
  EXPECT_EQ(run.ExitCode, ExitDecisionDiffers) << run.Err;
  EXPECT_TRUE(run.Out.starts_with("Decision of 2026-03-10 12:00:00, chosen by the rules:\n"))
      << run.Out;
  EXPECT_NE(run.Out.find("\nRe-derived: DIFFERENT (a fault)\n"), std::string::npos) << run.Out;
  // The text stops before the re-derived number, so only the recorded floor of 0.000 is pinned.
  EXPECT_NE(run.Out.find("  Price Floor: 0.000, re-derived "), std::string::npos) << run.Out;
  const std::string log = test::ReadWholeFile(FFolder.File("log.txt"));
  EXPECT_NE(log.find("explain: a recorded decision re-derived differently"), std::string::npos)
      << log;
}

TEST_F(ExplainReplayCommandTest, ReplayPrintsEachDayAndWritesTheCsv) {
  WriteDays(2);
  // Both ends of the range are included: from the 10th to the 11th prints two days.
  const TRun run = Run({"replay", "--from", "2026-03-10", "--to", "2026-03-11", "--set",
                        "BatteryManager.NormalMinSellPrice=5", "--set",
                        "Replay.RoundTripEfficiency=80", "--csv", FFolder.File("replay.csv")});
  ASSERT_EQ(run.ExitCode, ExitOK) << run.Err;
  // The 80 % comes from the Replay.RoundTripEfficiency given with --set above.
  EXPECT_TRUE(
      run.Out.starts_with("Battery model: 10.0 kWh, charging up to 5.0 kW, discharging up "
                          "to 5.0 kW, 80 % round trip\n"))
      << run.Out;
  EXPECT_NE(run.Out.find("Tried settings"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\n2026-03-10 "), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\n2026-03-11 "), std::string::npos) << run.Out;
  const std::string csv = test::ReadWholeFile(FFolder.File("replay.csv"));
  EXPECT_NE(csv.find("tried_settings_exported_kwh"), std::string::npos) << csv;
  // The leading newline ties the date to the start of a row.
  EXPECT_NE(csv.find("\n2026-03-11,"), std::string::npos) << csv;
}

TEST_F(ExplainReplayCommandTest, ASettingReplayCannotTryIsRefused) {
  WriteDays(1);
  // In order: a section that replay does not try, a reserve above 100 %, an unknown key, an
  // efficiency of zero, and a word without "=".
  const std::pair<const char*, const char*> cases[] = {
      {"PriceDataSource.SiteID=X", "replay tries the battery manager's settings"},
      {"BatteryManager.NormalReserve=120", "Invalid value for BatteryManager.NormalReserve"},
      {"BatteryManager.Nope=1", "Unknown setting: BatteryManager.Nope"},
      {"Replay.RoundTripEfficiency=0", "Invalid value for Replay.RoundTripEfficiency"},
      {"NormalReserve", "Expected SECTION.KEY=VALUE"},
  };
  for (const auto& [setting, message] : cases) {
    // The day asked for is recorded and the range is valid, so only the setting can be at fault.
    const TRun run =
        Run({"replay", "--from", "2026-03-10", "--to", "2026-03-10", "--set", setting});
    EXPECT_EQ(run.ExitCode, ExitUsage) << setting;
    EXPECT_NE(run.Err.find(message), std::string::npos) << run.Err;
  }
}

}  // namespace
}  // namespace corvanta
