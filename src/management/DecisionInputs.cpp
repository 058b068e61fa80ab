#include "management/DecisionInputs.h"

#include <nlohmann/json.hpp>

namespace corvanta {

namespace {

using json = nlohmann::json;

// Each number is written with all the digits its type needs, so floats and
// date-times read back exactly (nlohmann writes doubles with 17 digits).
json StepsToJson(const std::vector<TEstimateStep>& steps) {
  json list = json::array();
  for (const TEstimateStep& s : steps)
    list.push_back({s.StartMs, s.Minutes, s.Usage, s.Generation});
  return list;
}

json PricesToJson(const std::vector<TRecordedPrice>& prices) {
  json list = json::array();
  for (const TRecordedPrice& p : prices) list.push_back({p.Start, p.Duration, p.Price});
  return list;
}

}  // namespace

std::string DecisionInputsToJson(const TDecisionInputs& in) {
  const json document = {
      {"decided_at", in.DecidedAt},
      {"decided_at_utc", in.DecidedAtUTC},
      {"state_of_charge", in.StateOfCharge},
      {"current_capacity", in.CurrentCapacity},
      {"full_capacity", in.FullCapacity},
      {"max_export_power", in.MaxExportPower},
      {"prices", PricesToJson(in.Prices)},
      {"current_sell_price", in.CurrentSellPrice},
      {"current_sell_price_is_estimate", in.CurrentSellPriceIsEstimate},
      {"interval_start_utc", in.IntervalStartUTC},
      {"interval_end_utc", in.IntervalEndUTC},
      {"estimates", StepsToJson(in.Estimates)},
      {"override", in.Override},
      {"override_from", in.OverrideFrom},
      {"override_left_ms", in.OverrideLeftMs},
      {"price_answer", in.PriceAnswer},
      {"forecast_answers", in.ForecastAnswers},
  };
  return document.dump();
}

TDecisionInputs DecisionInputsFromJson(const std::string& text) {
  if (text.empty()) throw EDecisionInputs("The decision's recorded inputs are damaged");
  try {
    const json d = json::parse(text);
    TDecisionInputs in;
    in.DecidedAt = d.at("decided_at").get<double>();
    in.DecidedAtUTC = d.at("decided_at_utc").get<double>();
    in.StateOfCharge = d.at("state_of_charge").get<float>();
    in.CurrentCapacity = d.at("current_capacity").get<float>();
    in.FullCapacity = d.at("full_capacity").get<float>();
    in.MaxExportPower = d.at("max_export_power").get<float>();
    for (const json& p : d.at("prices")) {
      in.Prices.push_back({p.at(0).get<double>(), p.at(1).get<int32_t>(), p.at(2).get<float>()});
    }
    in.CurrentSellPrice = d.at("current_sell_price").get<float>();
    in.CurrentSellPriceIsEstimate = d.at("current_sell_price_is_estimate").get<bool>();
    in.IntervalStartUTC = d.at("interval_start_utc").get<double>();
    in.IntervalEndUTC = d.at("interval_end_utc").get<double>();
    for (const json& s : d.at("estimates")) {
      in.Estimates.push_back({s.at(0).get<int64_t>(), s.at(1).get<int32_t>(), s.at(2).get<float>(),
                              s.at(3).get<float>()});
    }
    in.Override = d.at("override").get<std::string>();
    in.OverrideFrom = d.at("override_from").get<std::string>();
    in.OverrideLeftMs = d.at("override_left_ms").get<int64_t>();
    in.PriceAnswer = d.at("price_answer").get<std::string>();
    in.ForecastAnswers = d.at("forecast_answers").get<std::vector<std::string>>();
    return in;
  } catch (const json::exception& e) {
    throw EDecisionInputs(std::string("The decision's recorded inputs do not read: ") + e.what());
  }
}

}  // namespace corvanta
