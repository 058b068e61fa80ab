// The sell-price intervals of one price service answer, and the two questions
// the battery manager asks of them: the lowest price still earned when
// exporting for a number of hours in the best-paid intervals, and when the
// current run of high prices ends.
//
// The list does no locking: the price source that owns it holds its own lock
// around every read and write.
#pragma once

#include <cstdint>
#include <vector>

#include "common/DateUtils.h"
#include "common/Exceptions.h"

namespace corvanta {

// Raised by TTimeBasedPrices::AddPrice when an interval ends before the
// previous one did; the list is left as it was.
CORVANTA_DECLARE_EXCEPTION(ETimeGoneBackwards, Exception);

// One priced interval.
struct TTimeBasedPrice {
  // Duration is the whole seconds between the two times, each first rounded
  // to the millisecond (10:00:00.000 to 10:29:59.999 is 1799 s). Raises
  // EOverflow when that does not fit 32 bits.
  TTimeBasedPrice(TDateTime startTime, TDateTime endTime, float price);

  TDateTime StartTime;  // local wall-clock time as the price sources store it
  int32_t Duration;     // seconds, never negative
  float Price;          // cents per kWh paid for export; positive means the user is paid
};

class TTimeBasedPrices {
 public:
  TTimeBasedPrices() = default;

  // The intervals in the order they were added (or last sorted).
  const std::vector<TTimeBasedPrice>& Items() const { return FItems; }
  size_t Count() const { return FItems.size(); }
  const TTimeBasedPrice& operator[](size_t index) const { return FItems.at(index); }

  // End time of the last interval added; 0 when empty or cleared.
  TDateTime CurrentTime() const { return FCurrentTime; }

  // Removes every interval and sets CurrentTime back to 0.
  void Clear();
  // Makes the next AddPrice(endTime, price) start at `startTime`.
  void SetStartTime(TDateTime startTime) { FCurrentTime = startTime; }

  // Appends an interval and moves CurrentTime to `endTime`. Raises
  // ETimeGoneBackwards, changing nothing, when `endTime` is earlier (to the
  // millisecond) than CurrentTime. Start times are free: intervals may overlap
  // or leave gaps.
  void AddPrice(TDateTime startTime, TDateTime endTime, float price);
  // An interval that starts where the previous one ended (at CurrentTime).
  void AddPrice(TDateTime endTime, float price);
  // An interval as the services send it, in UTC: ordered and measured in
  // UTC, stored with its local start time. When daylight saving ends, the
  // repeated hour's local end times go back an hour; in UTC they do not, so
  // that answer is neither refused nor mismeasured. Raises
  // ETimeGoneBackwards, changing nothing, when `utcEnd` is earlier than the
  // previous UTC end.
  void AddUTCPrice(TDateTime utcStart, TDateTime utcEnd, float price);

  // Highest price first. Prices within max(1e-4, 1e-4 x the smaller
  // magnitude) of each other count as equal and keep no defined order.
  void SortByPriceDescending();

  // A copy of the intervals with startTime <= StartTime < endTime, in list
  // order; its CurrentTime is 0.
  TTimeBasedPrices Clone(TDateTime startTime, TDateTime endTime) const;

  // The price of the interval that completes `durationHours` of export when
  // the best-paid intervals starting in [startTime, endTime) are used first;
  // 0 when the window holds fewer seconds than that (or nothing). A duration
  // of 0 or less gives the highest price in the window. Works on a private
  // copy, so the list keeps its order. Raises EOverflow when the duration in
  // seconds does not fit 32 bits.
  float GetMinPrice(float durationHours, TDateTime startTime, TDateTime endTime) const;

  // The start of the last interval, among those starting in
  // [checkStart, checkEnd), whose price is below `threshold` while the
  // previous list entry's price was at or above it; `checkStart` when there is
  // no such drop. Entries before `checkStart` are never the result but do
  // count as the previous entry. The walk stops at the first entry that
  // starts at or after `checkEnd`.
  TDateTime GetHighPriceEnd(float threshold, TDateTime checkStart, TDateTime checkEnd) const;

 private:
  std::vector<TTimeBasedPrice> FItems;
  TDateTime FCurrentTime = 0;
  // End of the last interval added in UTC; 0 when none was.
  TDateTime FLastUTCEnd = 0;
};

}  // namespace corvanta
