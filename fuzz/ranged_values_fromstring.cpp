// Reads arbitrary text into ranged values and checks that the result is a
// well-formed step function that survives a trip through its own text form.
// The first byte picks the divider's length (0 to 2 bytes, taken next), so
// an empty divider and multi-byte dividers are exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Exceptions.h"
#include "estimation/RangedValues.h"

namespace {

using corvanta::TRangedValues;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckWellFormed(const TRangedValues& values) {
  const auto& items = values.Items();
  Check(items.size() >= 2);
  Check(items.front().Start == TRangedValues::AxisStart);
  Check(items.back().Start == TRangedValues::AxisEnd);
  for (size_t k = 1; k < items.size(); ++k) {
    Check(items[k - 1].Start < items[k].Start);
    // After the cleanup no real breakpoint repeats its left neighbour.
    if (k + 1 < items.size()) Check(!items[k].SamePair(items[k - 1]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const size_t dividerLength = std::min<size_t>(static_cast<uint8_t>(input[0]) % 3, size - 1);
  const std::string_view divider = input.substr(1, dividerLength);
  const std::string_view text = input.substr(1 + dividerLength);

  TRangedValues values(123, -7);
  values.FromString(text, divider, 5, 6);
  CheckWellFormed(values);

  // The whole axis written out and read back gives the same breakpoints; the
  // first sentinel's pair comes back as the default, and the last sentinel's
  // pair is never written.
  const auto& items = values.Items();
  TRangedValues copy;
  copy.FromString(values.ToString(TRangedValues::AxisStart, TRangedValues::AxisEnd, "|", true), "|",
                  items.front().Value, items.front().AltValue);
  Check(copy.Items().size() == items.size());
  for (size_t k = 0; k + 1 < items.size(); ++k) Check(copy.Items()[k] == items[k]);

  // Reads across the pieces either answer or raise an overflow.
  for (const auto mode : {corvanta::gm_Max, corvanta::gm_Min, corvanta::gm_Avg, corvanta::gm_Sum}) {
    try {
      values.GetValue_SE(mode, -1000000, 1000000);
      values.GetValue_SE(mode, items[items.size() / 2].Start, TRangedValues::AxisEnd);
    } catch (const corvanta::EOverflow&) {
    }
  }
  return 0;
}
