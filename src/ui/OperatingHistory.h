// What the battery did over the last 48 hours: its state of charge and the
// commands the manager sent, as the history store kept them before the
// window started and as the window saw them since; the last 48 hours only,
// so the window's memory stays bounded however long it runs.
//
//   TOperatingHistory history;
//   history.AddStateOfCharge(LocalNow(), controller.StateOfCharge());
//   history.AddCommand(LocalNow(), command);
//   history.TakeEarlier(TOperatingHistory::ReadStored(path, LocalNow()));  // off the GUI thread
//   for (const auto& sample : history.StateOfCharge()) ...
//
// Main (GUI) thread only, but for ReadStored, which any thread may call.
#pragma once

#include <deque>
#include <string>

#include "battery/MainsBatteryController.h"
#include "common/DateUtils.h"

namespace corvanta {

class TOperatingHistory {
 public:
  // How far back the history reaches, in days.
  static constexpr double KeptDays = 2;
  // Live readings arrive every second; one every 15 s shows the first
  // minutes of a fresh window and keeps two days to 11,520 points.
  static constexpr double StateOfChargeSpacing = 15 * OneSecond;

  struct TStateOfChargeSample {
    TDateTime Time = 0;
    float StateOfCharge = 0;  // %
  };
  struct TCommandSample {
    TDateTime Time = 0;  // from then until the next command
    TBatteryCommand Command;
  };

  // A reading; ignored when it comes less than StateOfChargeSpacing after the
  // last one kept, unless `always` (a decision's own reading). True when kept.
  bool AddStateOfCharge(TDateTime time, float stateOfCharge, bool always = false);
  // A command sent at `time`.
  void AddCommand(TDateTime time, const TBatteryCommand& command);
  // The KeptDays before `localNow` as History.db at `path` holds them: each
  // minute row's state of charge (at the middle of its minute) and each
  // decision's command. ESqliteError when the file cannot be read.
  static TOperatingHistory ReadStored(const std::string& path, TDateTime localNow);
  // Puts what `earlier` holds from before the first reading (and before the
  // first command) here in front of them; the rest of it is left out.
  void TakeEarlier(const TOperatingHistory& earlier);
  // Drops every reading older than KeptDays before `now`, and every command
  // replaced before then; the one in force then is kept from then on.
  void DropBefore(TDateTime now);

  const std::deque<TStateOfChargeSample>& StateOfCharge() const { return FStateOfCharge; }
  const std::deque<TCommandSample>& Commands() const { return FCommands; }
  // The time of the oldest sample kept; `otherwise` when there is none.
  TDateTime FirstTime(TDateTime otherwise) const;

 private:
  std::deque<TStateOfChargeSample> FStateOfCharge;
  std::deque<TCommandSample> FCommands;
};

}  // namespace corvanta
