#include "prices/AmberPriceDataSource.h"

#include <gtest/gtest.h>

#include "PriceSourceTestFixture.h"
#include "TestSupport.h"
#include "common/ProgramFolders.h"
#include "prices/ServiceAnswer.h"
#include "runtime/Logging.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/TimeSources.h"
#include "web/MyHTTPClient.h"
#include "web/ResponseArchive.h"

namespace corvanta {
namespace {

using test::AmberElement;
using test::ReadWholeFile;
using test::THttpsTestServer;
using test::TLogCapture;
using test::TScriptedAnswer;

const std::string PricesPath = "/v1/sites/S1/prices/current";
const std::string Settings = "APIKey=key-1\nSiteID=S1\n";
const TDateTime QuarterTo4UTC = EncodeDateTime(2024, 1, 31, 3, 45, 0);
const TDateTime FourUTC = EncodeDateTime(2024, 1, 31, 4, 0, 0);

// Local (Brisbane, UTC+10) wall-clock time on 31 January 2024.
TDateTime Local(int hour, int minute, int second = 0) {
  return EncodeDateTime(2024, 1, 31, hour, minute, second);
}

std::string FeedIn(const std::string& type, const std::string& start, const std::string& end,
                   const std::string& perKwh, const std::string& extra = "") {
  return AmberElement(type, "feedIn", start, end, perKwh, extra);
}

// ISO 8601 text of a UTC time, as the service writes it.
std::string ISO(TDateTime utc) {
  return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'Z'", utc, TFormatSettings::Invariant());
}

// A current feed-in interval from `startUTC` to `endUTC` at -8.25 (final
// unless `estimate`).
std::string CurrentFeedInAt(TDateTime startUTC, TDateTime endUTC, bool estimate) {
  return FeedIn("CurrentInterval", ISO(startUTC), ISO(endUTC), "-8.25",
                std::string(R"(,"estimate":)") + (estimate ? "true" : "false"));
}

// The current feed-in interval 03:30Z-04:00Z at -8.25 (final unless `estimate`).
std::string CurrentFeedIn(bool estimate) {
  return CurrentFeedInAt(EncodeDateTime(2024, 1, 31, 3, 30, 0),
                         EncodeDateTime(2024, 1, 31, 4, 0, 0), estimate);
}

std::string Array(const std::vector<std::string>& elements) {
  std::string text = "[";
  for (size_t i = 0; i < elements.size(); ++i) text += (i ? ",\r\n" : "") + elements[i];
  return text + "]\r\n";
}

// As Amber answers: the general, controlled-load and feed-in channels in
// separate runs, start times at ":01" after the previous end, "estimate"
// only on the current interval, and times with seven fractional digits and
// an offset.
std::string RealisticAnswer() {
  std::vector<std::string> elements;
  for (const char* channel : {"general", "controlledLoad"}) {
    elements.push_back(AmberElement("ActualInterval", channel, "2024-01-31T03:25:01Z",
                                    "2024-01-31T03:30:00Z", "30.1"));
    elements.push_back(AmberElement("CurrentInterval", channel, "2024-01-31T03:30:01Z",
                                    "2024-01-31T04:00:00Z", "31.5", R"(,"estimate":false)"));
    elements.push_back(AmberElement("ForecastInterval", channel, "2024-01-31T04:00:01Z",
                                    "2024-01-31T04:30:00Z", "33"));
  }
  elements.push_back(
      FeedIn("ActualInterval", "2024-01-31T03:25:01Z", "2024-01-31T03:30:00Z", "-7.5"));
  elements.push_back(CurrentFeedIn(false));
  elements.push_back(FeedIn("ForecastInterval", "2024-01-31T14:00:01.0000000+10:00",
                            "2024-01-31T14:30:00.0000000+10:00", "-12.34",
                            R"(,"range":{"min":-13,"max":-11})"));
  return Array(elements);
}

struct TExpectedInterval {
  TDateTime Start;
  int32_t Duration;
  float Price;
};

void ExpectIntervals(const TTimeBasedPrices& prices,
                     const std::vector<TExpectedInterval>& expected) {
  ASSERT_EQ(prices.Count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("interval " + std::to_string(i));
    EXPECT_EQ(DateTimeToMilliseconds(prices[i].StartTime),
              DateTimeToMilliseconds(expected[i].Start));
    EXPECT_EQ(prices[i].Duration, expected[i].Duration);
    EXPECT_FLOAT_EQ(prices[i].Price, expected[i].Price);
  }
}

class AmberPriceDataSourceTest : public test::PriceSourceTest {
 protected:
  std::unique_ptr<TAmberPriceDataSource> Source = Load<TAmberPriceDataSource>(Settings);

  size_t RequestCount() const { return Server.Requests().size(); }
};

TEST_F(AmberPriceDataSourceTest, SendsTheExactRequestWithTheBearerKey) {
  Server.Script(PricesPath, {{.Status = 200, .Body = "[]"}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);

  const auto requests = Server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method + " " + requests[0].Target + " " + requests[0].Version,
            "GET /v1/sites/S1/prices/current?next=500&previous=48 HTTP/1.1");
  const std::vector<THeader> expected = {{"Host", "127.0.0.1:" + std::to_string(Server.Port())},
                                         {"User-Agent", "Mozilla/4.0"},
                                         {"Accept", "*/*"},
                                         {"Authorization", "Bearer key-1"}};
  EXPECT_EQ(requests[0].Headers.Items(), expected);
}

TEST_F(AmberPriceDataSourceTest, TheSiteIDStaysOnePathSegmentWhateverItHolds) {
  const struct {
    std::string SiteID;
    std::string Path;
  } cases[] = {
      {"01HABCDEF-x_y.z~", "/v1/sites/01HABCDEF-x_y.z~/prices/current"},
      // Substituted once, as a plain string.
      {"<SiteID>", "/v1/sites/%3CSiteID%3E/prices/current"},
      {"..", "/v1/sites/%2E%2E/prices/current"},
      {"../../v2?all=1#", "/v1/sites/..%2F..%2Fv2%3Fall%3D1%23/prices/current"},
      {"a b\r\nX: y", "/v1/sites/a%20b%0D%0AX%3A%20y/prices/current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SiteID);
    Source->SetSiteID(c.SiteID);
    EXPECT_EQ(Source->URL(), Server.BaseURL() + c.Path + "?next=500&previous=48");
  }
}

TEST_F(AmberPriceDataSourceTest, ArchivesTheAnswerByteForByteAndReadsOnlyTheFeedInChannel) {
  TLogCapture log;
  const std::string answer = RealisticAnswer();
  Server.Script(PricesPath, {{.Status = 200, .Body = answer}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);

  EXPECT_EQ(DataFiles(), std::vector<std::string>{"Amber-20240131-034500.txt.gz"});
  EXPECT_EQ(test::Zcat(ArchiveFileName("Amber", Now())), answer);
  ExpectIntervals(Source->CopySellPrices(), {{Local(13, 25, 1), 299, 7.5f},
                                             {Local(13, 30), 1800, 8.25f},
                                             {Local(14, 0, 1), 1799, 12.34f}});
  EXPECT_FLOAT_EQ(Source->CurrentSellPrice(), 8.25f);
  EXPECT_FALSE(Source->CurrentSellPriceIsEstimate());
  EXPECT_EQ(DateTimeToMilliseconds(Source->CurrentPricingValidTo()),
            DateTimeToMilliseconds(FourUTC));
  EXPECT_EQ(log.LinesContaining("Current Sell Price: 8.25").size(), 1u);
  EXPECT_TRUE(LockIsFree(*Source));
}

// Brisbane is ten hours ahead of UTC. The poll and the update compare the
// service's UTC end with UTC now; the archive name and the manager's window
// use local now.
TEST_F(AmberPriceDataSourceTest, ThePollRunsOnUTCAndTheWindowOnLocalTime) {
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  Server.Script(PricesPath, {{.Status = 200, .Body = RealisticAnswer()}});
  SetZonedNow(QuarterTo4UTC);  // 13:45 local
  Tick(*Source);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 1) << "the current interval ends at 04:00 UTC, after now";
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"Amber-20240131-134500.txt.gz"});

  // Of 13:25:01 at 7.5, 13:30 at 8.25 and 14:00:01 at 12.34, only the last
  // starts in the window from 13:45 local, and it is no drop.
  EXPECT_FLOAT_EQ(Source->GetMinSellPrice(0), 12.34f);
  EXPECT_EQ(DateTimeToMilliseconds(Source->GetHighPriceEnd(10)),
            DateTimeToMilliseconds(Local(13, 45)));

  SetZonedNow(FourUTC + 19 * OneSecond);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 1u);
  SetZonedNow(FourUTC + 20 * OneSecond);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 2u);
}

TEST_F(AmberPriceDataSourceTest, AnAnswerThatCannotBeKeptIsStillRead) {
  TLogCapture log;
  SetProgramFolder(Folder.File("no-such-folder"));
  Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);
  EXPECT_EQ(log.LinesContaining("Could not keep a copy of the Amber answer").size(), 1u);
  EXPECT_FLOAT_EQ(Source->CurrentSellPrice(), 8.25f);
  EXPECT_EQ(Source->CopySellPrices().Count(), 1u);
}

TEST_F(AmberPriceDataSourceTest, AnEstimateRaisesNoUpdateAndPollingGoesOnEveryTick) {
  TLogCapture log;
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(true)})},
                             {.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);

  EXPECT_FLOAT_EQ(Source->CurrentSellPrice(), 8.25f);
  EXPECT_TRUE(Source->CurrentSellPriceIsEstimate());
  EXPECT_EQ(Source->CurrentPricingValidTo(), 0);
  EXPECT_EQ(log.LinesContaining("Estimated Sell Price is: 8.25").size(), 1u);
  EXPECT_TRUE(log.LinesContaining("Estimated Sell Price is: 8.25")[0].find("Debug") !=
              std::string::npos);
  EXPECT_EQ(PendingMainThreadWork(), 0u);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 0);

  // The next second asks again and now gets the final price.
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 2u);
  EXPECT_FALSE(Source->CurrentSellPriceIsEstimate());
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 1);
}

TEST_F(AmberPriceDataSourceTest, AFinalPriceQueuesExactlyOneUpdateToTheMainThread) {
  int updates = 0;
  const TBaseClass* sender = nullptr;
  Source->SetOnUpdate([&](TBaseClass& s) {
    ++updates;
    sender = &s;
  });
  Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);

  EXPECT_EQ(updates, 0) << "queued, not run on the fetching thread";
  EXPECT_EQ(PendingMainThreadWork(), 1u);
  EXPECT_EQ(ProcessMainThreadQueue(), 1u);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(sender, Source.get());

  // The price is good until 04:00:00 plus the delay: no request, no update.
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 1u);
  EXPECT_EQ(PendingMainThreadWork(), 0u);
}

TEST_F(AmberPriceDataSourceTest, NoHandlerQueuesNothingAndAGoneSourceGetsNoUpdate) {
  Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);
  EXPECT_EQ(PendingMainThreadWork(), 0u);

  auto other = Load<TAmberPriceDataSource>(Settings);
  int updates = 0;
  other->SetOnUpdate([&](TBaseClass&) { ++updates; });
  Tick(*other);
  EXPECT_EQ(PendingMainThreadWork(), 1u);
  other.reset();
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 0);
}

// The manager detaches itself when it is destroyed; an update queued before
// that must not reach it.
TEST_F(AmberPriceDataSourceTest, AnUpdateQueuedBeforeTheHandlerWentReachesNobody) {
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);
  EXPECT_EQ(PendingMainThreadWork(), 1u);
  Source->SetOnUpdate(nullptr);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 0);
}

TEST_F(AmberPriceDataSourceTest, FetchesAgainOnlyOnceTheIntervalHasEndedPlusTheDelay) {
  for (const int delay : {20, 0}) {
    SCOPED_TRACE("GetPriceDelay " + std::to_string(delay));
    auto source = Load<TAmberPriceDataSource>(Settings + "GetPriceDelay=" + std::to_string(delay));
    Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
    SetNow(QuarterTo4UTC);
    Tick(*source);
    const size_t afterFirst = RequestCount();

    SetNow(FourUTC + delay * OneSecond - OneSecond / 1000);
    Tick(*source);
    EXPECT_EQ(RequestCount(), afterFirst);
    SetNow(FourUTC + delay * OneSecond);
    Tick(*source);
    EXPECT_EQ(RequestCount(), afterFirst + 1);
    // The same (now stale) answer again: not parsed, so polling goes on.
    Advance(1000);
    Tick(*source);
    EXPECT_EQ(RequestCount(), afterFirst + 2);
  }
}

// A final price is held, so the source would wait for its interval to end;
// the wall clock set by an hour either way is logged and the prices are
// asked for again at once. Time passing, however far, is no step.
TEST_F(AmberPriceDataSourceTest, AWallClockSetEitherWayAsksAgainAtOnce) {
  const struct {
    const char* Name;
    TDateTime Step;
    std::string Logged;
  } cases[] = {
      {"back", -OneHour,
       "Amber: the wall clock was set back by 60 min 0 s; asking for the prices again at once"},
      {"forward", OneHour,
       "Amber: the wall clock was set forward by 60 min 0 s; asking for the prices again at "
       "once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log(log_Warning);
    auto source = Load<TAmberPriceDataSource>(Settings);
    Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
    SetNow(QuarterTo4UTC);
    Tick(*source);
    const size_t fetched = RequestCount();
    Advance(5 * 60 * 1000);
    Tick(*source);
    EXPECT_EQ(RequestCount(), fetched) << "the interval has not ended";

    MockTimeSource().StepWallClock(c.Step);
    Tick(*source);
    EXPECT_EQ(RequestCount(), fetched + 1);
    EXPECT_EQ(log.LinesContaining(c.Logged).size(), 1u);
    EXPECT_TRUE(log.LinesContaining("the wall clock was set").size() == 1u) << "said once";
  }
}

TEST_F(AmberPriceDataSourceTest, AStaleFinalPriceIsSetButRaisesNoUpdate) {
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(false)})}});
  SetNow(FourUTC + 10 * OneMinute);
  Tick(*Source);
  EXPECT_FLOAT_EQ(Source->CurrentSellPrice(), 8.25f);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 0);
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 2u);
}

TEST_F(AmberPriceDataSourceTest, TheSameAnswerTwiceIsArchivedAndParsedOnce) {
  TLogCapture log;
  Server.Script(PricesPath, {{.Status = 200, .Body = Array({CurrentFeedIn(true)})}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 2u);
  EXPECT_EQ(DataFiles().size(), 1u);
  EXPECT_EQ(log.LinesContaining("Estimated Sell Price is:").size(), 1u);
}

TEST_F(AmberPriceDataSourceTest, FailuresAreLoggedOnceAndSpacedOutUpToFiveMinutes) {
  TLogCapture log;
  Server.Script(PricesPath, {{.Status = 401, .Body = R"({"message":"Unauthorized"})"}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);
  ASSERT_EQ(RequestCount(), 1u);

  // Each wait ends exactly on time: nothing a millisecond before, one request at it.
  for (const int wait : {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}) {
    SCOPED_TRACE("wait " + std::to_string(wait) + " s");
    const size_t before = RequestCount();
    Advance(wait * 1000 - 1);
    Tick(*Source);
    EXPECT_EQ(RequestCount(), before);
    Advance(1);
    Tick(*Source);
    EXPECT_EQ(RequestCount(), before + 1);
  }
  EXPECT_EQ(log.LinesContaining("Got HTTP Response of 401 for Amber").size(), RequestCount());
  const auto warnings = log.LinesContaining("Amber requests keep failing (last: HTTP 401)");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Warning"), std::string::npos);
  EXPECT_TRUE(log.LinesContaining("key-1").empty());

  // A usable 200 ends the back-off: an estimate (for the interval under way
  // by then) is asked for again a second later.
  Advance(300 * 1000);
  Server.Script(
      PricesPath,
      {{.Status = 200,
        .Body = Array({CurrentFeedInAt(Now() - 5 * OneMinute, Now() + 25 * OneMinute, true)})}});
  Tick(*Source);
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 14u);
}

TEST_F(AmberPriceDataSourceTest, ATooManyRequestsAnswerIsHonouredUntilTheServerSaysSo) {
  const struct {
    std::vector<THeader> Headers;
    int WaitSeconds;
  } cases[] = {
      {{{"Retry-After", "120"}}, 120},
      {{{"RateLimit-Limit", "50"}, {"RateLimit-Remaining", "0"}, {"RateLimit-Reset", "30"}}, 30},
      {{}, 1},
  };
  SetNow(QuarterTo4UTC);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.WaitSeconds);
    auto source = Load<TAmberPriceDataSource>(Settings);
    Server.Script(PricesPath, {{.Status = 429, .Headers = c.Headers, .Body = "slow down"},
                               {.Status = 200, .Body = Array({CurrentFeedIn(true)})}});
    Tick(*source);
    const size_t afterFirst = RequestCount();
    Advance(c.WaitSeconds * 1000 - 1);
    Tick(*source);
    EXPECT_EQ(RequestCount(), afterFirst);
    Advance(1);
    Tick(*source);
    EXPECT_EQ(RequestCount(), afterFirst + 1);
    EXPECT_TRUE(source->CurrentSellPriceIsEstimate());
    Advance(1000);
  }
}

// A service's clock a little ahead is skew; an interval that starts more
// than a minute ahead, or is served after its end, is no current price: no
// update, one warning naming it and the local clock, and polling goes on
// with the failures' back-off.
TEST_F(AmberPriceDataSourceTest, OnlyAnIntervalThatContainsNowIsFinalForDeciding) {
  const TDateTime now = QuarterTo4UTC;
  const struct {
    const char* Name;
    TDateTime Start, End;
    bool Current;
  } cases[] = {
      {"an hour ahead", now + 60 * OneMinute, now + 65 * OneMinute, false},
      {"served five minutes after its end", now - 10 * OneMinute, now - 5 * OneMinute, false},
      {"starting 59 s ahead", now + 59 * OneSecond, now + 5 * OneMinute, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log(log_Warning);
    auto source = Load<TAmberPriceDataSource>(Settings);
    int updates = 0;
    source->SetOnUpdate([&](TBaseClass&) { ++updates; });
    Server.Script(PricesPath,
                  {{.Status = 200, .Body = Array({CurrentFeedInAt(c.Start, c.End, false)})}});
    SetNow(now);
    const size_t before = RequestCount();
    Tick(*source);
    ProcessMainThreadQueue();
    EXPECT_EQ(updates, c.Current ? 1 : 0);
    EXPECT_FLOAT_EQ(source->CurrentSellPrice(), 8.25f);
    const auto warnings = log.LinesContaining("as the current interval, but the local clock says");
    if (c.Current) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    // The interval and the clock as the process clock reads them locally
    // (the mock clock reads UTC for both).
    EXPECT_NE(warnings[0].find("Amber gave " + FormatDateTime("hh:nn:ss", c.Start) + " to " +
                               FormatDateTime("hh:nn:ss", c.End)),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("says " + FormatDateTime("hh:nn:ss", now)), std::string::npos)
        << warnings[0];

    // Asked again after 1 s, then 2 s: the failures' back-off, not the
    // interval's end. The same answer is not warned about twice.
    Advance(999);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 1);
    Advance(1);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 2);
    Advance(1999);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 2);
    Advance(1);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 3);
    ProcessMainThreadQueue();
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(log.LinesContaining("as the current interval").size(), 1u);
  }
}

// A 200 answer that cannot be used is a failure like any other: the next
// request waits 1 s, then 2 s (the same text again), and a usable answer
// brings back the one-second poll.
TEST_F(AmberPriceDataSourceTest, AnAnswerThatCannotBeUsedCountsAsAFailure) {
  TLogCapture log;
  SetNow(QuarterTo4UTC);
  for (const std::string& body :
       {std::string("<html>busy</html>"), std::string(R"({"message":"x"})"),
        Array(
            {FeedIn("ForecastInterval", "2024-01-31T04:00:01Z", "2024-01-31T04:30:00Z", "-9")})}) {
    SCOPED_TRACE(body);
    auto source = Load<TAmberPriceDataSource>(Settings);
    Server.Script(PricesPath, {{.Status = 200, .Body = body},
                               {.Status = 200, .Body = body},
                               {.Status = 200, .Body = Array({CurrentFeedIn(true)})}});
    const size_t before = RequestCount();
    try {
      Tick(*source);
    } catch (const Exception&) {
      // Text that is not the expected JSON ends the parse with its error.
    }
    for (const int wait : {1, 2}) {
      Advance(wait * 1000 - 1);
      Tick(*source);
      EXPECT_EQ(RequestCount(), before + (wait == 1 ? 1 : 2)) << wait;
      Advance(1);
      EXPECT_NO_THROW(Tick(*source)) << "the same text is not parsed again";
      EXPECT_EQ(RequestCount(), before + (wait == 1 ? 2 : 3)) << wait;
    }
    // The usable estimate: asked for again every second.
    Advance(1000);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 4);
    EXPECT_TRUE(source->CurrentSellPriceIsEstimate());
    Advance(1000);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 5);
    Advance(1000);
  }
  EXPECT_FALSE(log.LinesContaining("Amber answer not used: ").empty());
}

// An interval a little over a minute ahead is not current yet; asked again
// a second later, the same answer is, and is decided on.
TEST_F(AmberPriceDataSourceTest, AnIntervalTooEarlyIsDecidedOnOnceItIsCurrent) {
  TLogCapture log(log_Warning);
  int updates = 0;
  Source->SetOnUpdate([&](TBaseClass&) { ++updates; });
  SetNow(QuarterTo4UTC);
  Server.Script(
      PricesPath,
      {{.Status = 200,
        .Body = Array({CurrentFeedInAt(Now() + 61 * OneSecond, Now() + 5 * OneMinute, false)})}});
  Tick(*Source);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(log.LinesContaining("as the current interval").size(), 1u);
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 2u);
  ProcessMainThreadQueue();
  EXPECT_EQ(updates, 1);
  // Then it holds as any final price does, until its end plus the delay.
  Advance(1000);
  Tick(*Source);
  EXPECT_EQ(RequestCount(), 2u);
}

// A server asking for a day is followed for an hour, and the log says so once.
TEST_F(AmberPriceDataSourceTest, AServersWaitIsFollowedForAnHourAtMost) {
  TLogCapture log(log_Warning);
  SetNow(QuarterTo4UTC);
  for (const char* header : {"Retry-After", "RateLimit-Reset"}) {
    SCOPED_TRACE(header);
    log.Clear();
    auto source = Load<TAmberPriceDataSource>(Settings);
    Server.Script(PricesPath, {{.Status = 429, .Headers = {{header, "86400"}}, .Body = "later"}});
    const size_t before = RequestCount();
    Tick(*source);
    Advance(3600 * 1000 - 1);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 1);
    Advance(1);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 2);
    // Asked again for a day, followed again for an hour, not logged again.
    Advance(3600 * 1000);
    Tick(*source);
    EXPECT_EQ(RequestCount(), before + 3);
    const auto capped = log.LinesContaining(
        "Amber asked to wait 86400 s before the next request; "
        "waiting 3600 s instead");
    EXPECT_EQ(capped.size(), 1u);
    Advance(3600 * 1000);
  }
}

TEST_F(AmberPriceDataSourceTest, A404ChangesNothingButTheLog) {
  TLogCapture log;
  Server.Script(PricesPath, {{.Status = 404, .Body = "not here"}});
  SetNow(QuarterTo4UTC);
  Tick(*Source);
  EXPECT_EQ(log.LinesContaining("Got HTTP Response of 404 for Amber").size(), 1u);
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(Source->CopySellPrices().Count(), 0u);
  EXPECT_EQ(Source->CurrentSellPrice(), 0);
}

// Each bad answer after a good one: the copy is kept, the parse ends as the
// answer's fault allows, the lock is free and the next second polls again.
TEST_F(AmberPriceDataSourceTest, BadAnswersEndTheParseCleanlyAndPollingGoesOn) {
  const std::string good =
      Array({CurrentFeedIn(true),
             FeedIn("ForecastInterval", "2024-01-31T04:00:01Z", "2024-01-31T04:30:00Z", "-9")});
  std::string tenMegabytes = "[";
  while (tenMegabytes.size() < 10'000'000) {
    tenMegabytes += AmberElement("ForecastInterval", "general", "2024-01-31T04:00:01Z",
                                 "2024-01-31T04:30:00Z", "33") +
                    ",";
  }
  tenMegabytes += CurrentFeedIn(true) + "]";

  // A feed-in current interval whose perKwh is `perKwh` as written.
  const auto currentAt = [](const std::string& perKwh) {
    return Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", perKwh,
                         R"(,"estimate":true)")});
  };
  const struct {
    const char* Name;
    std::string Body;
    bool Raises;
    size_t IntervalsAfter;
    float CurrentPriceAfter;
    // Refused whole as not usable, with one log line.
    bool Refused = false;
  } cases[] = {
      {"not JSON", "<html>502 Bad Gateway</html>", true, 0, 8.25f},
      {"an object, not an array", R"({"message":"x"})", true, 2, 8.25f},
      {"an element that is no object", "[42]", true, 0, 8.25f},
      {"a feed-in element without perKwh",
       Array({FeedIn("ActualInterval", "2024-01-31T03:00:01Z", "2024-01-31T03:30:00Z", "-1"),
              R"({"channelType":"feedIn","type":"CurrentInterval",)"
              R"("startTime":"2024-01-31T03:30:01Z","endTime":"2024-01-31T04:00:00Z"})"}),
       true, 1, 8.25f},
      {"a current element without estimate",
       Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", "-3")}),
       true, 1, 8.25f},
      {"numbers as strings",
       Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", R"("-9.5")",
                     R"(,"estimate":"true")")}),
       false, 1, 9.5f},
      {"a number that is no number", currentAt(R"("lots")"), false, 2, 8.25f, true},
      {"a price of 1e30", currentAt("-1e30"), false, 2, 8.25f, true},
      {"a price far below any market", currentAt("1000.5"), false, 2, 8.25f, true},
      {"a null price", currentAt("null"), false, 2, 8.25f, true},
      {"\"abc\" for a price", currentAt(R"("abc")"), false, 2, 8.25f, true},
      {"a bad price after good ones",
       Array({FeedIn("ActualInterval", "2024-01-31T03:00:01Z", "2024-01-31T03:30:00Z", "-1"),
              CurrentFeedIn(false),
              FeedIn("ForecastInterval", "2024-01-31T04:00:01Z", "2024-01-31T04:30:00Z", "true")}),
       false, 2, 8.25f, true},
      {"the price bounds themselves",
       Array({FeedIn("ActualInterval", "2024-01-31T03:00:01Z", "2024-01-31T03:30:00Z", "1000"),
              FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", "-20000",
                     R"(,"estimate":true)")}),
       false, 2, 20000},
      {"a bad price on the general channel, which is not read",
       Array({AmberElement("CurrentInterval", "general", "2024-01-31T03:30:01Z",
                           "2024-01-31T04:00:00Z", R"("abc")", R"(,"estimate":true)"),
              CurrentFeedIn(true)}),
       false, 1, 8.25f},
      {"times going backwards",
       Array({FeedIn("ForecastInterval", "2024-01-31T04:00:01Z", "2024-01-31T04:30:00Z", "-2"),
              CurrentFeedIn(true)}),
       true, 1, 8.25f},
      {"an empty array", "[]", false, 0, 8.25f},
      {"ten megabytes", tenMegabytes, false, 1, 8.25f},
  };
  SetNow(QuarterTo4UTC);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    auto source = Load<TAmberPriceDataSource>(Settings);
    Server.Script(PricesPath, {{.Status = 200, .Body = good}, {.Status = 200, .Body = c.Body}});
    Tick(*source);
    ASSERT_EQ(source->CopySellPrices().Count(), 2u);

    Advance(1000);
    if (c.Raises) {
      EXPECT_THROW(Tick(*source), Exception);
    } else {
      EXPECT_NO_THROW(Tick(*source));
    }
    EXPECT_EQ(test::Zcat(ArchiveFileName("Amber", Now())), c.Body);
    EXPECT_TRUE(LockIsFree(*source));
    EXPECT_EQ(source->CopySellPrices().Count(), c.IntervalsAfter);
    EXPECT_FLOAT_EQ(source->CurrentSellPrice(), c.CurrentPriceAfter);

    const size_t before = RequestCount();
    Advance(1000);
    EXPECT_NO_THROW(Tick(*source)) << "the same text is not parsed again";
    EXPECT_EQ(RequestCount(), before + 1);
    EXPECT_EQ(log.LinesContaining("which is not a usable price; the answer is refused").size(),
              c.Refused ? 1u : 0u);
    Advance(1000);
  }
}

// A final current interval whose price is no price, or an answer too large
// to take: refused with its log line, nothing kept from it, and no decision
// asked for. The same answer with a real price asks for one.
TEST_F(AmberPriceDataSourceTest, AnswersHoldingNoUsablePriceAreNeverActedOn) {
  const auto finalCurrentAt = [](const std::string& perKwh) {
    return Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", perKwh,
                         R"(,"estimate":false)")});
  };
  const std::string tooLarge =
      "[" + CurrentFeedIn(false) + std::string(TMyHTTPClient::MaxResponseBytes, ' ') + "]";
  const struct {
    const char* Name;
    std::string Body;
    std::string LogLine;
  } cases[] = {
      {"a sell price of 1e30", finalCurrentAt("-1e30"),
       "has perKwh \"-1e30\", which is not a usable price; the answer is refused"},
      {"\"abc\" for a price", finalCurrentAt(R"("abc")"),
       "has perKwh \"abc\", which is not a usable price; the answer is refused"},
      {"a null price", finalCurrentAt("null"),
       // A null reads as empty text.
       "has perKwh \"\", which is not a usable price; the answer is refused"},
      {"an answer over 16 MiB", tooLarge, "The answer is larger than 16 MiB and was refused"},
      {"a real price", finalCurrentAt("-8.25"), ""},
  };
  SetNow(QuarterTo4UTC);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    auto source = Load<TAmberPriceDataSource>(Settings);
    int updates = 0;
    source->SetOnUpdate([&](TBaseClass&) { ++updates; });
    Server.Script(PricesPath, {{.Status = 200, .Body = c.Body}});
    EXPECT_NO_THROW(Tick(*source));
    ProcessMainThreadQueue();
    if (c.LogLine.empty()) {
      EXPECT_EQ(updates, 1) << "a final current price asks for a decision";
      EXPECT_FLOAT_EQ(source->CurrentSellPrice(), 8.25f);
      continue;
    }
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(source->CopySellPrices().Count(), 0u);
    EXPECT_FLOAT_EQ(source->CurrentSellPrice(), 0);
    EXPECT_EQ(source->CurrentPricingValidTo(), 0);
    EXPECT_EQ(log.LinesContaining(c.LogLine).size(), 1u);
    Advance(1000);
  }
  // One second apart: every answer was archived but the oversized one.
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{
                             "Amber-20240131-034500.txt.gz", "Amber-20240131-034501.txt.gz",
                             "Amber-20240131-034502.txt.gz", "Amber-20240131-034504.txt.gz"}));
}

TEST_F(AmberPriceDataSourceTest, ParserReadsTheCurrentIntervalOfTheFeedInChannelOnly) {
  const struct {
    const char* Name;
    std::string Body;
    float Price;
    bool Estimate;
    TDateTime ValidTo;
  } cases[] = {
      {"the general channel's current interval is ignored",
       Array({AmberElement("CurrentInterval", "general", "2024-01-31T03:30:01Z",
                           "2024-01-31T04:00:00Z", "31.5", R"(,"estimate":false)"),
              FeedIn("ForecastInterval", "2024-01-31T04:00:01Z", "2024-01-31T04:30:00Z", "-1")}),
       0, false, 0},
      {"the last of several current intervals wins",
       Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", "-1",
                     R"(,"estimate":false)"),
              FeedIn("CurrentInterval", "2024-01-31T04:00:01Z", "2024-01-31T04:30:00Z", "-2",
                     R"(,"estimate":false)")}),
       2, false, EncodeDateTime(2024, 1, 31, 4, 30)},
      {"an estimate other than false is an estimate",
       Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", "-4",
                     R"(,"estimate":"False")")}),
       4, true, 0},
      {"a negative feed-in price is paid by the user",
       Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", "5.5",
                     R"(,"estimate":false)")}),
       -5.5f, false, FourUTC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = Load<TAmberPriceDataSource>(Settings);
    source->ProcessResponse(c.Body);
    EXPECT_FLOAT_EQ(source->CurrentSellPrice(), c.Price);
    EXPECT_EQ(source->CurrentSellPriceIsEstimate(), c.Estimate);
    EXPECT_EQ(DateTimeToMilliseconds(source->CurrentPricingValidTo()),
              DateTimeToMilliseconds(c.ValidTo));
  }
}

TEST_F(AmberPriceDataSourceTest, PricesAreLoggedWithFifteenSignificantDigits) {
  TLogCapture log(log_Normal);
  Source->ProcessResponse(
      Array({FeedIn("CurrentInterval", "2024-01-31T03:30:01Z", "2024-01-31T04:00:00Z", "-12.34",
                    R"(,"estimate":false)")}));
  EXPECT_EQ(log.LinesContaining("Current Sell Price: 12.3400001525879").size(), 1u);
}

TEST(AmberServiceHostTest, TheBuildNamesTheRealHost) {
  EXPECT_STREQ(TAmberPriceDataSource::ServiceHost.BuildDefault, "https://api.amber.com.au");
  EXPECT_STREQ(TAmberPriceDataSource::ServiceHost.EnvironmentVariable, "CORVANTA_AMBER_URL");
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// Under a decimal-comma C library locale (QApplication sets it from LANG)
// the JSON parser hands over a number's text with the locale's comma; the
// answer keeps the number as written, so "-6.44" stays -6.44.
TEST(AmberAnswerLocaleTest, NegativeDecimalPricesReadTheSameUnderADecimalCommaLocale) {
  const test::TScopedLocale german("de_DE.UTF-8");
  if (!german.Installed()) {
    GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  }
  const TServiceAnswer answer(
      R"([{"channelType": "feedIn", "perKwh": -6.44}, {"channelType": "feedIn", "perKwh": 1.5e1}])",
      {"channelType", "perKwh"}, "Amber");
  EXPECT_FLOAT_EQ(answer.SellPrice(0, "perKwh", true), 6.44f);
  EXPECT_FLOAT_EQ(answer.SellPrice(1, "perKwh", false), 15.0f);
  EXPECT_EQ(answer.Member(0, "perKwh"), "-6.44");
  EXPECT_EQ(answer.Member(1, "perKwh"), "1.5e1");
}

}  // namespace
}  // namespace corvanta
