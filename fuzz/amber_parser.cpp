// Arbitrary answers for the Amber parser.
#include "PriceParserFuzzing.h"
#include "prices/AmberPriceDataSource.h"

// Sets a daylight-saving zone once, then passes each input to a single price source that persists
// between inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvanta::fuzz::UseZoneWithDaylightSaving();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvanta::fuzz::ParseOneAnswer<corvanta::TAmberPriceDataSource>(data, size);
  return 0;
}
