/*
 * Checks number and date text under explicit settings, under settings taken from the system
 * locale, and under the process-wide settings. Conversions given the invariant settings must write
 * and read a full stop whatever locale the C library is in, while those given a comma separator
 * must use it both ways. Parsing is strict: text that does not convert as a whole yields nullopt.
 * The tests that need a German locale skip themselves where it is not installed.
 */
#include "common/FormatSettings.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "TestSupport.h"
#include "common/DateUtils.h"

namespace corvanta {
namespace {

TFormatSettings CommaSettings() {
  TFormatSettings settings;
  settings.DecimalSeparator = ',';
  return settings;
}

TEST(FormatSettingsTest, FloatToStrUsesTheGeneralFifteenDigitForm) {
  const TFormatSettings dot = TFormatSettings::Invariant();
  // At most 15 significant digits are kept, so 0.1f widened to double shows its float error as
  // 0.100000001490116. Small values stay in plain form down to 0.00001 and turn to an exponent at
  // 0.000001; large ones turn at 1E15, which would need 16 digits.
  const std::pair<double, const char*> cases[] = {
      {static_cast<double>(0.1f), "0.100000001490116"},
      {static_cast<double>(12.34f), "12.3400001525879"},
      {20, "20"},
      {5, "5"},
      {100, "100"},
      {0, "0"},
      {-2.5, "-2.5"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {-0.0000015, "-1.5E-6"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(FloatToStr(value, dot), expected) << value;
  }
}

TEST(FormatSettingsTest, RegionalSeparatorIsUsedForWritingAndReading) {
  EXPECT_EQ(FloatToStr(2.5, CommaSettings()), "2,5");
  EXPECT_EQ(FormatFixed(1.5, 2, CommaSettings()), "1,50");
  EXPECT_EQ(TryStrToFloat("2,5", CommaSettings()), 2.5);
  // A full stop is not a decimal separator under a comma locale, and the
  // reverse: the text does not convert at all.
  EXPECT_EQ(TryStrToFloat("2.5", CommaSettings()), std::nullopt);
  EXPECT_EQ(TryStrToFloat("2,5", TFormatSettings::Invariant()), std::nullopt);
}

TEST(FormatSettingsTest, FloatParsing) {
  const TFormatSettings dot = TFormatSettings::Invariant();
  EXPECT_EQ(TryStrToFloat(" 12.5 ", dot), 12.5);
  EXPECT_EQ(TryStrToFloat("+3", dot), 3.0);
  EXPECT_EQ(TryStrToFloat("-0.25", dot), -0.25);
  EXPECT_EQ(TryStrToFloat("1E-6", dot), 0.000001);
  // Thousands separators are refused, and so are "inf" and "nan", which the C library's strtod
  // would accept.
  for (const char* bad : {"", "abc", "1.5x", "1,000.5", "inf", "nan", "--1", "1..2"}) {
    EXPECT_EQ(TryStrToFloat(bad, dot), std::nullopt) << bad;
  }
  EXPECT_EQ(StrToFloatDef("junk", 7.5, dot), 7.5);
}

TEST(FormatSettingsTest, FixedPointRoundsToTheGivenDecimals) {
  const TFormatSettings dot = TFormatSettings::Invariant();
  EXPECT_EQ(FormatFixed(5, 2, dot), "5.00");
  EXPECT_EQ(FormatFixed(20, 1, dot), "20.0");
  EXPECT_EQ(FormatFixed(0.1, 2, dot), "0.10");
  // Rounded, not cut: 80.26 goes up to 80.3, while 1.234 below goes down to 1.23.
  EXPECT_EQ(FormatFixed(80.26, 1, dot), "80.3");
  EXPECT_EQ(FormatFixed(1.234, 2, dot), "1.23");
}

TEST(FormatSettingsTest, IntegerParsing) {
  // Both $ and 0x introduce hexadecimal, so $14 is 20. Eight hex digits are taken as a 32-bit
  // pattern, which makes $FFFFFFFF -1, but $100000000 needs a 33rd bit and fails. A decimal past
  // the int32_t range fails instead of wrapping.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"42", 42},
      {"-7", -7},
      {" 9 ", 9},
      {"$14", 20},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$FFFFFFFF", -1},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"1.5", std::nullopt},
      {"$100000000", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TryStrToInt(text), expected) << text;
  }
  EXPECT_EQ(TryStrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(TryStrToInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(TryStrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TryStrToInt64("$14"), 20);
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

TEST(FormatSettingsLocaleTest, PlainCLocaleGivesTheDefaults) {
  // LC_ALL outranks LANG and the other LC_ variables, so the locale of the machine running the
  // test has no say.
  test::TScopedEnvironmentVariable all("LC_ALL", "C");
  const TFormatSettings settings = TFormatSettings::FromSystemLocale();
  EXPECT_EQ(settings.DecimalSeparator, '.');
  EXPECT_EQ(settings.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(settings.LongTimeFormat, "hh:nn:ss");
}

TEST(FormatSettingsLocaleTest, NamedLocaleSuppliesItsSeparatorsAndFormats) {
  test::TScopedEnvironmentVariable all("LC_ALL", "de_DE.UTF-8");
  if (!test::LocaleInstalled("de_DE.UTF-8")) {
    GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  }
  const TFormatSettings settings = TFormatSettings::FromSystemLocale();
  EXPECT_EQ(settings.DecimalSeparator, ',');
  EXPECT_EQ(settings.DateSeparator, '.');
  // The date pattern is checked through the text it produces, not its own spelling. Day 14 cannot
  // pass for a month, so a swapped order would show.
  EXPECT_EQ(FormatDateTime(settings.ShortDateFormat, EncodeDateTime(2024, 12, 14), settings),
            "14.12.2024");
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// The C library's own locale set to a decimal-comma one, as QApplication
// sets it from LANG: what files and peers read keeps its '.', only the
// window's form (the process-wide settings) shows the comma.
TEST(FormatSettingsLocaleTest, ADecimalCommaCLibraryLocaleChangesNoConversion) {
  const test::TScopedLocale german("de_DE.UTF-8");
  if (!german.Installed()) {
    GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  }
  char probe[16];
  // Proves that the C library really writes a comma now; without this the invariant checks below
  // could pass with nothing to resist.
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  ASSERT_STREQ(probe, "2,5") << "the C library now follows the locale";

  const TFormatSettings& invariant = TFormatSettings::Invariant();
  EXPECT_EQ(FloatToStr(20.05, invariant), "20.05");
  EXPECT_EQ(FloatToStr(0.1f, invariant), "0.100000001490116");
  EXPECT_EQ(FloatToStr(-0.0000015, invariant), "-1.5E-6");
  EXPECT_EQ(FormatFixed(2.05, 2, invariant), "2.05");
  EXPECT_EQ(FormatFixed(-6.44, 1, invariant), "-6.4");
  EXPECT_EQ(TryStrToFloat("-6.44", invariant), -6.44);
  EXPECT_EQ(TryStrToFloat("20.05", invariant), 20.05);
  // Asks whether the optional holds a value, not whether the number is zero.
  EXPECT_FALSE(TryStrToFloat("20,05", invariant));

  // The window's form is the user's.
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, ',');
  // With no settings argument the comma form applies, in writing here and in reading below.
  EXPECT_EQ(FormatFixed(80.26, 1), "80,3");
  EXPECT_EQ(FloatToStr(20.05), "20,05");
  EXPECT_EQ(TryStrToFloat("20,05"), 20.05);
}

}  // namespace
}  // namespace corvanta
