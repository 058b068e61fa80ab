#include "prices/LocalVoltsPriceDataSource.h"

#include "common/FormatSettings.h"
#include "prices/ServiceAnswer.h"
#include "runtime/Logging.h"

namespace corvanta {

const TServiceHost TLocalVoltsPriceDataSource::ServiceHost{"CORVANTA_LOCALVOLTS_URL",
                                                           CORVANTA_LOCALVOLTS_URL};

CORVANTA_DEFINE_CLASS(TLocalVoltsPriceDataSource)

void TLocalVoltsPriceDataSource::DescribeClass(TClassDescription<TLocalVoltsPriceDataSource>& c) {
  c.TypeStr("LocalVolts");
  c.Property("APIKey", &T::APIKey, &T::SetAPIKey)
      .Help("the service's API key; give - to read it from standard input")
      .Required()
      .Credential()
      .Check(HeaderSettingCheck("APIKey"));
  c.Property("PartnerID", &T::PartnerID, &T::SetPartnerID)
      .Help("the LocalVolts partner")
      .Required()
      .Check(HeaderSettingCheck("PartnerID"));
}

TLocalVoltsPriceDataSource::~TLocalVoltsPriceDataSource() { StopPolling(); }

std::string TLocalVoltsPriceDataSource::URL() const {
  return ServiceBaseURL(ServiceHost) + IntervalsPath;
}

void TLocalVoltsPriceDataSource::AddHeaders(THeaderList& headers) const {
  headers.AddHeader("Authorization", "apikey " + FAPIKey);
  headers.AddHeader("partner", FPartnerID);
}

void TLocalVoltsPriceDataSource::ProcessResponse(const std::string& data) {
  // Read before taking the lock: the manager's questions need not wait for it.
  const TServiceAnswer answer(
      data, {"intervalDuration", "intervalEnd", "earningsAllVarRate", "quality"}, SourceName());
  // The current interval's price is the one decided on: an answer whose
  // first rate is not a price is refused whole, before anything changes.
  if (answer.Count() > 0 && answer.OptionalMember(0, "earningsAllVarRate")) {
    answer.SellPrice(0, "earningsAllVarRate");
  }
  const auto guard = StartNewPriceList(answer);

  // A later interval without a usable rate costs only itself.
  size_t leftOut = 0;
  for (size_t index = 0; index < answer.Count(); ++index) {
    answer.RequireObject(index);
    const auto member = [&](std::string_view name) { return answer.Member(index, name); };
    const int32_t minutes =
        TryStrToInt(answer.OptionalMember(index, "intervalDuration").value_or(""))
            .value_or(DefaultInterval);
    const TDateTime endUTC = ISO8601ToUTCOrZero(member("intervalEnd"));
    const TDateTime startUTC =
        MillisecondsToDateTime(DateTimeToMilliseconds(endUTC) - int64_t{minutes} * 60'000);
    // Already what the user earns, so no change of sign.
    float price = 0;
    try {
      price = answer.SellPrice(index, "earningsAllVarRate");
    } catch (const EUnusableServiceAnswer&) {
      ++leftOut;
      continue;
    }
    SellPrices().AddUTCPrice(startUTC, endUTC, price);
    // The first element is the current interval.
    if (index == 0) SetCurrentInterval(price, member("quality") != "Exp", startUTC, endUTC);
  }
  if (leftOut > 0) {
    LogWarning(SourceName() + " answer: " + std::to_string(leftOut) + " later interval" +
               (leftOut == 1 ? " was" : "s were") +
               " left out, as their earnings rate is not a usable price");
  }
}

}  // namespace corvanta
