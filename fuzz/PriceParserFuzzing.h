// The body shared by the price parsers' fuzz targets: feeds one arbitrary
// answer to a source's parser. A parse may end with one of the program's
// exceptions (the answer is bad); anything else is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/Exceptions.h"

namespace corvanta::fuzz {

// A zone with daylight saving, so local times can repeat and skip.
inline void UseZoneWithDaylightSaving() {
  setenv("TZ", "Australia/Sydney", 1);
  tzset();
}

template <class TSource>
void ParseOneAnswer(const uint8_t* data, size_t size) {
  static TSource source;
  try {
    source.ProcessResponse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const Exception&) {
  }
  // The lock is released on every path, so the questions still get answers.
  source.GetMinSellPrice(1.5f);
  source.GetHighPriceEnd(20);
}

}  // namespace corvanta::fuzz
