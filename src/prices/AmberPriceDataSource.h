// The default price source: the current and forecast export prices of one
// Amber site. Only the feed-in channel is read; Amber quotes it as a cost,
// so its perKwh is negated into what the user is paid.
#pragma once

#include <string>

#include "prices/HTTPGridPriceDataSource.h"
#include "web/ServiceHosts.h"

namespace corvanta {

class TAmberPriceDataSource : public THTTPGridPriceDataSource {
 public:
  CORVANTA_CLASS(TAmberPriceDataSource, THTTPGridPriceDataSource)
  static void DescribeClass(TClassDescription<TAmberPriceDataSource>& c);

  // Where the service lives: the build's host, or CORVANTA_AMBER_URL.
  static const TServiceHost ServiceHost;
  // Stands for the site in the request path.
  static constexpr const char* csSiteID = "<SiteID>";
  // The current interval, the 500 following and the 48 before it.
  static constexpr const char* PricesPath =
      "/v1/sites/<SiteID>/prices/current?next=500&previous=48";

  TAmberPriceDataSource() = default;
  ~TAmberPriceDataSource() override;

  const std::string& APIKey() const { return FAPIKey; }
  void SetAPIKey(std::string value) { FAPIKey = std::move(value); }
  const std::string& SiteID() const { return FSiteID; }
  void SetSiteID(std::string value) { FSiteID = std::move(value); }

  std::string SourceName() const override { return "Amber"; }
  // An Australian retailer.
  std::string CurrencyCode() const override { return "AUD"; }
  // The service's host and PricesPath with the site ID, percent-encoded so
  // that it stays one path segment whatever it holds.
  std::string URL() const override;
  void ProcessResponse(const std::string& data) override;

 protected:
  // "Authorization: Bearer <APIKey>".
  void AddHeaders(THeaderList& headers) const override;

 private:
  std::string FAPIKey;
  std::string FSiteID;
};

}  // namespace corvanta
