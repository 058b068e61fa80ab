// A step function over a 64-bit axis: sorted breakpoints, each carrying a pair
// of 32-bit values (Value, AltValue) that holds from the breakpoint up to the
// next one. The power estimators keep their profile in one (axis: seconds,
// Value: watts, AltValue: 0), write pieces with sm_Change and read
// time-weighted averages with gm_Avg.
//
// Arithmetic is checked: a sum, product or difference that overflows 64 bits,
// or a result that does not fit 32 bits, raises EOverflow rather than wrapping.
//
// No locking inside; the estimator that owns the values guards them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/EnumUtils.h"

namespace corvanta {

// How a given pair combines with the pair already in force, per component.
CORVANTA_ENUM(TSetMode, uint8_t,
              sm_Change,            // the given value
              sm_Max,               // the larger of the two
              sm_Min,               // the smaller of the two
              sm_Avg,               // their mean, truncated toward zero
              sm_Add,               // their sum
              sm_ChangeAltIsZero,   // the given value where the existing AltValue is 0
              sm_ChangeAltNonZero,  // the given value where the existing AltValue is not 0
              sm_Invert);           // the old value negated where the given value is > 0

// What a read over a range returns, per component.
CORVANTA_ENUM(TGetMode, uint8_t,
              gm_Max,   // the largest value of the pieces overlapping the range
              gm_Min,   // the smallest value of the pieces overlapping the range
              gm_Avg,   // the time-weighted mean, truncated toward zero
              gm_Sum);  // the sum of value x overlap length

// One breakpoint: the pair in force from Start up to the next breakpoint.
struct TRangedValue {
  int64_t Start;
  int32_t Value;
  int32_t AltValue;

  // Whether both values match, wherever the two start.
  bool SamePair(const TRangedValue& other) const {
    return Value == other.Value && AltValue == other.AltValue;
  }
  bool operator==(const TRangedValue&) const = default;
};

class TRangedValues {
 public:
  // The two sentinels that always bound the list.
  static constexpr int64_t AxisStart = std::numeric_limits<int64_t>::min();
  static constexpr int64_t AxisEnd = std::numeric_limits<int64_t>::max();

  // The whole axis at the given pair.
  explicit TRangedValues(int32_t value = 0, int32_t altValue = 0);

  // Strictly increasing Start, first at AxisStart, last at AxisEnd.
  const std::vector<TRangedValue>& Items() const { return FItems; }

  // Drops every breakpoint; the whole axis then has the given pair.
  void Reset(int32_t value, int32_t altValue);

  // Index of the last breakpoint whose Start <= position (never fails: the
  // first sentinel starts at AxisStart).
  size_t FindStart(int64_t position) const;

  // Applies `mode` with the given pair to [start, endPoint); nothing outside
  // changes, and nothing at all when start >= endPoint. With `doCleanup`
  // equal neighbours around the range are merged. A result beyond 32 bits
  // (sm_Add, sm_Invert) raises EOverflow and changes nothing.
  void SetValue_SE(TSetMode mode, int64_t start, int64_t endPoint, int32_t value, int32_t altValue,
                   bool doCleanup);
  // The same over [start, start + length).
  void SetValue_SL(TSetMode mode, int64_t start, int64_t length, int32_t value, int32_t altValue,
                   bool doCleanup);

  // Reads [start, endPoint). An empty or reversed range gives the pair in
  // force at `start` for gm_Avg/gm_Max/gm_Min, and that pair x (endPoint -
  // start) for gm_Sum. EOverflow when a length, product or sum overflows 64
  // bits or the result does not fit 32 bits.
  void GetValue_SE(TGetMode mode, int64_t start, int64_t endPoint, int32_t& value,
                   int32_t& altValue) const;
  int32_t GetValue_SE(TGetMode mode, int64_t start, int64_t endPoint) const;
  // The same over [start, start + length).
  void GetValue_SL(TGetMode mode, int64_t start, int64_t length, int32_t& value,
                   int32_t& altValue) const;
  int32_t GetValue_SL(TGetMode mode, int64_t start, int64_t length) const;

  // Merges equal neighbours between the breakpoint indexes given; a negative
  // or too large end means up to the last real breakpoint, so Cleanup()
  // merges the whole list. The sentinels are never removed.
  void Cleanup(std::ptrdiff_t cleanupStart = -1, std::ptrdiff_t cleanupEnd = -1);

  // The pieces that begin before `endPoint`, as "start,value[,altValue]"
  // entries joined by `divider`; the first entry starts at `startPoint`.
  // Equal neighbours are written once. The pair in force from `endPoint` on
  // is not written. Example: "0,500|21600,800".
  std::string ToString(int64_t startPoint, int64_t endPoint, std::string_view divider,
                       bool incAltValue) const;

  // Replaces everything by the entries of `text` (the ToString form). Before
  // the first accepted entry the default pair holds; the last accepted entry
  // holds to the end of the axis. An entry is dropped when its start does not
  // convert, does not increase on the previous accepted start, or is AxisEnd;
  // a missing or unconvertible value or alternative value takes the default.
  // Fields may be quoted ("100","5"); commas inside quotes do not split.
  void FromString(std::string_view text, std::string_view divider, int32_t defaultValue,
                  int32_t defaultAltValue);

 private:
  std::vector<TRangedValue> FItems;
};

}  // namespace corvanta
