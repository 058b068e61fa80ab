// "corvantad replay [--from DATE] [--to DATE] [--set SECTION.KEY=VALUE ...]
// [--csv FILE]": the recorded days again, with the decision rules on a
// battery model (DayReplay.h): per day what happened, the rules with the
// settings in Settings.ini, the rules with those settings changed by --set,
// and self consumption alone. --set takes the battery manager's settings
// (BatteryManager.NormalMinSellPrice=20) and the model's
// Replay.RoundTripEfficiency (%, 90 without). It opens History.db
// read-only, so it runs while the service writes.
//
// Exit status: 0 printed, 1 nothing to replay, 2 a wrong word or setting.
#pragma once

#include "app/CommandLine.h"

namespace corvanta {

constexpr int DefaultReplayDays = 7;

// The "replay" command of the service's command table, with its help.
TCommand ReplayCommand();

}  // namespace corvanta
