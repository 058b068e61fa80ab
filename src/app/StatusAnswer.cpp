/*
 * Reads one line of status JSON into a TStatusAnswer. Small readers at the top fetch a member by
 * key and give an empty, zero or absent value when it is missing or of another type; the functions
 * below them build one part of the answer each. ParseStatusAnswer checks the line and then calls
 * them in an order that matters, because the decision takes the command and the guard from the
 * answer filled so far, and the plan takes the decision. An unknown command mode rejects the whole
 * answer.
 */
#include "app/StatusAnswer.h"

#include <nlohmann/json.hpp>

#include "common/Exceptions.h"

namespace corvanta {

namespace {

using nlohmann::json;

// The member `key` of `object` when it is a string; "" otherwise.
std::string Text(const json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// The strings of the array `key` of `object`; none when it is not one.
std::vector<std::string> Texts(const json& object, const char* key) {
  std::vector<std::string> texts;
  const auto member = object.find(key);
  if (member == object.end() || !member->is_array()) return texts;
  for (const json& item : *member) {
    // Items of another type are dropped and the rest keep their order, so positions may shift
    // against the array.
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::optional<double> OptionalNumber(const json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

double Number(const json& object, const char* key) {
  // A missing number and a real 0 look the same here; a caller that must tell them apart uses
  // OptionalNumber.
  return OptionalNumber(object, key).value_or(0);
}

bool Flag(const json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

// The member `key` of `object` when it is an object; null otherwise.
const json& Part(const json& object, const char* key) {
  // Static because a reference to it is returned. A default json is null, which callers test with
  // is_null.
  static const json none;
  const auto member = object.find(key);
  return member != object.end() && member->is_object() ? *member : none;
}

std::optional<TDateTime> UTCTime(const json& object, const char* key) {
  return TryISO8601ToUTC(Text(object, key));
}

// A local time; 0 when there is none.
TDateTime LocalTime(const json& object, const char* key) {
  const std::optional<TDateTime> utc = UTCTime(object, key);
  return utc ? UTCToLocal(*utc) : 0;
}

// Throws where other readers fall back to a default: a command shown with a wrong mode would
// mislead, so the answer is refused. The quoted text is cut to 40 characters to keep the message
// short.
TBatteryControllerMode Mode(const std::string& text) {
  if (const std::optional<TBatteryControllerMode> mode = CommandModeOf(text)) return *mode;
  throw EConvertError("not a status answer: unknown command mode \"" + text.substr(0, 40) + "\"");
}

// Compares with the display text of each enum value in turn; unknown text gives none, and the
// caller chooses the fallback.
std::optional<TPriceMode> PriceMode(const std::string& text) {
  using Modes = TEnumUtils<TPriceMode>;
  for (int64_t value = 0; value < Modes::Count(); ++value) {
    if (Modes::EnumValueToString(value) == text) return static_cast<TPriceMode>(value);
  }
  return std::nullopt;
}

std::vector<TStatusAnswerRow> Rows(const json& answer) {
  std::vector<TStatusAnswerRow> rows;
  const auto list = answer.find("rows");
  // The iterator is used without a check for the end, because ParseStatusAnswer has already made
  // sure that "rows" exists. It may still be of another type, which gives no rows.
  if (!list->is_array()) return rows;
  for (const json& row : *list) {
    if (!row.is_object()) continue;
    rows.push_back({Text(row, "caption"), Text(row, "text"), Flag(row, "stale")});
  }
  return rows;
}

std::optional<TStatusAnswerBattery> Battery(const json& part) {
  // No battery object at all gives none, which differs from a battery without a last reading.
  if (part.is_null()) return std::nullopt;
  return TStatusAnswerBattery{.Status = Text(part, "status"),
                              .StateOfCharge = Number(part, "stateOfCharge"),
                              .Capacity = Number(part, "capacity"),
                              .LastReadingUTC = UTCTime(part, "lastReading"),
                              .Stale = Flag(part, "stale")};
}

std::optional<TStatusAnswerCommand> Command(const json& part) {
  if (part.is_null()) return std::nullopt;
  TStatusAnswerCommand command;
  command.Command.Mode = Mode(Text(part, "mode"));
  command.Command.Rate = static_cast<float>(Number(part, "rate"));
  // Kept optional, since a reserve of 0 % is a limit while a missing one means there is none.
  if (const std::optional<double> reserve = OptionalNumber(part, "exportReserve")) {
    command.Command.ExportReserve = static_cast<float>(*reserve);
  }
  command.SinceUTC = UTCTime(part, "since");
  return command;
}

// Expects Command and Guard of the answer to be filled already, as it copies both into the
// summary.
std::optional<TStatusAnswerDecision> Decision(const json& part, const TStatusAnswer& answer) {
  if (part.is_null()) return std::nullopt;
  TStatusAnswerDecision decision;
  decision.Report = Texts(part, "report");
  decision.Why = Text(part, "why");
  TDecisionSummary& summary = decision.Summary;
  summary.DecidedAt = LocalTime(part, "decidedAt");
  if (answer.Command) summary.Command = answer.Command->Command;
  // An unknown or missing price mode counts as normal and does not fail the answer.
  summary.PriceMode = PriceMode(Text(part, "priceMode")).value_or(pmNormal);
  summary.CurrentSellPrice = static_cast<float>(Number(part, "sellPrice"));
  summary.PriceFloor = static_cast<float>(Number(part, "priceFloor"));
  summary.HighPriceThreshold = static_cast<float>(Number(part, "highPriceThreshold"));
  summary.AvailableEnergy = static_cast<float>(Number(part, "availableEnergy"));
  summary.Failsafe = answer.Guard;
  decision.CommandDeadlineUTC = UTCTime(part, "commandDeadline");
  return decision;
}

std::vector<TPlanStep> Steps(const json& plan, const char* key) {
  std::vector<TPlanStep> steps;
  const auto list = plan.find(key);
  if (list == plan.end() || !list->is_array()) return steps;
  for (const json& step : *list) {
    if (!step.is_object()) continue;
    // Start and end are converted to local time, as the plan's other times are; a missing one
    // becomes 0.
    steps.push_back({LocalTime(step, "start"), LocalTime(step, "end"), Number(step, "value")});
  }
  return steps;
}

// Expects the answer's Decision to be filled already, and leaves the plan's own at its defaults
// when there is none.
std::optional<TDecisionPlan> Plan(const json& part, const TStatusAnswer& answer) {
  if (part.is_null()) return std::nullopt;
  TDecisionPlan plan;
  plan.Start = LocalTime(part, "start");
  plan.End = LocalTime(part, "end");
  plan.SellPrices = Steps(part, "sellPrices");
  plan.SolarForecast = Steps(part, "solarForecast");
  plan.UsageEstimate = Steps(part, "usageEstimate");
  if (answer.Decision) plan.Decision = answer.Decision->Summary;
  if (const json& window = Part(part, "highPriceWindow"); !window.is_null()) {
    // The window has a start and an end but no value, so the step's third field is 0.
    plan.HighPriceWindow = TPlanStep{LocalTime(window, "start"), LocalTime(window, "end"), 0};
  }
  return plan;
}

}  // namespace

std::optional<TBatteryControllerMode> CommandModeOf(const std::string& text) {
  using Modes = TEnumUtils<TBatteryControllerMode>;
  for (int64_t value = 0; value < Modes::Count(); ++value) {
    if (Modes::EnumValueToString(value) == text) return static_cast<TBatteryControllerMode>(value);
  }
  return std::nullopt;
}

TStatusAnswer ParseStatusAnswer(const std::string& line) {
  // With exceptions turned off, broken JSON gives a discarded value, which fails the is_object
  // test below like any other non-object.
  const json document = json::parse(line, nullptr, false);
  if (!document.is_object() || !document.contains("rows")) {
    const std::string error = document.is_object() ? Text(document, "error") : "";
    // An object without "rows" may be an error answer, whose text is passed on; otherwise the
    // first 80 characters show what came instead.
    throw EConvertError(error.empty() ? "not a status answer: " + line.substr(0, 80)
                                      : "the program answered: " + error);
  }
  TStatusAnswer answer;
  answer.Version = Text(document, "version");
  answer.DryRun = Flag(document, "dryRun");
  answer.Rows = Rows(document);
  answer.Battery = Battery(Part(document, "battery"));
  answer.Command = Command(Part(document, "command"));
  // Must stay before Decision, which copies it as the failsafe.
  answer.Guard = Text(document, "guard");
  answer.Decision = Decision(Part(document, "decision"), answer);
  answer.Problem = Text(document, "problem");
  answer.DecisionFailed = Text(document, "decisionFailed");
  answer.InvalidConfiguration = Texts(document, "invalidConfiguration");
  answer.Notice = Text(document, "notice");
  answer.Today = Text(document, "today");
  // Must come after Decision, whose summary it copies.
  answer.Plan = Plan(Part(document, "plan"), answer);
  return answer;
}

}  // namespace corvanta
