// The LocalVolts price source: the customer's interval prices, of which the
// export earnings rate is the sell price. The first interval of the answer
// is the current one.
#pragma once

#include <string>

#include "prices/HTTPGridPriceDataSource.h"
#include "web/ServiceHosts.h"

namespace corvanta {

class TLocalVoltsPriceDataSource : public THTTPGridPriceDataSource {
 public:
  CORVANTA_CLASS(TLocalVoltsPriceDataSource, THTTPGridPriceDataSource)
  static void DescribeClass(TClassDescription<TLocalVoltsPriceDataSource>& c);

  // Where the service lives: the build's host, or CORVANTA_LOCALVOLTS_URL.
  static const TServiceHost ServiceHost;
  // Minutes of an interval whose intervalDuration does not read as a number.
  static constexpr int32_t DefaultInterval = 5;
  static constexpr const char* IntervalsPath = "/v1/customer/interval?NMI=*";

  TLocalVoltsPriceDataSource() = default;
  ~TLocalVoltsPriceDataSource() override;

  const std::string& APIKey() const { return FAPIKey; }
  void SetAPIKey(std::string value) { FAPIKey = std::move(value); }
  const std::string& PartnerID() const { return FPartnerID; }
  void SetPartnerID(std::string value) { FPartnerID = std::move(value); }

  std::string SourceName() const override { return "LocalVolts"; }
  // An Australian retailer.
  std::string CurrencyCode() const override { return "AUD"; }
  // The service's host and IntervalsPath; no setting enters the URL.
  std::string URL() const override;
  void ProcessResponse(const std::string& data) override;

 protected:
  // "Authorization: apikey <APIKey>", then "partner: <PartnerID>".
  void AddHeaders(THeaderList& headers) const override;

 private:
  std::string FAPIKey;
  std::string FPartnerID;
};

}  // namespace corvanta
