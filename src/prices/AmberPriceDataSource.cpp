#include "prices/AmberPriceDataSource.h"

#include "common/StrUtils.h"
#include "prices/ServiceAnswer.h"

namespace corvanta {

const TServiceHost TAmberPriceDataSource::ServiceHost{"CORVANTA_AMBER_URL", CORVANTA_AMBER_URL};

CORVANTA_DEFINE_CLASS(TAmberPriceDataSource)

void TAmberPriceDataSource::DescribeClass(TClassDescription<TAmberPriceDataSource>& c) {
  c.TypeStr("Amber").DefaultType(true);
  c.Property("APIKey", &T::APIKey, &T::SetAPIKey)
      .Help("the service's API key; give - to read it from standard input")
      .Required()
      .Credential()
      .Check(HeaderSettingCheck("APIKey"));
  c.Property("SiteID", &T::SiteID, &T::SetSiteID).Help("the Amber site").Required();
}

TAmberPriceDataSource::~TAmberPriceDataSource() { StopPolling(); }

std::string TAmberPriceDataSource::URL() const {
  std::string path = PricesPath;
  const std::string placeholder = csSiteID;
  path.replace(path.find(placeholder), placeholder.size(), PercentEncodePathSegment(FSiteID));
  return ServiceBaseURL(ServiceHost) + path;
}

void TAmberPriceDataSource::AddHeaders(THeaderList& headers) const {
  headers.AddHeader("Authorization", "Bearer " + FAPIKey);
}

void TAmberPriceDataSource::ProcessResponse(const std::string& data) {
  // Read before taking the lock: the manager's questions need not wait for it.
  const TServiceAnswer answer(
      data, {"channelType", "startTime", "endTime", "perKwh", "type", "estimate"}, SourceName());
  // Every feed-in price is checked before anything changes, so an answer
  // holding one that is not a price is refused whole.
  for (size_t index = 0; index < answer.Count(); ++index) {
    if (answer.OptionalMember(index, "channelType") == "feedIn" &&
        answer.OptionalMember(index, "perKwh")) {
      answer.SellPrice(index, "perKwh", true);
    }
  }
  const auto guard = StartNewPriceList(answer);

  for (size_t index = 0; index < answer.Count(); ++index) {
    answer.RequireObject(index);
    const auto member = [&](std::string_view name) { return answer.Member(index, name); };
    // General and controlled-load prices are what the user pays, not earns.
    if (member("channelType") != "feedIn") continue;
    const TDateTime startUTC = ISO8601ToUTCOrZero(member("startTime"));
    const TDateTime endUTC = ISO8601ToUTCOrZero(member("endTime"));
    // Amber quotes what the customer pays, so earnings are negative.
    const float price = answer.SellPrice(index, "perKwh", true);
    SellPrices().AddUTCPrice(startUTC, endUTC, price);
    if (member("type") == "CurrentInterval") {
      // Only the current interval carries "estimate".
      SetCurrentInterval(price, member("estimate") != "false", startUTC, endUTC);
    }
  }
}

}  // namespace corvanta
