/*
 * Checks the string helpers: percent-encoding, line splitting, trimming, comparison, hex and
 * replacement.
 */
#include "common/StrUtils.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(StrUtilsTest, PathSegmentsCannotEscapeTheirPlace) {
  // Dots are encoded only where they are the whole segment; in "../x" the encoded slash already
  // keeps it one segment. Non-ASCII text is encoded byte by byte.
  const std::pair<const char*, const char*> cases[] = {
      {"01H2ABCDEF-site_1~x", "01H2ABCDEF-site_1~x"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"v1.2", "v1.2"},
      {"../x", "..%2Fx"},
      {"a/b?c=d#e", "a%2Fb%3Fc%3Dd%23e"},
      {"a b%", "a%20b%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(PercentEncodePathSegment(text), encoded) << text;
  }
}

TEST(StrUtilsTest, LinesSplitAtEveryKindOfBreak) {
  // CR LF counts as one break, and the final break opens no extra line, though a blank line
  // between two others is kept.
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(StrUtilsTest, TrimAndCaseInsensitiveComparison) {
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_TRUE(SameText("APIKey", "apikey"));
  EXPECT_FALSE(SameText("APIKey", "APIKeys"));
  EXPECT_TRUE(StartsText("battery", "BatteryManager"));
  EXPECT_EQ(IntToHex(0xAB, 8), "000000AB");
  EXPECT_EQ(ReplaceAll("<SiteID>/<SiteID>", "<SiteID>", "s1"), "s1/s1");
}

}  // namespace
}  // namespace corvanta
