// When the service says that prices have stopped: a few minutes after the
// next final price was due, counting from the start when none came yet.
#include "app/PriceWatch.h"

#include <gtest/gtest.h>

#include "app/CorvantaConfig.h"
#include "prices/AmberPriceDataSource.h"

namespace corvanta {
namespace {

constexpr double Minute = 1.0 / (24 * 60);
constexpr double Second = Minute / 60;
// 2024-03-01 10:00 UTC.
constexpr TDateTime Start = 45352.0 + 10.0 / 24;

// An Amber source whose final price is set by the test.
class TTestPriceSource : public TAmberPriceDataSource {
 public:
  void HoldFinalPriceUntil(TDateTime endUTC) {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    SetCurrentInterval(12.5f, false, endUTC - 5 * Minute, endUTC);
  }
};

TEST(PriceWatchTest, LateByTheGraceAfterTheDuePriceIsAProblem) {
  RegisterComponentClasses();
  TTestPriceSource source;
  source.SetGetPriceDelay(20);
  struct TCase {
    const char* Name;
    TDateTime ValidTo;  // 0: no final price yet
    TDateTime Now;
    const char* Problem;  // null: none
  };
  const TCase cases[] = {
      // None yet: due 20 s after the start.
      {"just started", 0, Start + 1 * Minute, nullptr},
      {"none yet, within the grace", 0, Start + 20 * Second + 4.9 * Minute, nullptr},
      {"none yet, past the grace", 0, Start + 20 * Second + 5.1 * Minute,
       "Amber has given none for 5 minutes (log.txt says why)"},
      {"none for long", 0, Start + 20 * Second + 47.5 * Minute,
       "Amber has given none for 47 minutes (log.txt says why)"},
      // A price for an interval that ends at 10:30 holds until 10:30:20 + the grace.
      {"holding a price", Start + 30 * Minute, Start + 20 * Minute, nullptr},
      {"next one due", Start + 30 * Minute, Start + 34 * Minute, nullptr},
      {"next one late", Start + 30 * Minute, Start + 36 * Minute,
       "Amber has given none for 5 minutes (log.txt says why)"},
  };
  for (const TCase& c : cases) {
    if (c.ValidTo > 0) source.HoldFinalPriceUntil(c.ValidTo);
    const std::optional<std::string> problem = MissingPriceProblem(source, Start, c.Now);
    if (c.Problem) {
      EXPECT_EQ(problem.value_or("(none)"), c.Problem) << c.Name;
    } else {
      EXPECT_FALSE(problem) << c.Name << ": " << *problem;
    }
  }
}

TEST(PriceWatchTest, ARestartCountsFromItsOwnStart) {
  RegisterComponentClasses();
  TTestPriceSource source;
  source.HoldFinalPriceUntil(Start - 60 * Minute);
  EXPECT_TRUE(MissingPriceProblem(source, Start - 65 * Minute, Start));
  EXPECT_FALSE(MissingPriceProblem(source, Start, Start + 1 * Minute))
      << "the components were rebuilt a minute ago";
}

}  // namespace
}  // namespace corvanta
