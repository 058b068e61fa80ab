#include "prices/TimeBasedPrices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "TestSupport.h"

namespace corvanta {
namespace {

const TDateTime Day = EncodeDateTime(2024, 1, 31);
const TDateTime HalfHour = 30 * OneMinute;

TDateTime At(int hour, int minute, int second = 0, int milliSecond = 0) {
  return Day + EncodeTime(hour, minute, second, milliSecond);
}

// Back-to-back half-hour intervals from 10:00 with the given prices.
TTimeBasedPrices HalfHourlyFrom10(const std::vector<float>& prices) {
  TTimeBasedPrices list;
  list.SetStartTime(At(10, 0));
  for (size_t k = 0; k < prices.size(); ++k) {
    list.AddPrice(At(10, 30 * static_cast<int>(k + 1)), prices[k]);
  }
  return list;
}

std::vector<float> PricesOf(const TTimeBasedPrices& list) {
  std::vector<float> prices;
  for (const TTimeBasedPrice& item : list.Items()) prices.push_back(item.Price);
  return prices;
}

std::vector<TDateTime> StartsOf(const TTimeBasedPrices& list) {
  std::vector<TDateTime> starts;
  for (const TTimeBasedPrice& item : list.Items()) starts.push_back(item.StartTime);
  return starts;
}

TEST(TimeBasedPriceTest, DurationIsWholeSecondsBetweenMillisecondRoundedTimes) {
  struct TCase {
    TDateTime Start, End;
    int32_t Seconds;
  };
  const TCase cases[] = {
      {At(10, 0), At(10, 30), 1800},
      {At(10, 0), At(10, 29, 59, 999), 1799},
      {At(10, 0, 1), At(10, 5), 299},  // a service interval that starts at :01
      {At(10, 30), At(10, 0), 1800},   // reversed times give the same length
      {At(10, 0), At(10, 0), 0},
      // 0.4 ms short of 10:30 rounds to 10:30 itself; 0.6 ms short rounds to a
      // millisecond before it.
      {At(10, 0), At(10, 30) - 0.0004 / 86400, 1800},
      {At(10, 0), At(10, 30) - 0.0006 / 86400, 1799},
  };
  for (const TCase& c : cases) {
    const TTimeBasedPrice price(c.Start, c.End, 12.5f);
    EXPECT_EQ(price.Duration, c.Seconds) << DateTimeToStr(c.Start) << " " << DateTimeToStr(c.End);
    EXPECT_EQ(price.StartTime, c.Start);
    EXPECT_EQ(price.Price, 12.5f);
  }
}

TEST(TimeBasedPriceTest, IntervalLongerThanTheSecondsRangeIsARangeError) {
  const int64_t largest = std::numeric_limits<int32_t>::max();
  const TDateTime longest = static_cast<double>(largest) / SecsPerDay;
  EXPECT_EQ(TTimeBasedPrice(1, 1 + longest, 0).Duration, largest);
  EXPECT_EQ(TTimeBasedPrice(1 + longest, 1, 0).Duration, largest);
  EXPECT_THROW(TTimeBasedPrice(1, 1 + longest + OneSecond, 0), EOverflow);
  EXPECT_THROW(TTimeBasedPrice(1 + longest + OneSecond, 1, 0), EOverflow);
  EXPECT_THROW(TTimeBasedPrice(1, std::numeric_limits<double>::quiet_NaN(), 0), EOverflow);
}

TEST(TimeBasedPricesTest, AddPriceChainsFromTheStartTimeAndTracksTheEnd) {
  TTimeBasedPrices list;
  EXPECT_EQ(list.CurrentTime(), 0);
  list.SetStartTime(At(10, 0));
  list.AddPrice(At(10, 30), 11);
  list.AddPrice(At(11, 0), 12);
  // An explicit start may overlap or leave a gap.
  list.AddPrice(At(10, 45), At(11, 5), 13);
  list.AddPrice(At(12, 0), At(12, 30), 14);

  EXPECT_EQ(StartsOf(list), (std::vector<TDateTime>{At(10, 0), At(10, 30), At(10, 45), At(12, 0)}));
  EXPECT_EQ(PricesOf(list), (std::vector<float>{11, 12, 13, 14}));
  EXPECT_EQ(list[2].Duration, 1200);
  EXPECT_EQ(list.CurrentTime(), At(12, 30));
}

TEST(TimeBasedPricesTest, EndTimeEarlierThanThePreviousEndRaisesAndChangesNothing) {
  TTimeBasedPrices list = HalfHourlyFrom10({10, 20});
  list.AddPrice(At(10, 15), At(11, 0), 30);  // the same end time is accepted
  ASSERT_EQ(list.Count(), 3u);

  const std::vector<float> pricesBefore = PricesOf(list);
  try {
    list.AddPrice(At(10, 0), At(10, 59, 59, 999), 40);
    FAIL() << "no exception";
  } catch (const ETimeGoneBackwards& e) {
    EXPECT_STREQ(e.what(), "Time has gone backwards!");
    EXPECT_STREQ(e.ClassName(), "ETimeGoneBackwards");
  }
  EXPECT_THROW(list.AddPrice(At(10, 59, 59, 999), 40), ETimeGoneBackwards);
  EXPECT_EQ(PricesOf(list), pricesBefore);
  EXPECT_EQ(list.CurrentTime(), At(11, 0));
}

TEST(TimeBasedPricesTest, ClearEmptiesTheListAndAcceptsAnyEndTimeFromDayZero) {
  TTimeBasedPrices list = HalfHourlyFrom10({10, 20});
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.CurrentTime(), 0);

  list.AddPrice(0, 0, 5);
  list.AddPrice(At(9, 0), At(9, 30), 6);
  EXPECT_EQ(PricesOf(list), (std::vector<float>{5, 6}));
  EXPECT_THROW(list.AddPrice(At(8, 0), 7), ETimeGoneBackwards);
  // An interval too long to measure is refused before anything changes.
  EXPECT_THROW(list.AddPrice(0, At(10, 0), 7), EOverflow);
  EXPECT_EQ(PricesOf(list), (std::vector<float>{5, 6}));
  EXPECT_EQ(list.CurrentTime(), At(9, 30));

  list.Clear();
  EXPECT_THROW(list.AddPrice(-1, 7), ETimeGoneBackwards);
}

// Prices stored in local wall-clock time: where a zone has daylight saving,
// the hour repeated when it ends makes the end times go backwards, and the
// list refuses the interval that crosses it; a fixed UTC+10 zone takes the
// same intervals without complaint.
TEST(TimeBasedPricesTest, LocalEndTimesAcrossTheEndOfDaylightSaving) {
  struct TCase {
    const char* Zone;
    size_t Accepted;
    bool GoesBackwards;
  };
  // Daylight saving ends in Sydney at 2024-04-06 16:00 UTC (03:00 AEDT
  // becomes 02:00 AEST); the intervals run 14:00 to 17:00 UTC.
  const TCase cases[] = {{"Australia/Brisbane", 6, false}, {"Australia/Sydney", 3, true}};
  const TDateTime firstUTC = EncodeDateTime(2024, 4, 6, 14, 0);
  for (const TCase& c : cases) {
    test::TScopedTimeZone zone(c.Zone);
    TTimeBasedPrices list;
    bool wentBackwards = false;
    try {
      for (int k = 0; k < 6; ++k) {
        const TDateTime startUTC = firstUTC + k * HalfHour;
        list.AddPrice(UTCToLocal(startUTC), UTCToLocal(startUTC + HalfHour), 10.0f + k);
      }
    } catch (const ETimeGoneBackwards&) {
      wentBackwards = true;
    }
    EXPECT_EQ(wentBackwards, c.GoesBackwards) << c.Zone;
    ASSERT_EQ(list.Count(), c.Accepted) << c.Zone;
    EXPECT_EQ(list[0].StartTime, EncodeDateTime(2024, 4, 7, 0, 0) + (c.GoesBackwards ? OneHour : 0))
        << c.Zone;
    for (const TTimeBasedPrice& item : list.Items()) EXPECT_EQ(item.Duration, 1800) << c.Zone;
  }
}

// The services' intervals added in UTC go through the end of daylight
// saving: all six are kept, each 30 minutes long, with local start times
// that repeat the hour from 02:00.
TEST(TimeBasedPricesTest, UTCIntervalsPassTheEndOfDaylightSaving) {
  test::TScopedTimeZone zone("Australia/Sydney");
  const TDateTime firstUTC = EncodeDateTime(2024, 4, 6, 14, 0);
  TTimeBasedPrices list;
  for (int k = 0; k < 6; ++k) {
    const TDateTime startUTC = firstUTC + k * HalfHour;
    list.AddUTCPrice(startUTC, startUTC + HalfHour, 10.0f + k);
  }
  ASSERT_EQ(list.Count(), 6u);
  const TDateTime day = EncodeDateTime(2024, 4, 7);
  EXPECT_EQ(StartsOf(list),
            (std::vector<TDateTime>{day + OneHour, day + 1.5 * OneHour, day + 2 * OneHour,
                                    day + 2.5 * OneHour, day + 2 * OneHour, day + 2.5 * OneHour}));
  for (const TTimeBasedPrice& item : list.Items()) EXPECT_EQ(item.Duration, 1800);
  EXPECT_EQ(list.CurrentTime(), day + 3 * OneHour);
  // Out of order in UTC is still refused, and changes nothing.
  EXPECT_THROW(list.AddUTCPrice(firstUTC, firstUTC + HalfHour, 1), ETimeGoneBackwards);
  EXPECT_EQ(list.Count(), 6u);
  list.Clear();
  EXPECT_NO_THROW(list.AddUTCPrice(firstUTC, firstUTC + HalfHour, 1)) << "Clear starts over";
}

TEST(TimeBasedPricesTest, CloneKeepsIntervalsStartingInsideTheHalfOpenWindow) {
  TTimeBasedPrices list = HalfHourlyFrom10({10, 20, 30, 40});
  list.AddPrice(At(9, 0), At(12, 0), 50);  // out of time order, inside the window

  const TTimeBasedPrices clone = list.Clone(At(10, 30), At(11, 30));
  EXPECT_EQ(StartsOf(clone), (std::vector<TDateTime>{At(10, 30), At(11, 0)}));
  EXPECT_EQ(PricesOf(clone), (std::vector<float>{20, 30}));
  EXPECT_EQ(clone[0].Duration, 1800);
  EXPECT_EQ(clone.CurrentTime(), 0);

  EXPECT_EQ(PricesOf(list.Clone(At(9, 0), At(13, 0))), (std::vector<float>{10, 20, 30, 40, 50}));
  EXPECT_EQ(list.Clone(At(11, 30), At(11, 30)).Count(), 0u);
  EXPECT_EQ(list.Count(), 5u);
}

TEST(TimeBasedPricesTest, GetMinPriceReturnsThePriceThatCompletesTheDuration) {
  const TTimeBasedPrices list = HalfHourlyFrom10({10, 40, 20, 30});
  struct TCase {
    float Hours;
    TDateTime Start, End;
    float Expected;
  };
  const TCase cases[] = {
      {1.0f, At(10, 0), At(12, 0), 30},  // 40 covers 1800 s, 30 the rest
      {0.5f, At(10, 0), At(12, 0), 40},  // 40 alone covers it exactly
      {1.5f, At(10, 0), At(12, 0), 20},  {2.0f, At(10, 0), At(12, 0), 10},
      {2.5f, At(10, 0), At(12, 0), 0},   // more than the window holds
      {0.0f, At(10, 0), At(12, 0), 40},  // nothing needed: the highest price
      {-3.0f, At(10, 0), At(12, 0), 40}, {0.0f, At(13, 0), At(14, 0), 0},  // an empty window
      {1.0f, At(11, 0), At(12, 0), 20},   // only 20 and 30 start inside
      {1.0f, At(10, 0), At(11, 30), 20},  // 30 starts at the end: excluded
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(list.GetMinPrice(c.Hours, c.Start, c.End), c.Expected)
        << c.Hours << " h from " << DateTimeToStr(c.Start);
  }
  // The shared list keeps its order; only a private copy is sorted.
  EXPECT_EQ(PricesOf(list), (std::vector<float>{10, 40, 20, 30}));
}

TEST(TimeBasedPricesTest, GetMinPriceRoundsTheSecondsHalfToEven) {
  // 1/32 h is 112.5 s and rounds down to 112; 3/32 h is 337.5 s and rounds up
  // to 338. The short intervals show which side each rounding took.
  TTimeBasedPrices list;
  list.AddPrice(At(10, 0), At(10, 0, 112), 50);
  list.AddPrice(At(10, 5), At(10, 5, 1), 20);
  EXPECT_EQ(list.GetMinPrice(1.0f / 32, At(0, 0), At(23, 0)), 50);

  list.Clear();
  list.AddPrice(At(10, 0), At(10, 0, 337), 50);
  list.AddPrice(At(10, 10), At(10, 10, 1), 20);
  EXPECT_EQ(list.GetMinPrice(3.0f / 32, At(0, 0), At(23, 0)), 20);
}

TEST(TimeBasedPricesTest, GetMinPriceDurationOutsideTheSecondsRangeIsARangeError) {
  const TTimeBasedPrices list = HalfHourlyFrom10({10});
  const float hours[] = {1e6f, -1e6f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (float h : hours) EXPECT_THROW(list.GetMinPrice(h, At(0, 0), At(23, 0)), EOverflow) << h;
  // Just inside the range still answers.
  EXPECT_EQ(list.GetMinPrice(596523.0f, At(0, 0), At(23, 0)), 0);
}

TEST(TimeBasedPricesTest, SortByPriceDescendingOrdersHighestFirst) {
  TTimeBasedPrices list = HalfHourlyFrom10({10, 40, -5, 20, 30, 0});
  list.SortByPriceDescending();
  EXPECT_EQ(PricesOf(list), (std::vector<float>{40, 30, 20, 10, 0, -5}));
  // Each interval moves as a whole.
  EXPECT_EQ(list[0].StartTime, At(10, 30));
  EXPECT_EQ(list[5].StartTime, At(11, 0));
}

// A cluster of prices within the tolerance of each other (so the comparison
// is not a strict ordering) among whole-number prices, and in some rounds a
// few NaNs: the sort must stay in bounds, keep every interval whole, and
// still order prices that differ by more than the tolerance.
TEST(TimeBasedPricesTest, SortByPriceDescendingIsSafeWithNearEqualPrices) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(0, 40);
  for (int round = 0; round < 20; ++round) {
    const bool withNaN = round % 4 == 0;
    TTimeBasedPrices list;
    list.SetStartTime(At(0, 0));
    std::vector<TTimeBasedPrice> original;
    for (int k = 0; k < 600; ++k) {
      float price = 10.0f + static_cast<float>(pick(random)) * 0.00003f;
      if (k % 7 == 0) price = static_cast<float>(pick(random));
      if (withNaN && k % 97 == 0) price = std::numeric_limits<float>::quiet_NaN();
      list.AddPrice(list.CurrentTime() + 5 * OneMinute, price);
      original.push_back(list[list.Count() - 1]);
    }
    list.SortByPriceDescending();

    // A permutation: every start time once, with its own price and length.
    std::vector<TTimeBasedPrice> sorted = list.Items();
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.StartTime < b.StartTime; });
    ASSERT_EQ(sorted.size(), original.size());
    for (size_t k = 0; k < sorted.size(); ++k) {
      ASSERT_EQ(sorted[k].StartTime, original[k].StartTime);
      ASSERT_EQ(sorted[k].Duration, original[k].Duration);
      ASSERT_TRUE(sorted[k].Price == original[k].Price ||
                  (std::isnan(sorted[k].Price) && std::isnan(original[k].Price)));
    }
    if (withNaN) continue;  // a NaN equals everything, so no order is promised
    // The cluster spans 0.0012, so anything out of order by more than that
    // was misplaced.
    for (size_t k = 0; k + 1 < list.Count(); ++k) {
      EXPECT_GE(list[k].Price, list[k + 1].Price - 0.0013f) << "round " << round << " at " << k;
    }
  }
}

TEST(TimeBasedPricesTest, GetHighPriceEndFindsTheLastDropBelowTheThreshold) {
  struct TCase {
    const char* Name;
    std::vector<float> Prices;
    TDateTime Expected;
  };
  const TCase cases[] = {
      {"two drops, the last wins", {30, 10, 40, 20}, At(11, 30)},
      {"high to the end", {30, 40}, At(10, 0)},
      {"all low", {10, 20}, At(10, 0)},
      {"equal to the threshold is high", {25, 10}, At(10, 30)},
      {"no drop from the threshold", {30, 25}, At(10, 0)},
      {"empty list", {}, At(10, 0)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HalfHourlyFrom10(c.Prices).GetHighPriceEnd(25, At(10, 0), At(23, 0)), c.Expected)
        << c.Name;
  }
}

TEST(TimeBasedPricesTest, GetHighPriceEndWindowAndPreviousEntryRules) {
  // An entry before the window is never the result but counts as previous.
  TTimeBasedPrices list = HalfHourlyFrom10({30, 10});
  EXPECT_EQ(list.GetHighPriceEnd(25, At(10, 15), At(23, 0)), At(10, 30));
  // An entry starting exactly at the window end is not considered.
  EXPECT_EQ(list.GetHighPriceEnd(25, At(9, 0), At(10, 30)), At(9, 0));

  // "Previous" is the previous list entry, whatever its time.
  TTimeBasedPrices unordered;
  unordered.AddPrice(At(10, 0), At(10, 30), 30);
  unordered.AddPrice(At(12, 0), At(12, 30), 10);
  unordered.AddPrice(At(11, 0), At(12, 30), 10);
  EXPECT_EQ(unordered.GetHighPriceEnd(25, At(9, 0), At(23, 0)), At(12, 0));

  // The walk stops at the first entry at or after the end, even when a later
  // entry starts earlier.
  TTimeBasedPrices stops;
  stops.AddPrice(At(10, 0), At(10, 30), 30);
  stops.AddPrice(At(13, 0), At(13, 30), 30);
  stops.AddPrice(At(11, 0), At(13, 30), 10);
  EXPECT_EQ(stops.GetHighPriceEnd(25, At(9, 0), At(12, 0)), At(9, 0));
  EXPECT_EQ(stops.GetHighPriceEnd(25, At(9, 0), At(14, 0)), At(11, 0));
}

}  // namespace
}  // namespace corvanta
