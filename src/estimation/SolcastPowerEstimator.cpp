/*
 * Turns a rooftop site's JSON forecast into a step profile of watts, and adds up to two such sites
 * into one estimate. For each site, URL and AddHeaders shape the request, and ProcessResponse
 * refills the profile from the answer under the lock that readers take. The outer component keeps
 * no settings or forecast itself: its setters write to the two arrays and its estimate comes from
 * the aggregator that owns them. Settings have to be in place before initialisation, which
 * validates them to decide whether an array polls.
 */
#include "estimation/SolcastPowerEstimator.h"

#include <nlohmann/json.hpp>

#include "common/Exceptions.h"
#include "common/FormatSettings.h"
#include "common/StrUtils.h"
#include "runtime/Logging.h"

namespace corvanta {

const TServiceHost TSolcastBasePowerEstimator::ServiceHost{"CORVANTA_SOLCAST_URL",
                                                           CORVANTA_SOLCAST_URL};

namespace {

using nlohmann::json;

const json& Member(const json& period, const char* name) {
  const auto found = period.find(name);
  // Only an absent member fails; one present as null passes, and EstimateOf then counts it as 0.
  if (found == period.end()) {
    throw EConvertError(std::string("A Solcast forecast period has no \"") + name + "\"");
  }
  return *found;
}

// The service writes numbers, but a number sent as text is read too;
// anything that does not convert counts as 0.
double EstimateOf(const json& period, const char* name) {
  const json& value = Member(period, name);
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    // Invariant format, so that the text reads the same whatever the machine's regional settings.
    return TryStrToFloat(value.get_ref<const std::string&>(), TFormatSettings::Invariant())
        .value_or(0);
  }
  return 0;
}

// The local end of a period; the zero date-time when period_end does not parse.
TDateTime PeriodEndOf(const json& period) {
  const json& value = Member(period, "period_end");
  std::optional<TDateTime> utc;
  if (value.is_string()) utc = TryISO8601ToUTC(value.get_ref<const std::string&>());
  // An unreadable period_end does not reject the answer: its half hour is written around the zero
  // date and the other periods still apply.
  return UTCToLocal(utc.value_or(0));
}

}  // namespace

// ---------------------------------------------------------------- one array

CORVANTA_DEFINE_CLASS(TSolcastBasePowerEstimator)

void TSolcastBasePowerEstimator::DescribeClass(TClassDescription<TSolcastBasePowerEstimator>& c) {
  c.Property("APIKey", &T::APIKey, &T::SetAPIKey)
      .Help("the service's API key; give - to read it from standard input")
      .Required()
      .Credential()
      .Check(HeaderSettingCheck("APIKey"));
  // Required here even for the optional second array: leaving these empty makes the array's own
  // validation fail, and that is what keeps it from polling.
  c.Property("ResourceID", &T::ResourceID, &T::SetResourceID).Help("the rooftop site").Required();
  c.Property("ArrayName", &T::ArrayName, &T::SetArrayName).Help("its name").Required();
  c.Property("Percentile", &T::Percentile, &T::SetPercentile)
      .Default(DefaultPercentile)
      // The forecast's own percentiles span 10 to 90; beyond them nothing is blended.
      .Range(10, 90)
      .Help("forecast percentile; between 10, 50 and 90 the forecasts are blended");
}

// Polling has to end while this class is still whole, since its work relies on the overrides and
// strings defined here, which are gone once the base destructor runs.
TSolcastBasePowerEstimator::~TSolcastBasePowerEstimator() { StopPolling(); }

std::string TSolcastBasePowerEstimator::SourceName() const { return "Solcast-" + FArrayName; }

void TSolcastBasePowerEstimator::InternalInitialise() {
  // A validation problem is not raised as an error here; the array just stays idle, its profile
  // remains at 0 W and it adds nothing to the sum.
  if (!ValidationProblem()) {
    THTTPSourcePowerEstimator::InternalInitialise();
  } else {
    KeepTimerStopped();
  }
}

std::string TSolcastBasePowerEstimator::URL() const {
  return ServiceBaseURL(ServiceHost) + "/rooftop_sites/" + PercentEncodePathSegment(FResourceID) +
         "/forecasts?format=json";
}

void TSolcastBasePowerEstimator::AddHeaders() {
  HTTPClient().CustomHeaders().AddHeader("Authorization", "Bearer " + FAPIKey);
}

void TSolcastBasePowerEstimator::ProcessResponse() {
  // Held for the whole parse, because ParseForecast clears the profile before refilling it. A
  // concurrent GetEstimatedEnergy waits instead of averaging a half-filled forecast.
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  ParseForecast(CurrentData(), FPercentile, EstimatedPowerLevels());
}

float TSolcastBasePowerEstimator::BlendedEstimate(int32_t percentile, double estimate10,
                                                  double estimate50, double estimate90) {
  // Tested first, since the comparisons below would otherwise take a negative percentile as the
  // 10th and one above 100 as the 90th.
  if (percentile < 0 || percentile > 100) return static_cast<float>(estimate50);
  if (percentile <= 10) return static_cast<float>(estimate10);
  if (percentile < 50) {
    // The weights always sum to 40, the distance from 10 to 50. Percentile 20 with estimates of 1
    // and 2 kW gives (30 x 1 + 10 x 2) / 40 = 1.25 kW.
    return static_cast<float>(((50 - percentile) * estimate10 + (percentile - 10) * estimate50) /
                              40);
  }
  if (percentile == 50) return static_cast<float>(estimate50);
  if (percentile < 90) {
    // The same blend on the upper side: percentile 80 between 2 and 3 kW gives (10 x 2 + 30 x 3) /
    // 40 = 2.75 kW.
    return static_cast<float>(((90 - percentile) * estimate50 + (percentile - 50) * estimate90) /
                              40);
  }
  return static_cast<float>(estimate90);
}

void TSolcastBasePowerEstimator::ParseForecast(std::string_view text, int32_t percentile,
                                               TRangedValues& levels) {
  // With exceptions turned off, malformed text yields a discarded value, which the object test
  // below rejects. Both shape checks come before the reset, so a bad answer leaves the previous
  // forecast in place.
  const json answer = json::parse(text, nullptr, false);
  if (!answer.is_object()) throw EConvertError("The Solcast answer is not a JSON object");
  const auto forecasts = answer.find("forecasts");
  if (forecasts == answer.end() || !forecasts->is_array()) {
    throw EConvertError("The Solcast answer has no \"forecasts\" array");
  }
  // Whatever the forecast does not cover is 0 W.
  levels.Reset(0, 0);
  // Periods may come in any order; where two overlap, the later entry in the array wins. An empty
  // array leaves 0 W everywhere.
  for (const json& period : *forecasts) {
    if (!period.is_object()) throw EConvertError("A Solcast forecast period is not an object");
    const TDateTime periodEnd = PeriodEndOf(period);
    // The plain pv_estimate serves as the 50th percentile.
    const float estimate =
        BlendedEstimate(percentile, EstimateOf(period, "pv_estimate10"),
                        EstimateOf(period, "pv_estimate"), EstimateOf(period, "pv_estimate90"));
    // The period length is subtracted as a fraction of a day, so an end of 12:30 gives a start of
    // 12:00.
    const TDateTime periodStart = periodEnd - PeriodSeconds / SecsPerDay;
    // An estimate of 1.5 kW is stored as 1500 W for 1800 seconds. Cleaning up merges equal
    // neighbours, so a night of zeros does not pile up breakpoints.
    levels.SetValue_SL(sm_Change, DateTimeToUnixTime(periodStart), PeriodSeconds,
                       KilowattsToWatts(estimate), 0, true);
  }
}

// ---------------------------------------------------------------- the component

CORVANTA_DEFINE_CLASS(TSolcastPowerEstimator)

void TSolcastPowerEstimator::DescribeClass(TClassDescription<TSolcastPowerEstimator>& c) {
  c.TypeStr("SolcastPowerEstimator").DefaultType(true);
  c.Property("APIKey", &T::APIKey, &T::SetAPIKey)
      .Help("the service's API key; give - to read it from standard input")
      .Required()
      .Credential()
      .Check(HeaderSettingCheck("APIKey"));
  c.Property("ResourceID1", &T::ResourceID1, &T::SetResourceID1)
      .Help("first rooftop site")
      .Required();
  c.Property("ArrayName1", &T::ArrayName1, &T::SetArrayName1).Help("its name").Required();
  // Optional at this level, so the component validates with one site, while the second array's own
  // required fields decide whether it polls.
  c.Property("ResourceID2", &T::ResourceID2, &T::SetResourceID2)
      .Help("second rooftop site (optional; asked only with ArrayName2 set)");
  c.Property("ArrayName2", &T::ArrayName2, &T::SetArrayName2).Help("its name");
  c.Property("Percentile", &T::Percentile, &T::SetPercentile)
      .Default(TSolcastBasePowerEstimator::DefaultPercentile)
      // The forecast's own percentiles span 10 to 90; beyond them nothing is blended.
      .Range(10, 90)
      .Help("forecast percentile; between 10, 50 and 90 the forecasts are blended");
}

TSolcastPowerEstimator::TSolcastPowerEstimator()
    : FAggregatingPowerEstimator(std::make_unique<TAggregatingPowerEstimator>()) {
  auto array1 = std::make_unique<TSolcastBasePowerEstimator>();
  auto array2 = std::make_unique<TSolcastBasePowerEstimator>();
  // The plain pointers are taken before the moves below empty the owning ones. They stay valid
  // because the arrays themselves do not move and the aggregator lives as long as this object.
  FArray1 = array1.get();
  FArray2 = array2.get();
  FAggregatingPowerEstimator->AddPowerEstimator(std::move(array1));
  FAggregatingPowerEstimator->AddPowerEstimator(std::move(array2));
}

// Both arrays always get the same key, which is why the getter can read array 1 alone.
void TSolcastPowerEstimator::SetAPIKey(const std::string& value) {
  FArray1->SetAPIKey(value);
  FArray2->SetAPIKey(value);
}

void TSolcastPowerEstimator::SetPercentile(int32_t value) {
  FArray1->SetPercentile(value);
  FArray2->SetPercentile(value);
}

float TSolcastPowerEstimator::GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) {
  // Bypasses the profile this object inherits, which nothing here fills; each array averages its
  // own.
  return FAggregatingPowerEstimator->GetEstimatedEnergy(startDateTime, minutes);
}

}  // namespace corvanta
