#include "app/PriceWatch.h"

#include <algorithm>
#include <cmath>

#include "prices/PollingGridPriceDataSource.h"

namespace corvanta {

namespace {
constexpr double MinutesPerDay = 24 * 60;
constexpr double SecondsPerDay = MinutesPerDay * 60;
}  // namespace

std::optional<std::string> MissingPriceProblem(const TGridPriceDataSource& source,
                                               TDateTime runningSinceUTC, TDateTime nowUTC) {
  const auto* polling = dynamic_cast<const TPollingGridPriceDataSource*>(&source);
  if (!polling) return std::nullopt;
  // The next price is due once the current one ends and the delay for the
  // service to publish it has passed; nothing is due before the start.
  const TDateTime dueUTC = std::max(polling->CurrentPricingValidTo(), runningSinceUTC) +
                           polling->GetPriceDelay() / SecondsPerDay;
  const double minutesLate = (nowUTC - dueUTC) * MinutesPerDay;
  if (minutesLate < PriceProblemMinutes) return std::nullopt;
  return source.TypeStr() + " has given none for " +
         std::to_string(static_cast<int>(std::floor(minutesLate))) + " minutes (log.txt says why)";
}

}  // namespace corvanta
