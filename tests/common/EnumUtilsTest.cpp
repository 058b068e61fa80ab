/*
 * Checks the helpers that turn CORVANTA_ENUM enums into identifiers and display text, and the set
 * type that packs their values into bits. Display text drops the prefix and spaces the words, and
 * each of those two operations is also tested alone on plain strings.
 */
#include "common/EnumUtils.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

// Values count from 0 in the order written, so bmForceExport is 3; the out-of-range and bit checks
// below rely on this.
CORVANTA_ENUM(TTestMode, uint8_t, bmInitialising, bmSelfConsumption,
              bmSelfConsumptionWithCurtailment, bmForceExport);
CORVANTA_ENUM(TTestStatus, uint8_t, bcsNotStarted, bcsOK);
CORVANTA_ENUM(TTestLevel, uint8_t, log_Never, log_Warning);

TEST(EnumUtilsTest, DisplayTextDropsThePrefixAndSpacesTheWords) {
  EXPECT_EQ(EnumValueToString(bmSelfConsumptionWithCurtailment),
            "Self Consumption With Curtailment");
  EXPECT_EQ(EnumValueToString(bmForceExport), "Force Export");
  EXPECT_EQ(EnumValueToString(bcsNotStarted), "Not Started");
  EXPECT_EQ(EnumValueToString(bcsOK), "OK");
  EXPECT_EQ(EnumValueToString(log_Warning), "Warning");
}

TEST(EnumUtilsTest, IdentifiersAreKeptAsDeclared) {
  EXPECT_EQ(TEnumUtils<TTestMode>::EnumValueToID(bmForceExport), "bmForceExport");
  EXPECT_EQ(TEnumUtils<TTestMode>::Count(), 4);
}

TEST(EnumUtilsTest, OutOfRangeValueGivesTheBracketedTextUnchanged) {
  // Valid values are 0 to 3. The message has to show -1 as given, which a conversion to the
  // uint8_t underlying type would turn into 255.
  EXPECT_EQ(TEnumUtils<TTestMode>::EnumValueToID(7), "[Out Of Range - Value = 7]");
  EXPECT_EQ(TEnumUtils<TTestMode>::EnumValueToString(7), "[Out Of Range - Value = 7]");
  EXPECT_EQ(TEnumUtils<TTestMode>::EnumValueToString(-1), "[Out Of Range - Value = -1]");
}

TEST(EnumUtilsTest, HumanReadableNames) {
  // A run of capitals stays one word until a capital followed by a small letter: MinSOCTargetLevel
  // breaks before the T of Target. A digit after letters starts a word too, as in ID 1.
  const std::pair<const char*, const char*> cases[] = {
      {"NormalMinSellPrice", "Normal Min Sell Price"},
      {"APIKey", "API Key"},
      {"SiteID", "Site ID"},
      {"ResourceID1", "Resource ID 1"},
      {"MinSOCTargetLevel", "Min SOC Target Level"},
      {"StandardBatteryManager", "Standard Battery Manager"},
      {"LocalVolts", "Local Volts"},
      {"Already spaced", "Already spaced"},
      {"A", "A"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(InsertSpacesBeforeCapitals(input), expected) << input;
  }
}

TEST(EnumUtilsTest, PrefixRemoval) {
  EXPECT_EQ(RemoveEnumPrefix("log_Critical"), "Critical");
  EXPECT_EQ(RemoveEnumPrefix("efm_MainThread"), "MainThread");
  EXPECT_EQ(RemoveEnumPrefix("pmHighPrice"), "HighPrice");
  EXPECT_EQ(RemoveEnumPrefix("lowercase"), "lowercase");
  // Left whole despite its capitals, because the text does not start with a prefix.
  EXPECT_EQ(RemoveEnumPrefix("[Out Of Range - Value = 3]"), "[Out Of Range - Value = 3]");
}

TEST(EnumUtilsTest, EnumSetHoldsMembers) {
  TEnumSet<TTestMode> modes{bmSelfConsumption, bmForceExport};
  EXPECT_TRUE(modes.Contains(bmForceExport));
  EXPECT_FALSE(modes.Contains(bmInitialising));
  // Bit n stands for value n: members 1 and 3 give binary 1010.
  EXPECT_EQ(modes.Bits(), 0b1010u);
  modes.Exclude(bmForceExport);
  EXPECT_FALSE(modes.Contains(bmForceExport));
}

}  // namespace
}  // namespace corvanta
