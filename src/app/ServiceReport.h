// What the service prints on standard output, kept readable in a day's
// journal: one line for every decision (its full report goes to log.txt and
// the status socket); the battery status and command rows when
// they change; the fast-moving live values (state of charge, powers) at most
// once a minute, and once more with the first reading after the status or
// the command changed, so the journal shows what a command did; and each
// problem that stops decisions once when it starts and once when it ends.
// Problems are warnings to the journal, a new command a notice, the rest
// information.
//
//   TServiceReport report(TServiceOutput(std::cout));
//   report.ShowRows({{bdBatteryStatus, "OK"}});
//   report.StartProblem(spBatteryController, "connection refused");
//   //  -> "Problem: battery controller error: connection refused"
//   report.EndProblem(spBatteryController);
//   //  -> "Problem ended: battery controller error"
//   report.ShowDecision("Force Export 5.00 kW", "Why: 130.4 c/kWh is at or above ...");
//   //  -> "Decision: Force Export 5.00 kW — Why: 130.4 c/kWh is at or above ..."
//
// Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/ServiceOutput.h"
#include "app/StatusRows.h"
#include "common/EnumUtils.h"

namespace corvanta {

// The troubles that stop the service from deciding, and the inverter not
// holding the command (its detail is the whole sentence).
CORVANTA_ENUM(TServiceProblem, uint8_t, spBatteryController, spPrices, spDecisionPass,
              spCommandNotHeld);

class TServiceReport {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  // Live values are shown at most once in this time.
  static constexpr std::chrono::seconds LiveValuesInterval{60};

  explicit TServiceReport(TServiceOutput out, TClock clock = std::chrono::steady_clock::now);

  // New components: every row is shown afresh, and the problems of the old
  // ones end.
  void Restart();
  // Rows with their current text, as a controller event brought them.
  void ShowRows(const std::vector<std::pair<TBatteryData, std::string>>& rows);
  // A decision in one line: "Decision: Force Export 5.00 kW — Why: ...".
  void ShowDecision(const std::string& command, const std::string& why);
  // Prints the problem when it is not already in progress.
  void StartProblem(TServiceProblem problem, const std::string& detail);
  // Prints the end of the problem when it was in progress.
  void EndProblem(TServiceProblem problem);
  bool HasProblem(TServiceProblem problem) const { return FProblems[problem]; }

 private:
  // What counts as a change of the row's text: for the status, the status
  // alone, not a new error message while it stays in error.
  static std::string ChangeKey(TBatteryData row, const std::string& text);
  bool IsLiveValue(TBatteryData row) const;
  bool LiveValuesDue() const;

  TServiceOutput FOut;
  TClock FClock;
  // What each row showed last, and its change key.
  std::array<std::string, BatteryDataRowCount> FShownKeys;
  // Whether live values have been shown since the last Restart, and when.
  bool FLiveValuesShown = false;
  std::chrono::steady_clock::time_point FLiveValuesShownAt;
  // The status or command changed since the live values were last shown.
  bool FShowNextLiveValues = true;
  std::array<bool, 4> FProblems{};
};

}  // namespace corvanta
