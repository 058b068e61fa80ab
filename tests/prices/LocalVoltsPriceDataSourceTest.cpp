/*
 * Tests the LocalVolts source from the request it sends to the prices it keeps. Tests that call
 * Tick cover the whole path: request, archived answer, parsed intervals, and an update queued for
 * the main thread. Tests that hand text to ProcessResponse cover the parse alone, where an
 * unusable answer surfaces as an exception. The first element sets the current price and whether
 * it is final; later elements only add intervals. The clock is frozen before a Tick, as it decides
 * the archive's file name and which interval is current.
 */
#include "prices/LocalVoltsPriceDataSource.h"

#include <gtest/gtest.h>

#include "PriceSourceTestFixture.h"
#include "prices/ServiceAnswer.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/TimeSources.h"
#include "web/ResponseArchive.h"

namespace corvanta {
namespace {

using test::ReadWholeFile;
using test::TLogCapture;

const std::string IntervalsPath = "/v1/customer/interval";
const std::string Settings = "APIKey=lv-key\nPartnerID=4321\n";
// Lies inside the interval that ends at 04:05 UTC, which is the first element in most of the
// answers here. In the fixture's Brisbane zone it is 14:02.
const TDateTime TwoMinutesPast4UTC = EncodeDateTime(2024, 1, 31, 4, 2, 0);

// One element as LocalVolts sends it: the rate as a JSON string.
std::string Interval(const std::string& end, const std::string& rate,
                     const std::string& quality = "Exp",
                     const std::string& duration = R"("intervalDuration":5,)") {
  // The duration is passed as a whole member with its trailing comma, so an empty string leaves
  // the member out altogether. The rate is put in quotes, so tests needing a number or null write
  // their own JSON. The fixed cost rate of 21.3 would show up if the parser read the wrong rate.
  return R"({"NMI":"3120000000",)" + duration + R"("intervalEnd":")" + end +
         R"(","earningsAllVarRate":")" + rate + R"(","costsAllVarRate":"21.3","quality":")" +
         quality + R"("})";
}

// Pastes the elements in unchecked, which lets a test place something that is not an object among
// them.
std::string Array(const std::vector<std::string>& elements) {
  std::string text = "[";
  for (size_t i = 0; i < elements.size(); ++i) text += (i ? "," : "") + elements[i];
  return text + "]";
}

class LocalVoltsPriceDataSourceTest : public test::PriceSourceTest {
 protected:
  // Loaded while the fixture object is constructed: after the base's server, environment variables
  // and time zone are in place, but before SetUp sets the program folder. Loading therefore must
  // not need the Data folder.
  std::unique_ptr<TLocalVoltsPriceDataSource> Source = Load<TLocalVoltsPriceDataSource>(Settings);
};

TEST_F(LocalVoltsPriceDataSourceTest, SendsTheExactRequestWithKeyThenPartner) {
  // An empty array is enough, as only the request matters here.
  Server.Script(IntervalsPath, {{.Status = 200, .Body = "[]"}});
  SetNow(TwoMinutesPast4UTC);
  Tick(*Source);

  const auto requests = Server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method + " " + requests[0].Target + " " + requests[0].Version,
            "GET /v1/customer/interval?NMI=* HTTP/1.1");
  // The whole list is compared, so an extra, missing or reordered header fails too. The port
  // belongs to the running server and has to be asked for.
  const std::vector<THeader> expected = {{"Host", "127.0.0.1:" + std::to_string(Server.Port())},
                                         {"User-Agent", "Mozilla/4.0"},
                                         {"Accept", "*/*"},
                                         {"Authorization", "apikey lv-key"},
                                         {"partner", "4321"}};
  EXPECT_EQ(requests[0].Headers.Items(), expected);
}

TEST_F(LocalVoltsPriceDataSourceTest, ArchivesAndReadsTheEarningsRateInLocalTime) {
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  // The current interval first; times with and without milliseconds.
  const std::string answer = Array({Interval("2024-01-31T04:05:00.000Z", "7.5"),
                                    Interval("2024-01-31T04:10:00Z", "0", "Fcst"),
                                    Interval("2024-01-31T14:40:00.1234567+10:00", "-3.25", "Fcst",
                                             R"("intervalDuration":"30",)")});
  Server.Script(IntervalsPath, {{.Status = 200, .Body = answer}});
  SetNow(TwoMinutesPast4UTC);
  Tick(*Source);

  // The archive must hold the answer exactly as received, once unpacked, and not a rewritten form
  // of it.
  EXPECT_EQ(test::Zcat(ArchiveFileName("LocalVolts", Now())), answer);
  const TTimeBasedPrices prices = Source->CopySellPrices();
  ASSERT_EQ(prices.Count(), 3u);
  // Starts are the end less the duration, in Brisbane time: 04:05 UTC less 5 minutes is 04:00 UTC,
  // or 14:00. The third end, 14:40:00.1234567 at +10:00, less 30 minutes gives 14:10:00.123, the
  // digits beyond milliseconds being dropped; its duration of "30" in quotes counts as a number.
  const struct {
    TDateTime Start;
    int32_t Duration;
    float Price;
  } expected[] = {{EncodeDateTime(2024, 1, 31, 14, 0), 300, 7.5f},
                  {EncodeDateTime(2024, 1, 31, 14, 5), 300, 0},
                  {EncodeDateTime(2024, 1, 31, 14, 10, 0, 123), 1800, -3.25f}};
  for (size_t i = 0; i < prices.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DateTimeToMilliseconds(prices[i].StartTime),
              DateTimeToMilliseconds(expected[i].Start));
    EXPECT_EQ(prices[i].Duration, expected[i].Duration);
    EXPECT_FLOAT_EQ(prices[i].Price, expected[i].Price);
  }
  EXPECT_FLOAT_EQ(Source->CurrentSellPrice(), 7.5f);
  EXPECT_FALSE(Source->CurrentSellPriceIsEstimate());
  // Unlike the stored start times, which are local, this end stays in UTC.
  EXPECT_EQ(DateTimeToMilliseconds(Source->CurrentPricingValidTo()),
            DateTimeToMilliseconds(EncodeDateTime(2024, 1, 31, 4, 5)));
  // Tick runs on a thread of its own, so the handler is only queued. The count of updates stays 0
  // until the queue is processed here.
  EXPECT_EQ(PendingMainThreadWork(), 1u);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 1);
}

TEST_F(LocalVoltsPriceDataSourceTest, OnlyTheFirstElementWithQualityExpIsAFinalCurrentPrice) {
  // Quality is matched with its exact case. An estimate still supplies the current price; what it
  // lacks is a time up to which that price is valid.
  const struct {
    const char* Name;
    std::string Body;
    float Price;
    bool Estimate;
  } cases[] = {
      {"Exp is final", Array({Interval("2024-01-31T04:05:00Z", "7.5")}), 7.5f, false},
      {"another case is an estimate", Array({Interval("2024-01-31T04:05:00Z", "7.5", "exp")}), 7.5f,
       true},
      {"a forecast is an estimate", Array({Interval("2024-01-31T04:05:00Z", "6", "Fcst")}), 6,
       true},
      {"later elements never set it",
       Array({Interval("2024-01-31T04:05:00Z", "6", "Fcst"),
              Interval("2024-01-31T04:10:00Z", "9", "Exp")}),
       6, true},
      {"a rate as a number",
       R"([{"intervalEnd":"2024-01-31T04:05:00Z",)"
       R"("earningsAllVarRate":12.34,"quality":"Exp"}])",
       12.34f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new source for each case, so that no price or interval carries over from the one before.
    auto source = Load<TLocalVoltsPriceDataSource>(Settings);
    source->ProcessResponse(c.Body);
    EXPECT_FLOAT_EQ(source->CurrentSellPrice(), c.Price);
    EXPECT_EQ(source->CurrentSellPriceIsEstimate(), c.Estimate);
    // The valid-to time is non-zero exactly when the price is final.
    EXPECT_EQ(source->CurrentPricingValidTo() != 0, !c.Estimate);
  }
}

TEST_F(LocalVoltsPriceDataSourceTest, ADurationThatIsNoWholeNumberGivesFiveMinutes) {
  // None of these raises: a missing, null or unreadable duration costs the answer nothing but its
  // true length. In the test above, "30" in quotes is accepted, so it is the fraction in "30.5"
  // that is refused, not the quotes.
  for (const std::string duration :
       {"", R"("intervalDuration":"abc",)", R"("intervalDuration":null,)",
        // Not written as a whole number: the default, not half an hour.
        R"("intervalDuration":30.0,)", R"("intervalDuration":"30.5",)"}) {
    SCOPED_TRACE(duration);
    auto source = Load<TLocalVoltsPriceDataSource>(Settings);
    source->ProcessResponse(Array({Interval("2024-01-31T04:05:00Z", "1", "Exp", duration)}));
    ASSERT_EQ(source->CopySellPrices().Count(), 1u);
    EXPECT_EQ(source->CopySellPrices()[0].Duration, 300);
  }
}

TEST_F(LocalVoltsPriceDataSourceTest, BadAnswersEndTheParseAsFarAsTheyGot) {
  // IntervalsAfter tells how far the parse came: 2 means the earlier intervals were left alone, 0
  // that they are gone, 1 that the first new element was stored before the failure. A first
  // element without quality leaves 1 interval but the old price of 3, so its interval is stored
  // before the current price is set.
  const struct {
    const char* Name;
    std::string Body;
    bool Raises;
    size_t IntervalsAfter;
    float CurrentPriceAfter;
  } cases[] = {
      {"not JSON", "Service Unavailable", true, 0, 3},
      {"an object, not an array", R"({"error":"bad partner"})", true, 2, 3},
      {"an element that is no object", Array({Interval("2024-01-31T04:05:00Z", "1"), "[]"}), true,
       1, 1},
      {"an element without intervalEnd",
       Array({Interval("2024-01-31T04:05:00Z", "1"), R"({"earningsAllVarRate":"2"})"}), true, 1, 1},
      {"a first element without quality",
       R"([{"intervalEnd":"2024-01-31T04:05:00Z","earningsAllVarRate":"2"}])", true, 1, 3},
      {"times going backwards",
       Array({Interval("2024-01-31T04:10:00Z", "1"), Interval("2024-01-31T04:05:00Z", "2")}), true,
       1, 1},
      {"an empty array", "[]", false, 0, 3},
      // The current interval's rate that is no price refuses the whole
      // answer before anything changes...
      {"N/A for the first rate",
       Array({Interval("2024-01-31T04:05:00Z", "N/A"), Interval("2024-01-31T04:10:00Z", "1")}),
       true, 2, 3},
      // ...a later one costs only its own interval.
      {"N/A for a later rate",
       Array({Interval("2024-01-31T04:05:00Z", "1"), Interval("2024-01-31T04:10:00Z", "N/A")}),
       false, 1, 1},
      {"a later rate of 1e30",
       Array({Interval("2024-01-31T04:05:00Z", "1"), Interval("2024-01-31T04:10:00Z", "1e30"),
              Interval("2024-01-31T04:15:00Z", "2")}),
       false, 2, 1},
      {"a rate of 1e30", Array({Interval("2024-01-31T04:05:00Z", "1e30")}), true, 2, 3},
      {"a rate of -1000.01", Array({Interval("2024-01-31T04:05:00Z", "-1000.01")}), true, 2, 3},
      {"a null rate",
       R"([{"intervalEnd":"2024-01-31T04:05:00Z","earningsAllVarRate":null,"quality":"Exp"}])",
       true, 2, 3},
      {"\"abc\" for a rate", Array({Interval("2024-01-31T04:05:00Z", "abc")}), true, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = Load<TLocalVoltsPriceDataSource>(Settings);
    // Gives the source something to lose: two intervals and a current price of 3. The bad answers
    // carry other prices, so what survives can be told from what was replaced.
    source->ProcessResponse(Array({Interval("2024-01-31T04:05:00Z", "3", "Fcst"),
                                   Interval("2024-01-31T04:10:00Z", "4", "Fcst")}));
    if (c.Raises) {
      EXPECT_THROW(source->ProcessResponse(c.Body), Exception);
    } else {
      EXPECT_NO_THROW(source->ProcessResponse(c.Body));
    }
    // Also after an exception: a lock left held would block the source's other threads.
    EXPECT_TRUE(LockIsFree(*source));
    EXPECT_EQ(source->CopySellPrices().Count(), c.IntervalsAfter);
    EXPECT_FLOAT_EQ(source->CurrentSellPrice(), c.CurrentPriceAfter);
  }
}

TEST_F(LocalVoltsPriceDataSourceTest, ABadAnswerIsKeptAndTheNextSecondPollsAgain) {
  TLogCapture log;
  const std::string body = R"([{"intervalEnd":"2024-01-31T04:05:00Z"}])";
  Server.Script(IntervalsPath, {{.Status = 200, .Body = body}});
  SetNow(TwoMinutesPast4UTC);
  // Tick carries the exception from its own thread over to this one. ADD_FAILURE is used because
  // it lets the checks after the block run, where FAIL would return from the test.
  try {
    Tick(*Source);
    ADD_FAILURE() << "the missing rate must end the parse";
  } catch (const EInvalidServiceAnswer& e) {
    EXPECT_STREQ(e.what(), "LocalVolts answer element 0 has no \"earningsAllVarRate\"");
  }
  // The answer is on disk although its parse failed, so it was archived before it was read and can
  // be examined afterwards.
  EXPECT_EQ(test::Zcat(ArchiveFileName("LocalVolts", Now())), body);
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(Server.Requests().size(), 2u);
  EXPECT_TRUE(log.LinesContaining("lv-key").empty());
}

// A rate that is no price: the answer is archived, refused whole with one
// log line, and neither read as 0 nor acted on; polling goes on.
TEST_F(LocalVoltsPriceDataSourceTest, AnAnswerWithARateThatIsNoPriceIsRefusedAndNotActedOn) {
  TLogCapture log;
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  const std::string body =
      Array({Interval("2024-01-31T04:05:00Z", "1e30"), Interval("2024-01-31T04:10:00Z", "4")});
  Server.Script(IntervalsPath, {{.Status = 200, .Body = body}});
  SetNow(TwoMinutesPast4UTC);
  // Not wrapped in a try: ProcessResponse raises for a first rate of 1e30, but a tick must turn
  // that into a log line. A missing member, as in the test above, does leave the tick as an
  // exception.
  Tick(*Source);
  Advance(1000);
  Tick(*Source);

  EXPECT_EQ(Server.Requests().size(), 2u) << "it keeps asking";
  // The clock has moved on one second since the first tick, and the archive is named by the time
  // of its own tick.
  EXPECT_EQ(test::Zcat(ArchiveFileName("LocalVolts", Now() - OneSecond)), body);
  // The usable second element is not kept either: an unusable first rate costs the whole answer.
  // With nothing stored before, the list, price and valid-to time all stay at zero.
  EXPECT_EQ(Source->CopySellPrices().Count(), 0u);
  EXPECT_FLOAT_EQ(Source->CurrentSellPrice(), 0);
  EXPECT_EQ(Source->CurrentPricingValidTo(), 0);
  // An empty queue shows that the update was never asked for, not merely that it has yet to run.
  EXPECT_EQ(PendingMainThreadWork(), 0u);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(log.LinesContaining("LocalVolts answer element 0 has earningsAllVarRate \"1e30\", "
                                "which is not a usable price; the answer is refused")
                .size(),
            1u);
}

// An interval whose rate is not a number today must not silence the feed:
// the answer is used without it, and one log line says how many were left
// out.
TEST_F(LocalVoltsPriceDataSourceTest, LaterRatesThatAreNoPriceAreLeftOutAndCounted) {
  TLogCapture log;
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  const std::string body =
      Array({Interval("2024-01-31T04:05:00Z", "10.32530269"), Interval("2024-01-31T04:10:00Z", ""),
             Interval("2024-01-31T04:15:00Z", "12.5", "Fcst"),
             Interval("2024-01-31T04:20:00Z", "N/A", "Fcst")});
  Server.Script(IntervalsPath, {{.Status = 200, .Body = body}});
  SetNow(TwoMinutesPast4UTC);
  Tick(*Source);

  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 1) << "the current price is final and decided on";
  EXPECT_FLOAT_EQ(Source->CurrentSellPrice(), 10.32530269f);
  const TTimeBasedPrices prices = Source->CopySellPrices();
  // Of the four elements those ending at 04:10 and 04:20 are left out. The one ending at 04:15
  // therefore sits at index 1 with a gap before it, and the gap is not treated as an error.
  ASSERT_EQ(prices.Count(), 2u);
  EXPECT_FLOAT_EQ(prices[1].Price, 12.5f);
  EXPECT_EQ(log.LinesContaining("LocalVolts answer: 2 later intervals were left out, as their "
                                "earnings rate is not a usable price")
                .size(),
            1u);
}

TEST(LocalVoltsServiceHostTest, TheBuildNamesTheRealHost) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare their addresses.
  EXPECT_STREQ(TLocalVoltsPriceDataSource::ServiceHost.BuildDefault, "https://api.localvolts.com");
  // The fixture sets this same variable to point the source at its local server, so a change of
  // name here without one there would leave that redirect without effect.
  EXPECT_STREQ(TLocalVoltsPriceDataSource::ServiceHost.EnvironmentVariable,
               "CORVANTA_LOCALVOLTS_URL");
}

}  // namespace
}  // namespace corvanta
