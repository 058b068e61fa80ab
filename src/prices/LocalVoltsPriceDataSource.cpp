#include "prices/LocalVoltsPriceDataSource.h"

#include "common/FormatSettings.h"
#include "common/ServiceHosts.h"
#include "prices/ServiceAnswer.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TLocalVoltsPriceDataSource)

void TLocalVoltsPriceDataSource::DescribeClass(TClassDescription<TLocalVoltsPriceDataSource>& c) {
  c.TypeStr("LocalVolts");
  c.Property("APIKey", &T::APIKey, &T::SetAPIKey).Required().Credential();
  c.Property("PartnerID", &T::PartnerID, &T::SetPartnerID).Required();
}

TLocalVoltsPriceDataSource::~TLocalVoltsPriceDataSource() { StopPolling(); }

std::string TLocalVoltsPriceDataSource::URL() const {
  return ServiceBaseURL(TService::LocalVolts) + IntervalsPath;
}

void TLocalVoltsPriceDataSource::AddHeaders(THeaderList& headers) const {
  headers.AddHeader("Authorization", "apikey " + FAPIKey);
  headers.AddHeader("partner", FPartnerID);
}

bool TLocalVoltsPriceDataSource::Validate(const TField*& errorField,
                                          std::string& errorMessage) const {
  return TInherited::Validate(errorField, errorMessage) &&
         ValidateHeaderSetting("APIKey", FAPIKey, errorField, errorMessage) &&
         ValidateHeaderSetting("PartnerID", FPartnerID, errorField, errorMessage);
}

void TLocalVoltsPriceDataSource::ProcessResponse(const std::string& data) {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  const nlohmann::json answer = ParseServiceAnswer(data);
  // Text that is not JSON at all still empties the list; JSON of another
  // shape leaves everything as it was.
  if (!answer.is_discarded()) RequireArray(answer, SourceName());
  SellPrices().Clear();
  RequireArray(answer, SourceName());

  for (size_t index = 0; index < answer.size(); ++index) {
    const nlohmann::json& element = answer[index];
    RequireObject(element, index, SourceName());
    const auto member = [&](const char* name) {
      return MemberText(element, name, index, SourceName());
    };
    const int32_t minutes =
        TryStrToInt(OptionalMemberText(element, "intervalDuration").value_or(""))
            .value_or(DefaultInterval);
    const TDateTime endUTC = ISO8601ToUTCOrZero(member("intervalEnd"));
    const TDateTime startUTC =
        MillisecondsToDateTime(DateTimeToMilliseconds(endUTC) - int64_t{minutes} * 60'000);
    // Already what the user earns, so no change of sign; "N/A" reads as 0.
    const float price = PriceFromText(member("earningsAllVarRate"));
    SellPrices().AddPrice(UTCToLocal(startUTC), UTCToLocal(endUTC), price);
    if (index == 0) SetCurrentInterval(price, member("quality") != "Exp", endUTC);
  }
}

}  // namespace corvanta
