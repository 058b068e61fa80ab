// Sources in a zone with daylight saving: the hour repeated when it ends
// must not stop the prices from being read.
#include <gtest/gtest.h>

#include "PriceSourceTestFixture.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/LocalVoltsPriceDataSource.h"

namespace corvanta::test {
namespace {

// Feeds each price source four consecutive five-minute intervals, two on either side of the clock
// change, and checks that none is lost, merged or given a wrong length. Answers are built in UTC
// while the expected start times are Sydney local time, so the zone member must be in place before
// a test body runs.
class DaylightSavingTest : public PriceSourceTest {
 protected:
  // Daylight saving ends in Sydney at 2024-04-06 16:00 UTC: 03:00 AEDT
  // becomes 02:00 AEST. Five-minute intervals from 15:50 to 16:10 UTC.
  static constexpr int IntervalCount = 4;
  static std::string UTCText(int minutesAfter1550) {
    // Counting from 15:00 lets the division carry into the hour: offset 10 gives 60 minutes, hence
    // 16:00, and offset 15 gives 16:05.
    const int minutes = 50 + minutesAfter1550;
    char text[32];
    std::snprintf(text, sizeof text, "2024-04-06T%02d:%02d:00Z", 15 + minutes / 60, minutes % 60);
    return text;
  }
  TScopedTimeZone Sydney{"Australia/Sydney"};
};

TEST_F(DaylightSavingTest, AmberAnswerAcrossTheRepeatedHourIsReadWhole) {
  // 15:51 UTC falls inside the first interval, 15:50 to 15:55, so the current price must come from
  // k = 0.
  SetNow(EncodeDateTime(2024, 4, 6, 15, 51));
  auto source = Load<TAmberPriceDataSource>("APIKey=k\nSiteID=s");
  std::string body = "[";
  for (int k = 0; k < IntervalCount; ++k) {
    const std::string type = k == 0 ? "CurrentInterval" : "ForecastInterval";
    const std::string extra = k == 0 ? R"(,"estimate":false)" : "";
    // Feed-in prices go in negative and are expected back positive: -10 becomes a sell price of
    // 10.
    body += (k ? "," : "") + AmberElement(type, "feedIn", UTCText(5 * k), UTCText(5 * k + 5),
                                          std::to_string(-(10 + k)), extra);
  }
  body += "]";
  source->ProcessResponse(body);
  const TTimeBasedPrices prices = source->CopySellPrices();
  ASSERT_EQ(prices.Count(), 4u);
  for (const TTimeBasedPrice& item : prices.Items()) EXPECT_EQ(item.Duration, 300);
  // 02:50 and 02:55 AEDT, then 02:00 and 02:05 AEST.
  const TDateTime day = EncodeDateTime(2024, 4, 7);
  EXPECT_EQ(prices[1].StartTime, day + EncodeTime(2, 55));
  // Local start times step back from 02:55 to 02:00 here, so the list's order can't be checked by
  // comparing them.
  EXPECT_EQ(prices[2].StartTime, day + EncodeTime(2, 0));
  EXPECT_EQ(source->CurrentSellPrice(), 10.0f);
  EXPECT_FALSE(source->CurrentSellPriceIsEstimate());
}

TEST_F(DaylightSavingTest, LocalVoltsAnswerAcrossTheRepeatedHourIsReadWhole) {
  SetNow(EncodeDateTime(2024, 4, 6, 15, 51));
  auto source = Load<TLocalVoltsPriceDataSource>("APIKey=k\nPartnerID=p");
  std::string body = "[";
  for (int k = 0; k < IntervalCount; ++k) {
    // Only the end and the length are given. The second interval ends at 16:00 UTC, which is 02:00
    // local, yet starts at 02:55 local.
    body += std::string(k ? "," : "") + R"({"intervalDuration":"5","intervalEnd":")" +
            UTCText(5 * k + 5) + R"(","earningsAllVarRate":")" + std::to_string(7 + k) +
            R"(","quality":"Exp"})";
  }
  body += "]";
  source->ProcessResponse(body);
  const TTimeBasedPrices prices = source->CopySellPrices();
  ASSERT_EQ(prices.Count(), 4u);
  for (const TTimeBasedPrice& item : prices.Items()) EXPECT_EQ(item.Duration, 300);
  EXPECT_EQ(source->CurrentSellPrice(), 7.0f);
}

}  // namespace
}  // namespace corvanta::test
