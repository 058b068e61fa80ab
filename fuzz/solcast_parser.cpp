// Feeds arbitrary text to the Solcast forecast parser. It may refuse the text
// only with its own conversion or overflow errors; anything else escaping,
// a crash, or a profile that is no longer a well-formed step function is a
// finding. The first byte picks the percentile (-1 to 101), so every branch
// of the blend is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Exceptions.h"
#include "estimation/SolcastPowerEstimator.h"

namespace {

using corvanta::TRangedValues;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Periods are placed in local time: use a zone away from UTC.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Australia/Brisbane", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t percentile = static_cast<int32_t>(data[0] % 103) - 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  TRangedValues levels(0, 0);
  levels.SetValue_SE(corvanta::sm_Change, 100, 200, 7, 0, true);
  try {
    corvanta::TSolcastBasePowerEstimator::ParseForecast(text, percentile, levels);
  } catch (const corvanta::EConvertError&) {
  } catch (const corvanta::EOverflow&) {
  }

  const auto& items = levels.Items();
  Check(items.size() >= 2);
  Check(items.front().Start == TRangedValues::AxisStart);
  Check(items.back().Start == TRangedValues::AxisEnd);
  for (size_t k = 1; k < items.size(); ++k) {
    Check(items[k - 1].Start < items[k].Start);
    Check(items[k].AltValue == 0);
  }
  return 0;
}
