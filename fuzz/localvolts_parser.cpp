// Arbitrary answers for the LocalVolts parser.
#include "PriceParserFuzzing.h"
#include "prices/LocalVoltsPriceDataSource.h"

// Runs every input through one long-lived source, so a result can depend on inputs parsed before
// it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvanta::fuzz::UseZoneWithDaylightSaving();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvanta::fuzz::ParseOneAnswer<corvanta::TLocalVoltsPriceDataSource>(data, size);
  return 0;
}
