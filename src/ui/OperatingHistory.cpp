#include "ui/OperatingHistory.h"

#include <algorithm>

namespace corvanta {

bool TOperatingHistory::AddStateOfCharge(TDateTime time, float stateOfCharge, bool always) {
  if (!always && !FStateOfCharge.empty() &&
      time - FStateOfCharge.back().Time < StateOfChargeSpacing) {
    return false;
  }
  FStateOfCharge.push_back({time, stateOfCharge});
  DropBefore(time);
  return true;
}

void TOperatingHistory::AddCommand(TDateTime time, const TBatteryCommand& command) {
  FCommands.push_back({time, command});
  DropBefore(time);
}

void TOperatingHistory::DropBefore(TDateTime now) {
  const TDateTime oldest = now - KeptDays;
  while (!FStateOfCharge.empty() && FStateOfCharge.front().Time < oldest) {
    FStateOfCharge.pop_front();
  }
  // The command in force at the cut-off stays, as from the cut-off, so the
  // strip does not start with a gap.
  while (FCommands.size() > 1 && FCommands[1].Time <= oldest) FCommands.pop_front();
  if (!FCommands.empty() && FCommands.front().Time < oldest) FCommands.front().Time = oldest;
}

TDateTime TOperatingHistory::FirstTime(TDateTime otherwise) const {
  if (FStateOfCharge.empty() && FCommands.empty()) return otherwise;
  if (FStateOfCharge.empty()) return FCommands.front().Time;
  if (FCommands.empty()) return FStateOfCharge.front().Time;
  return std::min(FStateOfCharge.front().Time, FCommands.front().Time);
}

}  // namespace corvanta
