// A status answer (the line StatusDocument.h describes) read back into plain
// values, for whoever shows what the program in control shows: the summary
// of `corvantad status`, the desktop window that watches a running program.
//
//   const TStatusAnswer answer = ParseStatusAnswer(line);
//   if (answer.Command) ... answer.Command->Command.Mode ...
//   if (answer.Plan) FillPlanChart(chart, *answer.Plan, answer.Plan->Start);
//
// Members the line lacks, or holds in another type, read as empty, zero or
// none, so an answer of a slightly different version still reads. Times
// keep the zone they have in the program: the plan (as TDecisionPlan is)
// and the decision's time local, the others UTC as their names say.
//
// No thread of its own; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "battery/MainsBatteryController.h"
#include "common/DateUtils.h"
#include "management/DecisionPlan.h"
#include "management/DecisionSummary.h"

namespace corvanta {

struct TStatusAnswerRow {
  std::string Caption;
  std::string Text;
  // A live value of an earlier reading: the last one failed.
  bool Stale = false;
};

struct TStatusAnswerBattery {
  std::string Status;
  double StateOfCharge = 0;  // %
  double Capacity = 0;       // kWh
  // None before the first reading.
  std::optional<TDateTime> LastReadingUTC;
  bool Stale = false;
};

struct TStatusAnswerCommand {
  TBatteryCommand Command;
  // Since when the program has seen it in force.
  std::optional<TDateTime> SinceUTC;
};

struct TStatusAnswerDecision {
  // The manager's report, a line an item.
  std::vector<std::string> Report;
  // "Why: ...".
  std::string Why;
  // What the pass found and chose: its local time, price mode and figures;
  // Command is the answer's command in force and Failsafe its guard.
  TDecisionSummary Summary;
  std::optional<TDateTime> CommandDeadlineUTC;
};

struct TStatusAnswer {
  std::string Version;
  bool DryRun = false;
  std::vector<TStatusAnswerRow> Rows;
  std::optional<TStatusAnswerBattery> Battery;
  std::optional<TStatusAnswerCommand> Command;
  std::optional<TStatusAnswerDecision> Decision;
  // Each empty when the answer has none.
  std::string Guard;
  std::string Problem;
  std::string DecisionFailed;
  std::vector<std::string> InvalidConfiguration;
  std::string Notice;
  // "Today: ..." from the history store.
  std::string Today;
  // The plan chart's data; its Decision is the answer's decision summary.
  std::optional<TDecisionPlan> Plan;
};

// The command mode whose display text ("Force Export") is `text`, as the
// status answer and the history store name it; none for another text.
std::optional<TBatteryControllerMode> CommandModeOf(const std::string& text);

// The answer in `line`. EConvertError when the line is not a status answer:
// "the program answered: <its error>" for an error line, else "not a status
// answer: " and the start of the line.
TStatusAnswer ParseStatusAnswer(const std::string& line);

}  // namespace corvanta
