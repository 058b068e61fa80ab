// Minute rows as the history tests and benchmarks write them: one row's
// values repeated a minute apart.
//
//   for (const TMinuteReading& row : test::MinuteRows(ten, 120, {.GridExport = 3, .Count = 12}))
//     store.Record(row);
#pragma once

#include <cstdint>
#include <vector>

#include "history/HistoryRecords.h"

namespace corvanta::test {

// `count` rows a minute apart from `start` (a minute's start): each `values`
// with its own MinuteStart.
inline std::vector<TMinuteReading> MinuteRows(int64_t start, int count, TMinuteReading values) {
  std::vector<TMinuteReading> rows(static_cast<size_t>(count), values);
  for (int k = 0; k < count; ++k) rows[static_cast<size_t>(k)].MinuteStart = start + 60 * k;
  return rows;
}

}  // namespace corvanta::test
