/*
 * Keeps two queues of samples, states of charge and commands, and trims them to the last KeptDays
 * as new ones arrive. Live samples go on at the back; stored ones are read into a separate object
 * and joined on in front by TakeEarlier. Both queues must stay oldest first, because the trimming,
 * the binary searches and FirstTime rely on it, so times passed in must not run backwards.
 */
#include "ui/OperatingHistory.h"

#include <algorithm>
#include <limits>

#include "app/StatusAnswer.h"
#include "history/HistoryQueries.h"

namespace corvanta {

bool TOperatingHistory::AddStateOfCharge(TDateTime time, float stateOfCharge, bool always) {
  // The gap is measured from the last sample kept, including one forced by `always`: after one at
  // 0 s, a reading at 10 s is ignored and one at 20 s is kept.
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

TOperatingHistory TOperatingHistory::ReadStored(const std::string& path, TDateTime localNow) {
  THistoryReader reader(path);
  const auto toLocal = [](double utcSeconds) {
    return UTCToLocal(UnixDateDelta + utcSeconds * OneSecond);
  };
  const int64_t to = DateTimeToUnixTime(LocalToUTC(localNow));
  // KeptDays in seconds: 2 * 86,400 = 172,800.
  const int64_t from = to - static_cast<int64_t>(KeptDays * 86'400);
  TOperatingHistory stored;
  for (const TMinuteReading& row : reader.Readings(from, to)) {
    stored.FStateOfCharge.push_back(
        {toLocal(row.MinuteStart + 30.0), static_cast<float>(row.StateOfCharge)});
  }
  for (const TDecisionRecord& decision : reader.Decisions(from, to)) {
    const std::optional<TBatteryControllerMode> mode = CommandModeOf(decision.Mode);
    // A mode with no matching command adds nothing, so the command before it appears to run on.
    if (!mode) continue;
    stored.FCommands.push_back({toLocal(decision.Time),
                                TBatteryCommand::Create(*mode, static_cast<float>(decision.Rate))});
  }
  stored.DropBefore(localNow);
  return stored;
}

void TOperatingHistory::TakeEarlier(const TOperatingHistory& earlier) {
  // Later than any sample, so an empty queue here takes all of the earlier one.
  constexpr TDateTime Never = std::numeric_limits<TDateTime>::max();
  const TDateTime firstReading = FStateOfCharge.empty() ? Never : FStateOfCharge.front().Time;
  const TDateTime firstCommand = FCommands.empty() ? Never : FCommands.front().Time;
  // Finds the first earlier sample not before firstReading; one at exactly that time is left out,
  // so the join makes no duplicate.
  auto reading = std::lower_bound(
      earlier.FStateOfCharge.begin(), earlier.FStateOfCharge.end(), firstReading,
      [](const TStateOfChargeSample& sample, TDateTime time) { return sample.Time < time; });
  FStateOfCharge.insert(FStateOfCharge.begin(), earlier.FStateOfCharge.begin(), reading);
  auto command = std::lower_bound(
      earlier.FCommands.begin(), earlier.FCommands.end(), firstCommand,
      [](const TCommandSample& sample, TDateTime time) { return sample.Time < time; });
  FCommands.insert(FCommands.begin(), earlier.FCommands.begin(), command);
}

void TOperatingHistory::DropBefore(TDateTime now) {
  const TDateTime oldest = now - KeptDays;
  while (!FStateOfCharge.empty() && FStateOfCharge.front().Time < oldest) {
    FStateOfCharge.pop_front();
  }
  // The command in force at the cut-off stays, as from the cut-off, so the
  // strip does not start with a gap.
  while (FCommands.size() > 1 && FCommands[1].Time <= oldest) FCommands.pop_front();
  // With the cut-off at 10:00 and commands at 08:00, 09:30 and 11:00, the first is dropped and the
  // second now starts at 10:00.
  if (!FCommands.empty() && FCommands.front().Time < oldest) FCommands.front().Time = oldest;
}

TDateTime TOperatingHistory::FirstTime(TDateTime otherwise) const {
  if (FStateOfCharge.empty() && FCommands.empty()) return otherwise;
  if (FStateOfCharge.empty()) return FCommands.front().Time;
  if (FCommands.empty()) return FStateOfCharge.front().Time;
  return std::min(FStateOfCharge.front().Time, FCommands.front().Time);
}

}  // namespace corvanta
