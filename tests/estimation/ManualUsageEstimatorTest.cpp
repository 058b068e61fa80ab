// The manual usage profile: its Data text form, the time-of-day reading, the
// flat 1 kW default, hour edits and the one-off EstimatedUsage.txt import.
#include "estimation/ManualUsageEstimator.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "common/ProgramFolders.h"

namespace corvanta {
namespace {

// The profile's steps are visible to the tests.
class TInspectableUsage : public TManualUsageEstimator {
 public:
  using TPowerEstimator::EstimatedPowerLevels;
};

class ManualUsageEstimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TManualUsageEstimator::StaticClassType());
    SetProgramFolder(FFolder.Path());
  }
  void TearDown() override {
    SetProgramFolder("");
    SetFormatSettings(TFormatSettings::Invariant());
  }

  void WriteImportFile(const std::string& text) const {
    test::WriteWholeFile(ProgramFile("EstimatedUsage.txt"), text);
  }

  test::TTempDirectory FFolder;
};

TEST_F(ManualUsageEstimatorTest, TheSameDayServesEveryDate) {
  TManualUsageEstimator estimator;
  estimator.SetData("0,500|21600,800");
  for (const TDateTime date : {EncodeDateTime(2024, 1, 31), EncodeDateTime(2030, 7, 1)}) {
    // 05:00 to 07:00: an hour at 500 W and an hour at 800 W, 650 W on average.
    EXPECT_FLOAT_EQ(estimator.GetEstimatedEnergy(date + EncodeTime(5, 0), 120), 1.3f);
    EXPECT_FLOAT_EQ(estimator.GetEstimatedEnergy(date + EncodeTime(6, 0), 60), 0.8f);
  }
  EXPECT_EQ(estimator.Data(), "0,500|21600,800");
  EXPECT_EQ(estimator.TypeStr(), "ManualUsageEstimator");
  EXPECT_TRUE(TManualUsageEstimator::StaticClassType()->DefaultType());
}

TEST_F(ManualUsageEstimatorTest, DataIsReadAsItsStepsWithJunkDroppedAndNeighboursMerged) {
  const std::pair<std::string, std::string> cases[] = {
      {"0,500|3600,500", "0,500"},
      {"0,500|abc,7|100,9|50,1|3600,x|7200,800", "0,500|100,9|3600,0|7200,800"},
      {"|||0,700||", "0,700"},
      {"3600,900", "0,0|3600,900"},
      {"0,1000,5", "0,1000"},
  };
  for (const auto& [text, readBack] : cases) {
    SCOPED_TRACE(text);
    TManualUsageEstimator estimator;
    estimator.SetData(text);
    EXPECT_EQ(estimator.Data(), readBack);
  }
}

TEST_F(ManualUsageEstimatorTest, AnEmptyProfileWithoutImportIsAFlatKilowatt) {
  TManualUsageEstimator estimator;
  estimator.ResetToDefaults();
  EXPECT_EQ(estimator.Data(), "0,1000");
  EXPECT_FLOAT_EQ(estimator.GetEstimatedEnergy(0, 1440), 24.0f);
}

TEST_F(ManualUsageEstimatorTest, EditingAnHourChangesOnlyThatHour) {
  TManualUsageEstimator estimator;
  estimator.SetData("0,500");
  estimator.SetEstimatedPower(1.2f, 7 * OneHour, 60);
  EXPECT_EQ(estimator.Data(), "0,500|25200,1200|28800,500");
  EXPECT_FLOAT_EQ(estimator.GetEstimatedEnergy(7 * OneHour, 60), 1.2f);
  EXPECT_THROW(estimator.SetEstimatedPower(3e6f, 0, 60), EOverflow);
  EXPECT_EQ(estimator.Data(), "0,500|25200,1200|28800,500");
}

TEST_F(ManualUsageEstimatorTest, AnEmptyProfileIsImportedOnceFromTheFile) {
  WriteImportFile("00:00,0.5\r\n6:00,0.8\r\n");
  TManualUsageEstimator estimator;
  estimator.SetData("");
  EXPECT_EQ(estimator.Data(), "0,500|21600,800");
  // The file is not written back.
  EXPECT_EQ(test::ReadWholeFile(ProgramFile("EstimatedUsage.txt")), "00:00,0.5\r\n6:00,0.8\r\n");
  // A stored profile wins over the file.
  estimator.SetData("0,300");
  EXPECT_EQ(estimator.Data(), "0,300");
}

TEST_F(ManualUsageEstimatorTest, AnImportLineHoldsToTheEndOfTheDayInWholeMinutes) {
  WriteImportFile("00:00,0.5\n23:59:30,2\n");
  TInspectableUsage estimator;
  estimator.SetData("");
  // 86370 s plus one whole minute: to 86430 s, past midnight.
  const TRangedValues& levels = estimator.EstimatedPowerLevels();
  EXPECT_EQ(levels.GetValue_SE(gm_Avg, 86369, 86370), 500);
  EXPECT_EQ(levels.GetValue_SE(gm_Avg, 86370, 86430), 2000);
  EXPECT_EQ(levels.GetValue_SE(gm_Avg, 86430, 86431), 0);
  EXPECT_EQ(estimator.Data(), "0,500|86370,2000");
}

TEST_F(ManualUsageEstimatorTest, ImportedPowersReadAsTheyAreWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"07:00,\"1.25\"", "0,0|25200,1250"},
      {"07:00", "0,1000"},                  // no power: 0, so the flat day follows
      {"07:00,lots", "0,1000"},             // the same
      {"07:00,\"0,75\"", "0,0|25200,750"},  // the user's own decimal comma
  };
  TFormatSettings decimalComma = TFormatSettings::Invariant();
  decimalComma.DecimalSeparator = ',';
  SetFormatSettings(decimalComma);
  for (const auto& [line, data] : cases) {
    SCOPED_TRACE(line);
    WriteImportFile(line + "\n");
    TManualUsageEstimator estimator;
    estimator.SetData("");
    EXPECT_EQ(estimator.Data(), data);
  }
}

// The file's times are written H:MM[:SS]; a region whose clock is written
// with another separator (Finland's 06.00) must still read them, and may
// also use its own.
TEST_F(ManualUsageEstimatorTest, ImportedTimesWithAColonReadWhateverTheRegionalSeparator) {
  TFormatSettings dottedClock = TFormatSettings::Invariant();
  dottedClock.TimeSeparator = '.';
  SetFormatSettings(dottedClock);
  const std::pair<std::string, std::string> cases[] = {
      {"00:00,0.5\n6:00,0.8\n23:59:30,2\n", "0,500|21600,800|86370,2000"},
      {"00.00,0.5\n6.00,0.8\n", "0,500|21600,800"},
  };
  for (const auto& [file, data] : cases) {
    SCOPED_TRACE(file);
    WriteImportFile(file);
    TManualUsageEstimator estimator;
    EXPECT_NO_THROW(estimator.SetData(""));
    EXPECT_EQ(estimator.Data(), data);
  }
}

TEST_F(ManualUsageEstimatorTest, ABadTimeEndsTheImportWithTheLinesBeforeItApplied) {
  WriteImportFile("00:00,0.5\n25:00,1\n12:00,2\n");
  TManualUsageEstimator estimator;
  try {
    estimator.SetData("");
    FAIL() << "the bad time was accepted";
  } catch (const EConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("'25:00'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
  EXPECT_EQ(estimator.Data(), "0,500");
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// One total for the editor and the usage tab: whole watts per hour, summed
// exactly, rounded to 0.1 kWh with halves up.
TEST(ManualUsageDailyTotalTest, HoursAreSummedInWholeWattsAndRoundedOnce) {
  const struct {
    std::vector<double> Hours;
    double Total;
  } cases[] = {
      {std::vector<double>(24, 0.5), 12.0},
      // 19.15 kWh: a half rounds up, though 19.15 is a little less in binary.
      {[] {
         std::vector<double> hours(23, 0.8f);
         hours.push_back(0.75f);
         return hours;
       }(),
       19.2},
      // 19.149 kWh rounds down.
      {[] {
         std::vector<double> hours(23, 0.8);
         hours.push_back(0.749);
         return hours;
       }(),
       19.1},
      // Each hour in whole watts, as the profile stores it: 0.0004 kW is 0 W.
      {std::vector<double>(24, 0.0004), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TManualUsageEstimator::DailyUsage(c.Hours), c.Total);
  }
}

TEST(ManualUsageDailyTotalTest, TheHourlyPowersAreEachHoursAverage) {
  TManualUsageEstimator estimator;
  estimator.SetData("0,800|82800,750|84600,850");
  const std::vector<double> hours = estimator.HourlyPowers();
  ASSERT_EQ(hours.size(), 24u);
  EXPECT_NEAR(hours[0], 0.8, 1e-6);
  EXPECT_NEAR(hours[23], 0.8, 1e-6) << "half an hour at 750 W, half at 850 W";
  EXPECT_DOUBLE_EQ(TManualUsageEstimator::DailyUsage(hours), 19.2);
}

}  // namespace
}  // namespace corvanta
