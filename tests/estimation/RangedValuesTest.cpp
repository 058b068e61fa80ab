#include "estimation/RangedValues.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/Exceptions.h"

namespace corvanta {

// Breakpoints print as {start, value, altValue} in failure messages.
void PrintTo(const TRangedValue& v, std::ostream* os) {
  *os << "{" << v.Start << ", " << v.Value << ", " << v.AltValue << "}";
}

namespace {

constexpr int64_t Lowest = TRangedValues::AxisStart;
constexpr int64_t Highest = TRangedValues::AxisEnd;
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t MinInt = std::numeric_limits<int32_t>::min();

using TPair = std::pair<int32_t, int32_t>;

TPair PairAt(const TRangedValues& values, int64_t position) {
  const TRangedValue& item = values.Items()[values.FindStart(position)];
  return {item.Value, item.AltValue};
}

TPair Get(const TRangedValues& values, TGetMode mode, int64_t start, int64_t endPoint) {
  TPair result;
  values.GetValue_SE(mode, start, endPoint, result.first, result.second);
  return result;
}

// 10 on [0, 10), -20 on [10, 15), 30 on [15, 30), 0 elsewhere; AltValue is
// the value's tenth, so every read shows both components at work.
TRangedValues ThreePieces() {
  TRangedValues values;
  values.SetValue_SE(sm_Change, 0, 10, 10, 1, true);
  values.SetValue_SE(sm_Change, 10, 15, -20, -2, true);
  values.SetValue_SE(sm_Change, 15, 30, 30, 3, true);
  return values;
}

TEST(RangedValuesTest, ResetLeavesOnlyTheTwoSentinels) {
  TRangedValues values(7, 3);
  EXPECT_EQ(values.Items(), (std::vector<TRangedValue>{{Lowest, 7, 3}, {Highest, 7, 3}}));
  values.SetValue_SE(sm_Change, 0, 10, 1, 1, true);
  values.Reset(-4, 0);
  EXPECT_EQ(values.Items(), (std::vector<TRangedValue>{{Lowest, -4, 0}, {Highest, -4, 0}}));
  EXPECT_EQ(PairAt(values, 0), TPair(-4, 0));
}

TEST(RangedValuesTest, FindStartIsTheLastBreakpointAtOrBeforeThePosition) {
  const TRangedValues values = ThreePieces();
  const std::pair<int64_t, size_t> cases[] = {{Lowest, 0}, {-1, 0}, {0, 1},    {9, 1},      {10, 2},
                                              {29, 3},     {30, 4}, {1000, 4}, {Highest, 5}};
  for (const auto& [position, index] : cases)
    EXPECT_EQ(values.FindStart(position), index) << position;
}

TEST(RangedValuesTest, ChangeSetsTheRangeAndNothingElse) {
  TRangedValues values;
  values.SetValue_SE(sm_Change, 100, 200, 5, 0, true);
  EXPECT_EQ(values.Items(),
            (std::vector<TRangedValue>{{Lowest, 0, 0}, {100, 5, 0}, {200, 0, 0}, {Highest, 0, 0}}));
  // (0 x 50 + 5 x 100 + 0 x 50) div 200
  EXPECT_EQ(values.GetValue_SE(gm_Avg, 50, 250), 2);

  // A range inside one piece splits it in three.
  values.SetValue_SE(sm_Change, 120, 130, 9, 1, true);
  EXPECT_EQ(
      values.Items(),
      (std::vector<TRangedValue>{
          {Lowest, 0, 0}, {100, 5, 0}, {120, 9, 1}, {130, 5, 0}, {200, 0, 0}, {Highest, 0, 0}}));
  // A range covering existing breakpoints replaces them.
  values.SetValue_SE(sm_Change, 50, 150, 3, 0, true);
  EXPECT_EQ(values.Items(),
            (std::vector<TRangedValue>{
                {Lowest, 0, 0}, {50, 3, 0}, {150, 5, 0}, {200, 0, 0}, {Highest, 0, 0}}));
}

TEST(RangedValuesTest, TouchingRangesOfTheSameValueMergeWithCleanup) {
  TRangedValues merged;
  merged.SetValue_SE(sm_Change, 100, 200, 5, 0, true);
  merged.SetValue_SE(sm_Change, 200, 300, 5, 0, true);
  EXPECT_EQ(merged.Items(),
            (std::vector<TRangedValue>{{Lowest, 0, 0}, {100, 5, 0}, {300, 0, 0}, {Highest, 0, 0}}));

  TRangedValues kept;
  kept.SetValue_SE(sm_Change, 100, 200, 5, 0, false);
  kept.SetValue_SE(sm_Change, 200, 300, 5, 0, false);
  EXPECT_EQ(kept.Items().size(), 5u);
  EXPECT_EQ(kept.GetValue_SE(gm_Avg, 100, 300), 5);
  kept.Cleanup();
  EXPECT_EQ(kept.Items(), merged.Items());
}

TEST(RangedValuesTest, EmptyOrReversedRangeChangesNothing) {
  TRangedValues values = ThreePieces();
  const std::vector<TRangedValue> before = values.Items();
  values.SetValue_SE(sm_Change, 5, 5, 99, 99, true);
  values.SetValue_SE(sm_Change, 20, 5, 99, 99, true);
  values.SetValue_SL(sm_Add, 5, -3, 99, 99, true);
  EXPECT_EQ(values.Items(), before);
}

TEST(RangedValuesTest, EverySetModeCombinesBothComponents) {
  // The mode is applied with the pair (Given, GivenAlt) over [5, 15), which
  // covers half of the piece (4, 0) on [0, 10) and half of (-6, 3) on [10, 20).
  struct TCase {
    TSetMode Mode;
    int32_t Given, GivenAlt;
    TPair First, Second;  // the new pairs on [5, 10) and [10, 15)
  };
  const TCase cases[] = {
      {sm_Change, 5, 2, {5, 2}, {5, 2}},
      {sm_Max, 5, 2, {5, 2}, {5, 3}},
      {sm_Min, 5, 2, {4, 0}, {-6, 2}},
      {sm_Avg, 5, 2, {4, 1}, {0, 2}},  // (-6 + 5) / 2 truncates toward zero
      {sm_Avg, -9, -3, {-2, -1}, {-7, 0}},
      {sm_Add, 5, 2, {9, 2}, {-1, 5}},
      {sm_ChangeAltIsZero, 5, 2, {5, 2}, {-6, 3}},
      {sm_ChangeAltNonZero, 5, 2, {4, 0}, {5, 2}},
      {sm_Invert, 5, 2, {-4, 0}, {6, -3}},
      {sm_Invert, 0, 1, {4, 0}, {-6, -3}},
      {sm_Invert, -1, 0, {4, 0}, {-6, 3}},
  };
  for (const TCase& c : cases) {
    TRangedValues values;
    values.SetValue_SE(sm_Change, 0, 10, 4, 0, true);
    values.SetValue_SE(sm_Change, 10, 20, -6, 3, true);
    values.SetValue_SE(c.Mode, 5, 15, c.Given, c.GivenAlt, false);
    const std::string mode = EnumValueToString(c.Mode);
    EXPECT_EQ(PairAt(values, -1), TPair(0, 0)) << mode;
    EXPECT_EQ(PairAt(values, 4), TPair(4, 0)) << mode;
    EXPECT_EQ(PairAt(values, 5), c.First) << mode;
    EXPECT_EQ(PairAt(values, 9), c.First) << mode;
    EXPECT_EQ(PairAt(values, 10), c.Second) << mode;
    EXPECT_EQ(PairAt(values, 14), c.Second) << mode;
    EXPECT_EQ(PairAt(values, 15), TPair(-6, 3)) << mode;
    EXPECT_EQ(PairAt(values, 20), TPair(0, 0)) << mode;
  }
}

TEST(RangedValuesTest, SetOverflowRaisesAndLeavesTheValuesAsTheyWere) {
  TRangedValues values;
  values.SetValue_SE(sm_Change, 0, 10, 1, 0, true);
  values.SetValue_SE(sm_Change, 10, 20, MaxInt, 0, true);
  const std::vector<TRangedValue> before = values.Items();

  // The first piece would take the sum; the second overflows.
  EXPECT_THROW(values.SetValue_SE(sm_Add, 5, 15, 1, 0, true), EOverflow);
  EXPECT_EQ(values.Items(), before);

  values.SetValue_SE(sm_Change, 10, 20, MinInt, 0, true);
  const std::vector<TRangedValue> withMinimum = values.Items();
  EXPECT_THROW(values.SetValue_SE(sm_Invert, 0, 20, 1, 0, true), EOverflow);
  EXPECT_EQ(values.Items(), withMinimum);

  // The end of a length-given range beyond the axis is an overflow too.
  EXPECT_THROW(values.SetValue_SL(sm_Change, Highest - 5, 10, 1, 0, true), EOverflow);
  EXPECT_EQ(values.Items(), withMinimum);

  // A mean of two extreme values fits and does not fail.
  values.SetValue_SE(sm_Change, 0, 10, MaxInt, MinInt, true);
  values.SetValue_SE(sm_Avg, 0, 10, MaxInt, MinInt, true);
  EXPECT_EQ(PairAt(values, 0), TPair(MaxInt, MinInt));
}

TEST(RangedValuesTest, SetAtTheAxisEndsKeepsTheSentinels) {
  TRangedValues values;
  values.SetValue_SE(sm_Change, Lowest, 0, 4, 0, true);
  values.SetValue_SE(sm_Change, 100, Highest, 6, 0, true);
  EXPECT_EQ(values.Items(),
            (std::vector<TRangedValue>{{Lowest, 4, 0}, {0, 0, 0}, {100, 6, 0}, {Highest, 0, 0}}));
  values.SetValue_SE(sm_Change, Lowest, Highest, 1, 1, true);
  EXPECT_EQ(values.Items(), (std::vector<TRangedValue>{{Lowest, 1, 1}, {Highest, 0, 0}}));
}

TEST(RangedValuesTest, EveryGetModeOverRanges) {
  const TRangedValues values = ThreePieces();
  struct TCase {
    TGetMode Mode;
    int64_t Start, End;
    TPair Expected;
  };
  const TCase cases[] = {
      {gm_Max, 5, 20, {30, 3}},
      {gm_Min, 5, 20, {-20, -2}},
      {gm_Max, 0, 10, {10, 1}},  // the piece starting at the end is outside
      {gm_Min, 12, 12, {-20, -2}},
      {gm_Sum, 5, 20, {100, 10}},   // 10 x 5 - 20 x 5 + 30 x 5
      {gm_Avg, 5, 20, {6, 0}},      // 100 / 15 and 10 / 15, truncated
      {gm_Sum, 16, 20, {120, 12}},  // inside one piece
      {gm_Avg, 16, 20, {30, 3}},
      {gm_Avg, 12, 12, {-20, -2}},  // an empty range gives the pair in force
      {gm_Avg, 20, 5, {30, 3}},     // so does a reversed one, without dividing
      {gm_Sum, 12, 12, {0, 0}},
      {gm_Sum, 12, 10, {40, 4}},  // the pair times the negative length
      {gm_Avg, -10, 40, {9, 0}},  // (100 - 100 + 450) / 50 and 45 / 50
      {gm_Avg, Lowest, Lowest, {0, 0}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Get(values, c.Mode, c.Start, c.End), c.Expected)
        << EnumValueToString(c.Mode) << " [" << c.Start << ", " << c.End << ")";
  }
  EXPECT_EQ(values.GetValue_SL(gm_Sum, 5, 15), 100);
  int32_t value = 0;
  int32_t altValue = 0;
  values.GetValue_SL(gm_Avg, 16, 4, value, altValue);
  EXPECT_EQ(TPair(value, altValue), TPair(30, 3));
}

TEST(RangedValuesTest, AverageTruncatesTowardZero) {
  TRangedValues values;
  values.SetValue_SE(sm_Change, 0, 1, -6, 0, true);
  values.SetValue_SE(sm_Change, 1, 2, -7, 0, true);
  EXPECT_EQ(values.GetValue_SE(gm_Sum, 0, 2), -13);
  EXPECT_EQ(values.GetValue_SE(gm_Avg, 0, 2), -6);
}

TEST(RangedValuesTest, GetOverflowAndRangeErrorsAreRaised) {
  TRangedValues values(1, 0);
  values.SetValue_SE(sm_Change, 0, 10, 2, 0, true);
  // A sum that does not fit 32 bits.
  EXPECT_THROW(values.GetValue_SE(gm_Sum, 10, (int64_t{1} << 31) + 10), EOverflow);
  EXPECT_EQ(values.GetValue_SE(gm_Sum, 10, (int64_t{1} << 31) + 9), MaxInt);
  // A length across the whole axis does not fit 64 bits.
  EXPECT_THROW(values.GetValue_SE(gm_Avg, Lowest, Highest), EOverflow);
  // A product that does not fit 64 bits.
  values.SetValue_SE(sm_Change, 20, int64_t{1} << 40, MaxInt, 0, true);
  EXPECT_THROW(values.GetValue_SE(gm_Avg, 0, (int64_t{1} << 40) + 1), EOverflow);
  EXPECT_THROW(values.GetValue_SL(gm_Avg, Highest - 1, 2), EOverflow);
  // Without a breakpoint inside, nothing is multiplied for an average.
  EXPECT_EQ(TRangedValues(5, 0).GetValue_SE(gm_Avg, Lowest, Highest), 5);
}

// Found by fuzzing: a read starting at the very end of the axis walked past
// the last breakpoint. The text is the fuzzer's input; with no divider it is
// one entry whose start does not convert, leaving only the sentinels.
TEST(RangedValuesTest, ReadStartingAtTheAxisEndStaysInBounds) {
  TRangedValues values;
  values.FromString(": \"1\",\"2,3\",4; 5,6,7", "", 5, 6);
  ASSERT_EQ(values.Items().size(), 2u);
  const TRangedValues withPieces = ThreePieces();
  for (const TRangedValues* list : {&std::as_const(values), &withPieces}) {
    const TPair last = PairAt(*list, Highest);
    for (TGetMode mode : {gm_Max, gm_Min, gm_Avg}) {
      EXPECT_EQ(Get(*list, mode, Highest, Highest), last) << EnumValueToString(mode);
      EXPECT_EQ(Get(*list, mode, Highest, 0), last) << EnumValueToString(mode);
    }
    EXPECT_EQ(Get(*list, gm_Sum, Highest, Highest), TPair(0, 0));
  }
}

TEST(RangedValuesTest, CleanupMergesEqualNeighboursWithinTheGivenIndexes) {
  TRangedValues values;
  for (int64_t start : {0, 10, 20, 30, 40})
    values.SetValue_SE(sm_Change, start, start + 10, 5, 0, false);
  ASSERT_EQ(values.Items().size(), 8u);  // sentinel, 0 .. 40, 50, sentinel

  values.Cleanup(3, 4);  // merges 20 and 30 into 10
  EXPECT_EQ(values.Items(),
            (std::vector<TRangedValue>{
                {Lowest, 0, 0}, {0, 5, 0}, {10, 5, 0}, {40, 5, 0}, {50, 0, 0}, {Highest, 0, 0}}));
  values.Cleanup();
  EXPECT_EQ(values.Items(),
            (std::vector<TRangedValue>{{Lowest, 0, 0}, {0, 5, 0}, {50, 0, 0}, {Highest, 0, 0}}));

  // The sentinels stay even when everything holds the same pair.
  values.SetValue_SE(sm_Change, 0, 50, 0, 0, true);
  EXPECT_EQ(values.Items(), (std::vector<TRangedValue>{{Lowest, 0, 0}, {Highest, 0, 0}}));
  values.Cleanup(-5, 100);
  EXPECT_EQ(values.Items().size(), 2u);
}

TEST(RangedValuesTest, ToStringWritesThePiecesBeforeTheEndPoint) {
  TRangedValues values;
  values.SetValue_SE(sm_Change, 0, 21600, 500, 0, true);
  values.SetValue_SE(sm_Change, 21600, Highest, 800, 0, true);
  EXPECT_EQ(values.ToString(0, 86400, "|", false), "0,500|21600,800");
  EXPECT_EQ(values.ToString(3600, 86400, "|", true), "3600,500,0|21600,800,0");
  EXPECT_EQ(values.ToString(-100, 21600, "; ", false), "-100,0; 0,500");
  EXPECT_EQ(values.ToString(100000, 200000, "|", false), "100000,800");

  // Equal neighbours left by a set without cleanup are written once, and
  // negative values keep their sign.
  TRangedValues uncleaned;
  uncleaned.SetValue_SE(sm_Change, 0, 100, -5, -1, false);
  uncleaned.SetValue_SE(sm_Change, 100, 200, -5, -1, false);
  EXPECT_EQ(uncleaned.ToString(0, 300, "|", true), "0,-5,-1|200,0,0");
}

TEST(RangedValuesTest, FromStringRestoresTheTextForm) {
  TRangedValues values(3, 3);
  values.FromString("0,500|21600,800", "|", 0, 0);
  EXPECT_EQ(values.ToString(0, 86400, "|", false), "0,500|21600,800");
  EXPECT_EQ(PairAt(values, -1), TPair(0, 0));
  EXPECT_EQ(PairAt(values, 100000), TPair(800, 0));  // the last entry holds on
  EXPECT_EQ(values.GetValue_SE(gm_Avg, 18000, 25200), 650);

  values.FromString("", "|", 7, 1);
  EXPECT_EQ(values.Items(), (std::vector<TRangedValue>{{Lowest, 7, 1}, {Highest, 7, 1}}));
}

TEST(RangedValuesTest, FromStringDropsEntriesItCannotPlace) {
  struct TCase {
    const char* Text;
    const char* Divider;
    std::vector<TRangedValue> Expected;  // between the sentinels
  };
  const TCase cases[] = {
      {"100,5|50,7|200,9", "|", {{100, 5, 0}, {200, 9, 0}}},  // 50 does not increase
      {"100,5|100,7", "|", {{100, 5, 0}}},
      {"abc,5|100,6", "|", {{100, 6, 0}}},
      // Missing and unconvertible values take the default (and then merge
      // with whatever holds the same pair before them).
      {"50,3|100,x|200,4|300", "|", {{50, 3, 0}, {100, -1, 0}, {200, 4, 0}, {300, -1, 0}}},
      {"100,5,7|200,6,oops", "|", {{100, 5, 7}, {200, 6, 0}}},
      {"50,3|100,3000000000", "|", {{50, 3, 0}, {100, -1, 0}}},  // not a 32-bit value
      {"100,x", "|", {}},
      {"0,500|3600,500", "|", {{0, 500, 0}}},                     // merged
      {"-9223372036854775808,5|9223372036854775807,6", "|", {}},  // the sentinels' places
      {"-9223372036854775807,5", "|", {{Lowest + 1, 5, 0}}},
      {"9223372036854775808,5|$10,4", "|", {{16, 4, 0}}},
      {"\"100\",\"5,5\",\"2\"|\"200\",\"6\"", "|", {{100, -1, 2}, {200, 6, 0}}},
      {"||100,5||", "|", {{100, 5, 0}}},
      {" 100 , 5 ; 200,6", " ; ", {{100, 5, 0}, {200, 6, 0}}},
      {"100,5|200,6", "", {{100, -1, 6}}},  // no divider: one entry, "5|200" is no value
  };
  for (const TCase& c : cases) {
    TRangedValues values(42, 42);
    values.FromString(c.Text, c.Divider, -1, 0);
    std::vector<TRangedValue> expected{{Lowest, -1, 0}};
    expected.insert(expected.end(), c.Expected.begin(), c.Expected.end());
    expected.push_back({Highest, -1, 0});
    EXPECT_EQ(values.Items(), expected) << c.Text;
  }
}

}  // namespace
}  // namespace corvanta
