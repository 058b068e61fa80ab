#include "prices/TimeBasedPrices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "common/FormatSettings.h"

namespace corvanta {

namespace {

constexpr int64_t MSecsPerSecond = 1000;
constexpr int64_t SecondsPerHour = 3600;

int32_t WholeSecondsBetween(TDateTime a, TDateTime b) {
  // Both limits are far inside 64 bits, so the checked difference is the only
  // step that can overflow.
  constexpr int64_t largestMSecs =
      int64_t{std::numeric_limits<int32_t>::max()} * MSecsPerSecond + (MSecsPerSecond - 1);
  int64_t difference = 0;
  if (__builtin_sub_overflow(DateTimeToMilliseconds(b), DateTimeToMilliseconds(a), &difference) ||
      difference > largestMSecs || difference < -largestMSecs) {
    throw EOverflow("Range check error: the price interval is longer than " +
                    std::to_string(std::numeric_limits<int32_t>::max()) + " seconds");
  }
  return static_cast<int32_t>(std::abs(difference) / MSecsPerSecond);
}

int32_t HoursToWholeSeconds(float hours) {
  // The default rounding mode rounds halves to even.
  const double seconds = std::nearbyint(static_cast<double>(hours) * SecondsPerHour);
  if (!(seconds >= std::numeric_limits<int32_t>::min() &&
        seconds <= std::numeric_limits<int32_t>::max())) {
    throw EOverflow("Range check error: a duration of " +
                    FloatToStr(hours, TFormatSettings::Invariant()) +
                    " hours does not fit the seconds range");
  }
  return static_cast<int32_t>(seconds);
}

// Float prices that come from the same service value can differ in their
// last bits after conversion; those count as the same price.
bool SamePrice(float a, float b) {
  constexpr double resolution = 1e-4;
  const double tolerance =
      std::max(resolution, resolution * std::min(std::fabs(double{a}), std::fabs(double{b})));
  return std::fabs(double{a} - double{b}) <= tolerance;
}

// Negative when `left` belongs before `right` (it has the higher price).
int CompareByPriceDescending(float left, float right) {
  if (SamePrice(left, right)) return 0;
  if (right < left) return -1;
  if (right > left) return 1;
  return 0;  // a NaN compares equal to everything rather than breaking the sort
}

// Hoare partitioning against a copied pivot price. Every comparison is made
// against that one value, so the scans stay in bounds even though the
// tolerant comparison is not transitive (std::sort would not be safe with it).
// Recursing into the smaller side keeps the stack depth logarithmic.
void QuickSortByPriceDescending(std::vector<TTimeBasedPrice>& items, std::ptrdiff_t low,
                                std::ptrdiff_t high) {
  while (low < high) {
    const float pivot = items[low + (high - low) / 2].Price;
    std::ptrdiff_t i = low;
    std::ptrdiff_t j = high;
    do {
      while (CompareByPriceDescending(items[i].Price, pivot) < 0) ++i;
      while (CompareByPriceDescending(items[j].Price, pivot) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - low < high - i) {
      if (low < j) QuickSortByPriceDescending(items, low, j);
      low = i;
    } else {
      if (i < high) QuickSortByPriceDescending(items, i, high);
      high = j;
    }
  }
}

}  // namespace

TTimeBasedPrice::TTimeBasedPrice(TDateTime startTime, TDateTime endTime, float price)
    : StartTime(startTime), Duration(WholeSecondsBetween(startTime, endTime)), Price(price) {}

void TTimeBasedPrices::Clear() {
  FCurrentTime = 0;
  FLastUTCEnd = 0;
  FItems.clear();
}

namespace {

// Compared to the millisecond, the resolution every interval is measured in,
// so an end time rebuilt through a different calculation still counts as
// equal.
void CheckTimeGoesForward(TDateTime previousEnd, TDateTime end) {
  if (DateTimeToMilliseconds(previousEnd) > DateTimeToMilliseconds(end)) {
    throw ETimeGoneBackwards("Time has gone backwards!");
  }
}

}  // namespace

void TTimeBasedPrices::AddPrice(TDateTime startTime, TDateTime endTime, float price) {
  CheckTimeGoesForward(FCurrentTime, endTime);
  FItems.emplace_back(startTime, endTime, price);
  FCurrentTime = endTime;
}

void TTimeBasedPrices::AddUTCPrice(TDateTime utcStart, TDateTime utcEnd, float price) {
  CheckTimeGoesForward(FLastUTCEnd, utcEnd);
  TTimeBasedPrice item(utcStart, utcEnd, price);
  item.StartTime = UTCToLocal(utcStart);
  FItems.push_back(item);
  FLastUTCEnd = utcEnd;
  FCurrentTime = UTCToLocal(utcEnd);
}

void TTimeBasedPrices::AddPrice(TDateTime endTime, float price) {
  AddPrice(FCurrentTime, endTime, price);
}

void TTimeBasedPrices::SortByPriceDescending() {
  QuickSortByPriceDescending(FItems, 0, static_cast<std::ptrdiff_t>(FItems.size()) - 1);
}

TTimeBasedPrices TTimeBasedPrices::Clone(TDateTime startTime, TDateTime endTime) const {
  TTimeBasedPrices clone;
  for (const TTimeBasedPrice& item : FItems) {
    if (startTime <= item.StartTime && item.StartTime < endTime) clone.FItems.push_back(item);
  }
  return clone;
}

float TTimeBasedPrices::GetMinPrice(float durationHours, TDateTime startTime,
                                    TDateTime endTime) const {
  TTimeBasedPrices window = Clone(startTime, endTime);
  // 64 bits: a remainder near the 32-bit minimum must not wrap when an
  // interval is taken off it.
  int64_t remainingSeconds = HoursToWholeSeconds(durationHours);
  window.SortByPriceDescending();
  for (const TTimeBasedPrice& item : window.FItems) {
    remainingSeconds -= item.Duration;
    if (remainingSeconds <= 0) return item.Price;
  }
  return 0;
}

TDateTime TTimeBasedPrices::GetHighPriceEnd(float threshold, TDateTime checkStart,
                                            TDateTime checkEnd) const {
  TDateTime result = checkStart;
  bool previousWasHigh = false;
  for (const TTimeBasedPrice& item : FItems) {
    if (item.StartTime >= checkEnd) break;
    const bool isHigh = item.Price >= threshold;
    if (item.StartTime >= checkStart && !isHigh && previousWasHigh) result = item.StartTime;
    previousWasHigh = isHigh;
  }
  return result;
}

}  // namespace corvanta
