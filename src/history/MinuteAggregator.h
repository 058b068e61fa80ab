// Turns the controller's readings (every few seconds) into one row a
// minute: the means of the minute's readings and how many there were. Pure:
// the caller gives each reading's UTC time.
//
//   TMinuteAggregator minutes;
//   if (auto row = minutes.Add(utcSeconds, values)) store.Record(*row);
//   ...
//   if (auto row = minutes.Finish()) store.Record(*row);   // at the stop
//
// A reading in a later minute finishes the minute gathered so far. A reading
// in an earlier minute (the clock stepped back) finishes it too and starts
// that earlier minute anew; the store merges it with the row already there.
#pragma once

#include <cstdint>
#include <optional>

#include "history/HistoryRecords.h"

namespace corvanta {

// One reading as the controller gives it: kW, grid positive while
// importing, battery positive while charging.
struct TReadingValues {
  double StateOfCharge = 0;  // %
  double Solar = 0;
  double Inverter = 0;
  double Grid = 0;
  double Battery = 0;
  double Load = 0;
};

class TMinuteAggregator {
 public:
  // The finished minute's row when `utcSeconds` lies in another minute than
  // the one being gathered.
  std::optional<TMinuteReading> Add(double utcSeconds, const TReadingValues& values);
  // The minute gathered so far (none when empty), and a fresh start.
  std::optional<TMinuteReading> Finish();

 private:
  TMinuteReading FSum;
};

// The minute that `utcSeconds` lies in, as its start.
int64_t MinuteStartOf(double utcSeconds);

}  // namespace corvanta
