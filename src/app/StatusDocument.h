// What the status socket answers: the state the program in control shows,
// as one line of JSON. It is a view of the session like the window and the
// service's output, so it sees the same events and says the same things:
//
//   {"version": "0.1.0", "dryRun": false,
//    "rows": [{"caption": "Battery Status", "text": "OK", "stale": false}, ... ten],
//    "battery": {"status": "OK", "stateOfCharge": 77.0, "capacity": 7.9,
//                "lastReading": "2024-06-03T09:51:02Z", "stale": false} | null,
//    "command": {"mode": "Force Export", "rate": 5.0, "exportReserve": 20.0 | null,
//                "since": "2024-06-03T09:51:00Z"} | null,
//    "decision": {"report": ["Last Update: ...", ...], "why": "Why: ...",
//                 "decidedAt": "...Z", "priceMode": "High Price", "sellPrice": 130.4,
//                 "priceFloor": 11.0, "highPriceThreshold": 100.0,
//                 "availableEnergy": 3.2, "commandDeadline": "...Z" | null} | null,
//    "guard": "no final price since 14:05" | null,
//    "problem": "..." | null, "decisionFailed": "..." | null,
//    "invalidConfiguration": ["...", ...] | null, "notice": "..." | null,
//    "today": "Today: exported 3.2 kWh, earned $0.84 (...)" | null,
//    "plan": {"start": "...Z", "end": "...Z",
//             "sellPrices": [{"start": "...Z", "end": "...Z", "value": 130.4}, ...],
//             "solarForecast": [...], "usageEstimate": [...],
//             "highPriceWindow": {"start": "...Z", "end": "...Z"} | null} | null}
//
// - rows: the ten status rows as the program shows them (StatusRows), empty
//   until an event fills them; a live value read before a failed reading
//   is "stale".
// - battery: the figures behind the rows, from the last row event.
// - command: the command in force (the Current Command row's) and since when
//   this program has seen it in force; a reload that carries it over keeps
//   its time.
// - decision: the manager's last report (LastDecisionDetails, a line an
//   item), its Why line and the figures it decided on; commandDeadline is
//   when the command it sent stops holding without a new decision.
// - guard: why a guard, not the rules, chose the command in force.
// - problem: the controller's Problem; decisionFailed: why the last pass
//   failed (until the next one completes); invalidConfiguration: each
//   setting that keeps everything idle, the first to mend first; notice: the
//   last notice (a reload's outcome).
// - today: what today exported and earned so far, from the history store
//   (HistoryReport.h's TodayLine); kept over a reload, as the store is.
// - plan: the plan chart's data (MakeDecisionPlan) as of the last decision.
//
// Times are UTC in ISO 8601, numbers are JSON numbers. The texts (rows,
// report, Why) are those the program shows: the service's in the invariant
// form, the desktop program's in its user's regional form; whoever needs a
// figure takes it from the numbers.
//
// Main thread only; the socket's thread gets the finished line.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/CorvantaView.h"
#include "app/StatusRows.h"
#include "management/DecisionPlan.h"

namespace corvanta {

class TStatusDocument : public ICorvantaView {
 public:
  explicit TStatusDocument(bool dryRun);

  // Called after every event that changed the document.
  void SetOnChange(std::function<void()> handler) { FOnChange = std::move(handler); }

  // The document as one line of JSON, without a line end.
  std::string Line() const;

  void ClearStatus() override;
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const TBatteryManager& manager) override;
  void ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) override;
  // The program's own view shows warnings; they are no state.
  void ShowWarning(const std::string&) override {}
  void ShowNotice(const std::string& text) override;
  void ShowControllerProblem(const std::string& problem) override;
  void ShowDecisionFailed(const std::string& reason) override;
  void ShowRecordedEnergy(const TRecordedEnergy& energy) override;

 private:
  // The figures behind the rows, from the last row event.
  struct TBatteryFigures {
    std::string Status;
    float StateOfCharge = 0;
    float Capacity = 0;
    TDateTime LastReadingUTC = 0;
  };
  struct TDecision {
    std::vector<std::string> Report;
    std::string Why;
    TDecisionSummary Summary;
    std::optional<TDateTime> CommandDeadlineUTC;
  };

  void Changed();

  const bool FDryRun;
  std::function<void()> FOnChange;
  std::array<std::string, BatteryDataRowCount> FRowTexts;
  bool FStale = false;
  std::optional<TBatteryFigures> FBattery;
  // The command in force as last seen, and since when (UTC). Kept over a
  // reload, so a command carried over keeps its time; FCommandShown says
  // whether the rows of the running components have shown it yet.
  std::optional<TBatteryCommand> FCommand;
  TDateTime FCommandSinceUTC = 0;
  bool FCommandShown = false;
  std::optional<TDecision> FDecision;
  std::string FProblem;
  std::string FDecisionFailed;
  // Each setting that keeps everything idle, as ValidationFailureText words it.
  std::vector<std::string> FInvalidConfiguration;
  std::string FNotice;
  std::string FToday;
  std::optional<TDecisionPlan> FPlan;
};

// "2024-06-03T09:51:02Z": a UTC time as the document writes it.
std::string StatusTimeText(TDateTime utc);

}  // namespace corvanta
