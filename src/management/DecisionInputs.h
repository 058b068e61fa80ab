// Everything a decision pass of the rules read from the other components,
// taken once at the start of the pass: the inverter's reading, the price
// source's intervals and current price, and each step the estimators were
// asked for. Kept with the decision, it lets the same pass be made again
// later on exactly the same numbers (DecisionRig.h), and a replay reuse the
// forecasts as they were at the time.
//
//   const std::string json = DecisionInputsToJson(*manager.LastDecisionInputs());
//   const TDecisionInputs inputs = DecisionInputsFromJson(json);   // equal to the first
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "common/Exceptions.h"
#include "estimation/EnergyLevelEstimator.h"

namespace corvanta {

// One interval of the price list (start local, as the price sources keep it).
struct TRecordedPrice {
  TDateTime Start = 0;
  int32_t Duration = 0;  // seconds
  float Price = 0;       // cents per kWh
  bool operator==(const TRecordedPrice&) const = default;
};

struct TDecisionInputs {
  TDateTime DecidedAt = 0;  // local
  TDateTime DecidedAtUTC = 0;
  // The inverter's reading.
  float StateOfCharge = 0;    // %
  float CurrentCapacity = 0;  // kWh
  float FullCapacity = 0;     // kWh
  float MaxExportPower = 0;   // kW
  // The price source.
  std::vector<TRecordedPrice> Prices{};
  float CurrentSellPrice = 0;
  bool CurrentSellPriceIsEstimate = false;
  TDateTime IntervalStartUTC = 0;
  TDateTime IntervalEndUTC = 0;
  // The steps of the energy-level walks, in the order they were asked for.
  std::vector<TEstimateStep> Estimates{};
  // An override from outside in force at the pass: its mode's name
  // (TModeOverride), who set it and how long it still had to run.
  std::string Override{};
  std::string OverrideFrom{};
  int64_t OverrideLeftMs = 0;
  // The Data/ files of the answers the price list and the solar forecast
  // came from ("Data/Amber-20261218-101500.txt.gz"); empty when unknown.
  std::string PriceAnswer{};
  std::vector<std::string> ForecastAnswers{};

  bool operator==(const TDecisionInputs&) const = default;
};

// Raised when stored inputs cannot be read back.
CORVANTA_DECLARE_EXCEPTION(EDecisionInputs, Exception);

// JSON text whose numbers read back bit for bit.
std::string DecisionInputsToJson(const TDecisionInputs& inputs);
// EDecisionInputs when `json` is not what DecisionInputsToJson writes (an
// empty text: inputs the history could not read back).
TDecisionInputs DecisionInputsFromJson(const std::string& json);

}  // namespace corvanta
