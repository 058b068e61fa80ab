#include "estimation/RangedValues.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/Exceptions.h"
#include "common/FormatSettings.h"
#include "common/StrUtils.h"

namespace corvanta {

namespace {

[[noreturn]] void RaiseOverflow() { throw EOverflow("Integer overflow"); }

template <class T>
T CheckedAdd(T a, T b) {
  T result{};
  if (__builtin_add_overflow(a, b, &result)) RaiseOverflow();
  return result;
}

template <class T>
T CheckedSubtract(T a, T b) {
  T result{};
  if (__builtin_sub_overflow(a, b, &result)) RaiseOverflow();
  return result;
}

int64_t CheckedMultiply(int64_t a, int64_t b) {
  int64_t result = 0;
  if (__builtin_mul_overflow(a, b, &result)) RaiseOverflow();
  return result;
}

int32_t RangeChecked(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw EOverflow("Range check error: " + std::to_string(value) + " does not fit 32 bits");
  }
  return static_cast<int32_t>(value);
}

// One component of the new pair; `existingAlt` is the piece's AltValue before
// the change, which the two AltValue modes test for both components.
int32_t CombineComponent(TSetMode mode, int32_t old, int32_t given, int32_t existingAlt) {
  switch (mode) {
    case sm_Change:
      return given;
    case sm_Max:
      return std::max(old, given);
    case sm_Min:
      return std::min(old, given);
    case sm_Avg:
      // The mean of two 32-bit values always fits, so it is taken in 64 bits
      // rather than failing on an intermediate sum.
      return static_cast<int32_t>((int64_t{old} + given) / 2);
    case sm_Add:
      return CheckedAdd(old, given);
    case sm_ChangeAltIsZero:
      return existingAlt == 0 ? given : old;
    case sm_ChangeAltNonZero:
      return existingAlt != 0 ? given : old;
    case sm_Invert:
      return given <= 0 ? old : CheckedSubtract<int32_t>(0, old);
  }
  throw EAssertionFailed("Unknown set mode " + std::to_string(static_cast<int>(mode)));
}

TRangedValue Combine(TSetMode mode, const TRangedValue& old, int32_t value, int32_t altValue) {
  return {old.Start, CombineComponent(mode, old.Value, value, old.AltValue),
          CombineComponent(mode, old.AltValue, altValue, old.AltValue)};
}

int32_t FieldAsInt32(const std::vector<std::string>& fields, size_t index, int32_t defaultValue) {
  if (index >= fields.size()) return defaultValue;
  return TryStrToInt(fields[index]).value_or(defaultValue);
}

}  // namespace

TRangedValues::TRangedValues(int32_t value, int32_t altValue) { Reset(value, altValue); }

void TRangedValues::Reset(int32_t value, int32_t altValue) {
  FItems.assign({{AxisStart, value, altValue}, {AxisEnd, value, altValue}});
}

size_t TRangedValues::FindStart(int64_t position) const {
  const auto after = std::upper_bound(
      FItems.begin(), FItems.end(), position,
      [](int64_t target, const TRangedValue& item) { return target < item.Start; });
  return static_cast<size_t>(after - FItems.begin()) - 1;
}

void TRangedValues::SetValue_SE(TSetMode mode, int64_t start, int64_t endPoint, int32_t value,
                                int32_t altValue, bool doCleanup) {
  if (start >= endPoint) return;
  size_t i = FindStart(start);
  const size_t cleanupStart = i;

  // The modes that can overflow are tried on every affected pair first, so a
  // failure leaves the values as they were instead of half changed.
  if (mode == sm_Add || mode == sm_Invert) {
    for (size_t k = i; FItems[k].Start < endPoint; ++k) Combine(mode, FItems[k], value, altValue);
  }

  TRangedValue lastPair = FItems[i];
  if (FItems[i].Start == start) {
    FItems[i] = Combine(mode, FItems[i], value, altValue);
  } else {
    TRangedValue inserted = Combine(mode, lastPair, value, altValue);
    inserted.Start = start;
    ++i;
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(i), inserted);
  }
  for (++i; FItems[i].Start < endPoint; ++i) {
    lastPair = FItems[i];
    FItems[i] = Combine(mode, FItems[i], value, altValue);
  }
  // Everything from endPoint on keeps the pair it had.
  if (FItems[i].Start != endPoint) {
    lastPair.Start = endPoint;
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(i), lastPair);
  }
  if (doCleanup) {
    Cleanup(static_cast<std::ptrdiff_t>(cleanupStart), static_cast<std::ptrdiff_t>(i));
  }
}

void TRangedValues::SetValue_SL(TSetMode mode, int64_t start, int64_t length, int32_t value,
                                int32_t altValue, bool doCleanup) {
  SetValue_SE(mode, start, CheckedAdd(start, length), value, altValue, doCleanup);
}

void TRangedValues::GetValue_SE(TGetMode mode, int64_t start, int64_t endPoint, int32_t& value,
                                int32_t& altValue) const {
  size_t i = FindStart(start);
  int32_t resultValue = FItems[i].Value;
  int32_t resultAlt = FItems[i].AltValue;
  ++i;
  // The walks end on the last sentinel at the latest, since no endPoint
  // exceeds AxisEnd; a read that starts at AxisEnd has no breakpoint after it.
  const auto startsBeforeEnd = [&](size_t k) {
    return k < FItems.size() && FItems[k].Start < endPoint;
  };
  switch (mode) {
    case gm_Max:
      for (; startsBeforeEnd(i); ++i) {
        resultValue = std::max(resultValue, FItems[i].Value);
        resultAlt = std::max(resultAlt, FItems[i].AltValue);
      }
      break;
    case gm_Min:
      for (; startsBeforeEnd(i); ++i) {
        resultValue = std::min(resultValue, FItems[i].Value);
        resultAlt = std::min(resultAlt, FItems[i].AltValue);
      }
      break;
    case gm_Avg:
    case gm_Sum: {
      int64_t sumValue = 0;
      int64_t sumAlt = 0;
      if (startsBeforeEnd(i)) {
        int64_t length = CheckedSubtract(FItems[i].Start, start);
        sumValue = CheckedMultiply(resultValue, length);
        sumAlt = CheckedMultiply(resultAlt, length);
        for (++i; startsBeforeEnd(i); ++i) {
          length = CheckedSubtract(FItems[i].Start, FItems[i - 1].Start);
          sumValue = CheckedAdd(sumValue, CheckedMultiply(FItems[i - 1].Value, length));
          sumAlt = CheckedAdd(sumAlt, CheckedMultiply(FItems[i - 1].AltValue, length));
        }
        length = CheckedSubtract(endPoint, FItems[i - 1].Start);
        sumValue = CheckedAdd(sumValue, CheckedMultiply(FItems[i - 1].Value, length));
        sumAlt = CheckedAdd(sumAlt, CheckedMultiply(FItems[i - 1].AltValue, length));
        if (mode == gm_Avg) {
          // Integer division truncates toward zero.
          const int64_t rangeLength = CheckedSubtract(endPoint, start);
          sumValue /= rangeLength;
          sumAlt /= rangeLength;
        }
      } else if (mode == gm_Sum) {
        const int64_t rangeLength = CheckedSubtract(endPoint, start);
        sumValue = CheckedMultiply(resultValue, rangeLength);
        sumAlt = CheckedMultiply(resultAlt, rangeLength);
      } else {
        // A range inside one piece (or an empty one) averages to that piece.
        sumValue = resultValue;
        sumAlt = resultAlt;
      }
      resultValue = RangeChecked(sumValue);
      resultAlt = RangeChecked(sumAlt);
      break;
    }
    default:
      throw EAssertionFailed("Unknown get mode " + std::to_string(static_cast<int>(mode)));
  }
  value = resultValue;
  altValue = resultAlt;
}

int32_t TRangedValues::GetValue_SE(TGetMode mode, int64_t start, int64_t endPoint) const {
  int32_t value = 0;
  int32_t altValue = 0;
  GetValue_SE(mode, start, endPoint, value, altValue);
  return value;
}

void TRangedValues::GetValue_SL(TGetMode mode, int64_t start, int64_t length, int32_t& value,
                                int32_t& altValue) const {
  GetValue_SE(mode, start, CheckedAdd(start, length), value, altValue);
}

int32_t TRangedValues::GetValue_SL(TGetMode mode, int64_t start, int64_t length) const {
  return GetValue_SE(mode, start, CheckedAdd(start, length));
}

void TRangedValues::Cleanup(std::ptrdiff_t cleanupStart, std::ptrdiff_t cleanupEnd) {
  const auto lastReal = static_cast<std::ptrdiff_t>(FItems.size()) - 2;
  if (cleanupEnd < 0 || cleanupEnd > lastReal) cleanupEnd = lastReal;
  const std::ptrdiff_t first = std::max<std::ptrdiff_t>(cleanupStart, 1);
  if (first > cleanupEnd) return;
  // Deleting each breakpoint that repeats its left neighbour keeps the first
  // breakpoint of every run of equal pairs, which is what unique does.
  const auto begin = FItems.begin() + (first - 1);
  const auto end = FItems.begin() + (cleanupEnd + 1);
  FItems.erase(
      std::unique(begin, end,
                  [](const TRangedValue& a, const TRangedValue& b) { return a.SamePair(b); }),
      end);
}

std::string TRangedValues::ToString(int64_t startPoint, int64_t endPoint, std::string_view divider,
                                    bool incAltValue) const {
  std::string text;
  const size_t first = FindStart(startPoint);
  for (size_t i = first; FItems[i].Start < endPoint; ++i) {
    // Written as if the whole list had been cleaned up: a breakpoint that
    // repeats its neighbour's pair adds no entry.
    if (i > first && FItems[i].SamePair(FItems[i - 1])) continue;
    if (!text.empty()) text += divider;
    text += std::to_string(std::max(startPoint, FItems[i].Start));
    text += ',';
    text += std::to_string(FItems[i].Value);
    if (incAltValue) {
      text += ',';
      text += std::to_string(FItems[i].AltValue);
    }
  }
  return text;
}

void TRangedValues::FromString(std::string_view text, std::string_view divider,
                               int32_t defaultValue, int32_t defaultAltValue) {
  Reset(defaultValue, defaultAltValue);
  int64_t lastStart = AxisStart;
  while (!text.empty()) {
    // An empty divider never occurs in the text, so the rest is one entry.
    const size_t at = divider.empty() ? std::string_view::npos : text.find(divider);
    const std::string_view entry = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + divider.size());

    const std::vector<std::string> fields = SplitQuotedFields(entry);
    // A start that does not convert counts as AxisStart, so it is never accepted.
    const int64_t start = TryStrToInt64(fields[0]).value_or(AxisStart);
    if (start <= lastStart || start == AxisEnd) continue;
    FItems.insert(FItems.end() - 1, {start, FieldAsInt32(fields, 1, defaultValue),
                                     FieldAsInt32(fields, 2, defaultAltValue)});
    lastStart = start;
  }
  Cleanup();
}

}  // namespace corvanta
