/*
 * Checks the text that goes out to the hub, mostly by comparing it with literal expected strings:
 * numbers, cut text, timestamps, topic prefixes and installation IDs. The state tests fill in
 * readings or energy totals, turn them into key and payload pairs and look at both the payloads
 * and their order. The tests share no state. Those that depend on the locale set a German one for
 * their own scope and skip where the machine has none.
 */
#include "publisher/PublishedValues.h"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>

#include "TestSupport.h"
#include "ValuesController.h"
#include "publisher/HomeAssistantDiscovery.h"
#include "publisher/Publisher.h"

namespace corvanta {
namespace {

// The decimals are an upper limit, not a fixed width. 74.04 at one decimal rounds to 74.0 and then
// loses the zero, and -0.0004 at three rounds to zero and must not keep its minus sign. Zeros
// before the full stop stay, as in 100.
TEST(PublishedValuesTest, NumbersHaveAFullStopAndNoTrailingZeros) {
  const struct {
    double Value;
    int Decimals;
    const char* Text;
  } cases[] = {
      {74.5, 1, "74.5"}, {74.04, 1, "74"},          {3.0, 3, "3"},    {-0.25, 3, "-0.25"},
      {-0.0004, 3, "0"}, {1234.5678, 2, "1234.57"}, {0.1f, 3, "0.1"}, {100, 0, "100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberText(c.Value, c.Decimals), c.Text) << c.Value;
  }
}

// Every value a reading gives parses as a number with a full stop, under a
// locale whose decimal separator is a comma.
TEST(PublishedValuesTest, LiveStatesAreNumbersWhateverTheLocale) {
  const test::TScopedLocale german("de_DE.UTF-8");
  if (!german.Installed()) GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  test::TValuesController controller;
  controller.Set(74.5f, 10, 5, 3.25f, 2.5f, -1.75f, 0.5f, 1.125f);
  const TStates states = LiveStates(controller);
  std::vector<std::string> keys;
  for (const auto& [key, payload] : states) {
    keys.push_back(key);
    // The one payload that is text. Its key is collected before this skip, so the order check
    // below still covers it.
    if (key == "battery_status") continue;
    // from_chars reads the full stop whatever the locale, as the hub does.
    double value = 0;
    const auto [end, error] =
        std::from_chars(payload.data(), payload.data() + payload.size(), value);
    EXPECT_EQ(error, std::errc()) << key << "=" << payload;
    // from_chars stops without an error at the first character it cannot use: "74,5" would parse
    // as 74. Only the end pointer shows that the whole payload was read.
    EXPECT_EQ(end, payload.data() + payload.size()) << key << "=" << payload;
  }
  // The order is part of the check, and the indexes below rely on it: 0 is soc and 4 is
  // grid_power.
  EXPECT_EQ(keys, (std::vector<std::string>{"soc", "capacity", "solar_power", "inverter_power",
                                            "grid_power", "battery_power", "load_power",
                                            "battery_status"}));
  EXPECT_EQ(states[0].second, "74.5");
  EXPECT_EQ(states[4].second, "-1.75");
}

TEST(PublishedValuesTest, TextIsCutAtACharacterBoundary) {
  const std::string why = "Why: 12.0 c/kWh \u2192 Self Consumption";  // the arrow is 3 bytes
  const size_t arrow = why.find("\u2192");
  EXPECT_EQ(CutText(why, 100), why);
  // The limit counts bytes. One or two bytes into the arrow, the whole arrow is dropped; with all
  // three inside the limit it stays.
  EXPECT_EQ(CutText(why, arrow + 1), why.substr(0, arrow));
  EXPECT_EQ(CutText(why, arrow + 2), why.substr(0, arrow));
  EXPECT_EQ(CutText(why, arrow + 3), why.substr(0, arrow + 3));
}

TEST(PublishedValuesTest, TimestampsAreISO8601WithTheirOffset) {
  EXPECT_EQ(TimestampText(EncodeDateTime(2026, 12, 18, 8, 40, 5)), "2026-12-18T08:40:05+00:00");
}

// A valid prefix gives an empty problem text. The case with a zero byte passes its length of 5,
// because a plain literal would end at "ho" and be accepted.
TEST(PublishedValuesTest, TopicPrefixesRefuseWildcardsAndEmptyLevelsAtTheEnds) {
  const struct {
    std::string Text;
    bool Valid;
  } cases[] = {
      {"homeassistant", true},
      {"corvanta/1a2b3c4d", true},
      {"site 4/home", true},
      {"", false},
      {"home/+/x", false},
      {"home/#", false},
      {"/home", false},
      {"home/", false},
      {std::string("ho\0me", 5), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TopicPrefixProblem("Topic Prefix", c.Text).empty(), c.Valid) << c.Text;
  }
}

TEST(PublishedValuesTest, InstallationIDsAreEightHexDigits) {
  for (int i = 0; i < 20; ++i) {
    const std::string id = NewInstallationID();
    EXPECT_EQ(InstallationIDProblem(id), "") << id;
    EXPECT_EQ(id.size(), 8u);
  }
  EXPECT_NE(NewInstallationID(), NewInstallationID()) << "2^-32 to fail by chance";
  // One digit too few, one too many, a letter past f, and a space among eight characters.
  for (const char* bad : {"1a2b3c4", "1a2b3c4d5", "1a2b3c4g", "1a2b 3c4"}) {
    EXPECT_NE(InstallationIDProblem(bad), "") << bad;
  }
  EXPECT_EQ(InstallationIDProblem(""), "") << "empty: the publisher makes one";
}

// The energy states under a decimal-comma locale: kWh as bare numbers, the
// earnings in dollars with the start of their day, as JSON the hub parses.
TEST(PublishedValuesTest, EnergyStatesAreNumbersAndEarningsSayWhenTheirDayBegan) {
  const test::TScopedLocale german("de_DE.UTF-8");
  if (!german.Installed()) GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  const TStates states = EnergyStates({.ExportedTodayKWh = 3.25,
                                       .ImportedTodayKWh = 0.5,
                                       .EarnedTodayCents = -41,
                                       .ExportedTotalKWh = 1234.5678,
                                       .ImportedTotalKWh = 0,
                                       .TodayStart = EncodeDateTime(2026, 12, 17, 14, 0, 0)});
  // The states compare as a sequence, so their order counts too. -41 cents becomes -0.41 dollars,
  // and 1234.5678 kWh is rounded to three decimals.
  EXPECT_EQ(states, (TStates{{"exported_today", "3.25"},
                             {"imported_today", "0.5"},
                             {"exported_total", "1234.568"},
                             {"imported_total", "0"},
                             {"earned_today", R"({"value":-0.41,"last_reset":")"
                                              R"(2026-12-17T14:00:00+00:00"})"}}));
}

}  // namespace
}  // namespace corvanta
