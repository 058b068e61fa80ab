// What the decision rules would have done on days already recorded, side by
// side with what did happen. Each day is walked minute by minute (UTC
// minutes of the local day): the solar and load as recorded, a battery
// model (BatteryModel.h) in place of the real one, and at each moment a
// decision was recorded, the real rules (TDecisionRig) deciding again on the
// prices and forecasts that decision was made on, as they arrived, but with
// the model's state of charge. Three such runs: the rules with the current
// settings, with the settings tried, and plain self consumption throughout.
//
//   TReplayRequest request{.FirstDay = day, .LastDay = day + 6,
//                          .CurrentSettings = ManagerSettingsText(manager)};
//   const TReplayResult result = ReplayDays(reader, request);
//
// Each day starts the models at the state of charge recorded at its first
// minute, so every day compares on its own. Minutes without a reading, and
// those that follow a decision whose inputs are missing or unreadable until
// the next decision, count in no column: they are left out, never guessed,
// and named in Gaps.
//
// Any thread (one replay per thread); the battery manager classes must be
// registered.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "history/HistoryQueries.h"
#include "replay/BatteryModel.h"

namespace corvanta {

// The store holds nothing the days can be replayed with; the message says
// what is needed.
CORVANTA_DECLARE_EXCEPTION(EReplayNeeds, Exception);

constexpr double DefaultRoundTripEfficiency = 0.9;

struct TReplayFigures {
  double ExportedKWh = 0;
  // At each interval's final sell price; at a negative price a cost.
  // Energy exported while no final price is known earns nothing here.
  double EarnedCents = 0;
  double LowestStateOfCharge = 100;  // %
  int ForcedExportMinutes = 0;
};

// A decision of a replay: when, and the command's mode.
struct TReplayedDecision {
  int64_t Time = 0;  // UTC seconds
  std::string Mode{};
};

struct TReplayDay {
  TDateTime Day = 0;  // the local date
  TReplayFigures Actual{};
  TReplayFigures CurrentSettings{};
  // Only with TriedSettings in the request.
  TReplayFigures TriedSettings{};
  TReplayFigures SelfConsumption{};
  // Minutes that count in no column.
  int LeftOutMinutes = 0;
  // The decisions of the run with the current settings.
  std::vector<TReplayedDecision> CurrentDecisions{};
};

struct TReplayRequest {
  // Local dates, both included.
  TDateTime FirstDay = 0;
  TDateTime LastDay = 0;
  // The battery manager's settings text (ManagerSettingsText) for the
  // current settings, and for the settings tried (none: no such run).
  std::string CurrentSettings{};
  std::optional<std::string> TriedSettings{};
  double RoundTripEfficiency = DefaultRoundTripEfficiency;
  // Called after each day with how many are done of how many.
  std::function<void(int done, int days)> OnProgress{};
  // Set from another thread to stop after the minute being replayed.
  const std::atomic<bool>* Cancel = nullptr;
};

struct TReplayResult {
  std::vector<TReplayDay> Days{};
  // What was left out and why, one line each ("2026-12-10 14:05: ...").
  std::vector<std::string> Gaps{};
  // The limits the model used.
  TBatteryLimits Battery{};
  bool Cancelled = false;
};

// EReplayNeeds when no day of the request holds a decision recorded with
// its inputs; EDecisionRig when a settings text names no manager.
TReplayResult ReplayDays(THistoryReader& reader, const TReplayRequest& request);

}  // namespace corvanta
