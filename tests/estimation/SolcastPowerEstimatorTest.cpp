// The Solcast forecast: the percentile blend and the parser on their own,
// then whole estimators against a real local HTTPS server on a frozen mock
// clock: period placement, headers, the kept copies, the saved answer read
// back at start, and how rarely requests go out (unchanged answers,
// failures, a whole day of polling).
#include "estimation/SolcastPowerEstimator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "HttpsTestServer.h"
#include "TestSupport.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "framework/IniFileSettingsStore.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using test::TScriptedAnswer;

// ---------------------------------------------------------------- forecasts

struct TPeriod {
  std::string PeriodEnd;  // as the service writes it
  double Estimate = 0;    // kW, 50th percentile
  // Tests that read at percentile 50 may leave this and Estimate90 at zero, because the blend at
  // 50 takes the middle estimate alone.
  double Estimate10 = 0;
  double Estimate90 = 0;
};

// Builds the service's JSON from the given periods in the order given, which matters where periods
// overlap because the parser lets the later element win. The period member says PT30M whatever the
// distance between the ends.
std::string Forecast(const std::vector<TPeriod>& periods) {
  nlohmann::json forecasts = nlohmann::json::array();
  for (const TPeriod& p : periods) {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
    // this appends one object per period and not an array of arrays.
    forecasts.push_back({{"pv_estimate", p.Estimate},
                         {"pv_estimate10", p.Estimate10},
                         {"pv_estimate90", p.Estimate90},
                         {"period_end", p.PeriodEnd},
                         {"period", "PT30M"}});
  }
  return nlohmann::json{{"forecasts", forecasts}}.dump();
}

// A forecast that differs for every `n`: 2 kW plus n W in one period.
std::string NumberedForecast(int n) {
  // Dividing by 1000.0 keeps the fraction; an integer division would give the same text for each n
  // below 1000. With n = 1 the estimate is 2.001 kW, which is 1.0005 kWh over the half hour, so a
  // test can tell from the energy which answer is in use.
  return Forecast({{"2024-01-31T04:00:00.0000000Z", 2 + n / 1000.0, 1, 3}});
}

// ---------------------------------------------------------------- blend and parser

struct TBlendCase {
  int32_t Percentile;
  float ExpectedKW;
};

// The blend is linear from E10 to E50 between percentiles 10 and 50, and from E50 to E90 between
// 50 and 90. Percentile 11 gives 1 + 1/40 x 2 = 1.05 and 89 gives 3 + 39/40 x 2 = 4.95. From 0 to
// 10 and from 90 to 100 the result stays at the outer estimate, while a value outside 0 to 100
// falls back to E50, as -1 and 101 show.
TEST(SolcastBlendTest, PercentilesBlendTheThreeEstimates) {
  // E10 = 1, E50 = 3, E90 = 5 kW.
  const TBlendCase cases[] = {
      {-1, 3.0f}, {0, 1.0f},   {10, 1.0f},  {11, 1.05f}, {30, 2.0f},  {49, 2.95f},
      {50, 3.0f}, {51, 3.05f}, {89, 4.95f}, {90, 5.0f},  {100, 5.0f}, {101, 3.0f},
  };
  for (const TBlendCase& c : cases) {
    SCOPED_TRACE("percentile " + std::to_string(c.Percentile));
    EXPECT_FLOAT_EQ(TSolcastBasePowerEstimator::BlendedEstimate(c.Percentile, 1, 3, 5),
                    c.ExpectedKW);
  }
}

// Bad answers, parsed over a profile that held 777 W on [100000, 101000).
struct TBadForecastCase {
  std::string Name;
  std::string Text;
  // "none", "convert" or "overflow".
  std::string Error;
  // True where the parse must fail before it clears the old profile, which is the case when the
  // text is no JSON object or has no forecasts array. Once that array is found the old profile is
  // gone, even if a later element throws.
  bool PreviousProfileKept;
  // Watts in the half hour before 2024-01-31T04:00Z, after the parse (UTC).
  int32_t WattsInFirstPeriod;
};

// Placed ahead of a broken element to show that periods written before the exception stay in the
// profile: 2 kW reads back as 2000 W although the parse throws.
const std::string GoodPeriod =
    R"({"period_end":"2024-01-31T04:00:00.0000000Z","pv_estimate":2,"pv_estimate10":1,"pv_estimate90":3})";

// Errors fall into two stages. A wrong outer structure raises EConvertError with the old levels
// untouched; a bad element raises it after the levels were cleared and the earlier elements
// written. Values are treated more leniently than structure: the string "2.5" counts as 2.5 kW,
// text that is no number counts as 0, and an unreadable period_end drops its period without an
// error. A power too large for 32 bits raises EOverflow.
TEST(SolcastParserTest, BadAnswersFailAsTheyShould) {
  // The profile is laid out in local time, while period_end is in UTC. With the zone set to UTC
  // the two agree, so the expected positions below need no offset.
  test::TScopedTimeZone utc("UTC");
  const TBadForecastCase cases[] = {
      {"not JSON", "<html>busy</html>", "convert", true, 0},
      {"not an object", "[1,2]", "convert", true, 0},
      {"no forecasts", R"({"estimated_actuals":[]})", "convert", true, 0},
      {"forecasts not an array", R"({"forecasts":{}})", "convert", true, 0},
      {"no periods", R"({"forecasts":[]})", "none", false, 0},
      {"element without members", R"({"forecasts":[)" + GoodPeriod + R"(,{}]})", "convert", false,
       2000},
      {"element not an object", R"({"forecasts":[)" + GoodPeriod + R"(,7]})", "convert", false,
       2000},
      {"missing pv_estimate90",
       R"({"forecasts":[)" + GoodPeriod +
           R"(,{"period_end":"2024-01-31T04:30:00Z","pv_estimate":1,"pv_estimate10":1}]})",
       "convert", false, 2000},
      {"numbers as strings",
       R"({"forecasts":[{"period_end":"2024-01-31T04:00:00Z","pv_estimate":"2.5","pv_estimate10":"1","pv_estimate90":"x"}]})",
       "none", false, 2500},
      {"numbers that are no numbers",
       R"({"forecasts":[{"period_end":"2024-01-31T04:00:00Z","pv_estimate":"abc","pv_estimate10":null,"pv_estimate90":true}]})",
       "none", false, 0},
      {"period_end that does not parse",
       R"({"forecasts":[{"period_end":"soon","pv_estimate":2,"pv_estimate10":1,"pv_estimate90":3}]})",
       "none", false, 0},
      {"power beyond 32 bits",
       R"({"forecasts":[{"period_end":"2024-01-31T04:00:00Z","pv_estimate":1e300,"pv_estimate10":1,"pv_estimate90":3}]})",
       "overflow", false, 0},
  };
  // A period is placed in the 30 minutes before its end, so an end of 04:00 starts at 03:30. The
  // axis counts seconds, hence the length of 1800 in the read below.
  const int64_t periodStart = DateTimeToUnixTime(EncodeDateTime(2024, 1, 31, 3, 30));
  for (const TBadForecastCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRangedValues levels(0, 0);
    // This stretch lies in January 1970, far from the 2024 period, so the survival of the old
    // profile and the arrival of the new one can be checked separately.
    levels.SetValue_SE(sm_Change, 100000, 101000, 777, 0, true);
    // Captures levels by reference, so whatever the parser wrote or cleared before throwing is
    // visible to the two reads after it.
    const auto parse = [&] { TSolcastBasePowerEstimator::ParseForecast(c.Text, 50, levels); };
    if (c.Error == "convert") {
      EXPECT_THROW(parse(), EConvertError);
    } else if (c.Error == "overflow") {
      EXPECT_THROW(parse(), EOverflow);
    } else {
      EXPECT_NO_THROW(parse());
    }
    EXPECT_EQ(levels.GetValue_SE(gm_Avg, 100000, 101000), c.PreviousProfileKept ? 777 : 0);
    EXPECT_EQ(levels.GetValue_SL(gm_Avg, periodStart, 1800), c.WattsInFirstPeriod);
  }
}

// The first period covers 03:30 to 04:00 at 2000 W and the second 03:45 to 04:15 at 4000 W. The
// second replaces the shared quarter hour and does not add to it, so 03:45 reads 4000 and not
// 6000.
TEST(SolcastParserTest, ALaterPeriodOverwritesAnOverlapAndNothingElseIsGenerated) {
  test::TScopedTimeZone utc("UTC");
  TRangedValues levels(0, 0);
  TSolcastBasePowerEstimator::ParseForecast(
      Forecast({{"2024-01-31T04:00:00Z", 2}, {"2024-01-31T04:15:00Z", 4}}), 50, levels);
  // Averages one minute from the given time. Ranges exclude their end, so the minute from 03:29
  // stops just before the first period and the minute from 04:14 is the last one inside the
  // second.
  const auto watts = [&](int hour, int minute) {
    return levels.GetValue_SL(gm_Avg, DateTimeToUnixTime(EncodeDateTime(2024, 1, 31, hour, minute)),
                              60);
  };
  EXPECT_EQ(watts(3, 29), 0);
  EXPECT_EQ(watts(3, 30), 2000);
  EXPECT_EQ(watts(3, 45), 4000);
  EXPECT_EQ(watts(4, 14), 4000);
  EXPECT_EQ(watts(4, 15), 0);
}

// ---------------------------------------------------------------- estimators

// Times compared to the millisecond, as the estimators compute them.
int64_t Ms(TDateTime time) { return DateTimeToMilliseconds(time); }

// 12:00 in Brisbane (UTC+10, no daylight saving).
const TDateTime Start = EncodeDateTime(2024, 1, 31, 12, 0, 0);
const std::string ForecastPath1 = "/rooftop_sites/R1/forecasts";
const std::string ForecastPath2 = "/rooftop_sites/R2/forecasts";
const std::string APIKey = "s3cret-key";

// Gives each test its own time zone, data folder and HTTPS server, with the clock frozen at Start.
// Members are constructed before SetUp runs and destroyed after TearDown, so the zone and the
// environment overrides already hold when the first estimator is built.
class SolcastPowerEstimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TSolcastBasePowerEstimator::StaticClassType());
    TObjectUtils::RegisterClass(TSolcastPowerEstimator::StaticClassType());
    // Must come before DataFolder() is used, so that the estimators' files land in the temporary
    // folder. DataFiles() lists that folder whole, and stray files would break its exact
    // comparisons.
    SetProgramFolder(FFolder.Path());
    ForceDirectories(DataFolder());
    // With the clock frozen, time changes only through SetDateTime. File names with a time in them
    // and expiry moments can therefore be compared exactly.
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(Start);
  }
  void TearDown() override {
    // Program folder and time source are process-wide, so they are put back here, while the
    // temporary folder still exists.
    SetProgramFolder("");
    SetTimeSource(nullptr);
  }

  // Array 1 "Roof" on R1; array 2 "Shed" on R2 unless left out.
  static std::unique_ptr<TSolcastPowerEstimator> NewEstimator(bool twoArrays,
                                                              int32_t percentile = 50) {
    auto estimator = std::make_unique<TSolcastPowerEstimator>();
    // Has to precede the setters, since a reset after them would wipe the values they stored.
    estimator->ResetToDefaults();
    estimator->SetAPIKey(APIKey);
    estimator->SetResourceID1("R1");
    estimator->SetArrayName1("Roof");
    if (twoArrays) {
      estimator->SetResourceID2("R2");
      estimator->SetArrayName2("Shed");
    }
    estimator->SetPercentile(percentile);
    return estimator;
  }

  // Counts by prefix, because the recorded target also carries the query string after the path.
  // Calling rfind with position 0 tests only the start of the target.
  size_t RequestsTo(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : FServer.Requests()) {
      if (request.Target.rfind(path, 0) == 0) ++count;
    }
    return count;
  }

  // Moves the clock and nothing else. The tests follow it with FetchDataIfRequired, so the
  // decision to fetch is made at exactly this moment.
  static void AdvanceTo(TDateTime time) { MockTimeSource().SetDateTime(time); }

  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DataFolder())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no particular order. After sorting, the dated
    // archive comes before the latest copy of the same array, because '-' sorts before '.'.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TScopedTimeZone FZone{"Australia/Brisbane"};
  test::TTempDirectory FFolder;
  // Declared ahead of the two environment variables, whose initialisers read the server's
  // certificate file and address; members are initialised in declaration order.
  test::THttpsTestServer FServer;
  test::TScopedEnvironmentVariable FCA{"CORVANTA_CA_FILE", FServer.CAFile()};
  test::TScopedEnvironmentVariable FHost{"CORVANTA_SOLCAST_URL", FServer.BaseURL()};
};

// The expected energies are power times half an hour, summed over the arrays. From 13:30 each
// array gives 2 kW x 0.5 h = 1 kWh, together 2.0. From 14:00 only Roof has a period, 1 kW x 0.5 h
// = 0.5. The half hours on either side belong to no period and read 0.
TEST_F(SolcastPowerEstimatorTest, TwoArraysFillTheHalfHourBeforeEachPeriodEndInLocalTime) {
  const std::string roof = Forecast(
      {{"2024-01-31T04:00:00.0000000Z", 2, 1, 3}, {"2024-01-31T04:30:00.0000000Z", 1, 0.5, 1.5}});
  const std::string shed = Forecast({{"2024-01-31T04:00:00.0000000Z", 2, 1, 3}});
  FServer.Script(ForecastPath1, {{.Body = roof}});
  FServer.Script(ForecastPath2, {{.Body = shed}});
  auto estimator = NewEstimator(true);
  ASSERT_FALSE(estimator->ValidationProblem());

  // 04:00Z is 14:00 in Brisbane: both arrays hold 2000 W from 13:30 to 14:00.
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30), 2.0f);
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 14, 0), 30), 0.5f);
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 0), 30), 0.0f);
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 14, 30), 30), 0.0f);

  const auto requests = FServer.Requests();
  // An assertion that ends the test, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Target, ForecastPath1 + "?format=json");
  EXPECT_EQ(requests[1].Target, ForecastPath2 + "?format=json");
  for (const auto& request : requests) {
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Headers.Value("Authorization"), "Bearer " + APIKey);
  }

  // Each answer kept byte for byte, named by the (mock) time of saving, and
  // as the latest copy; fresh for six hours.
  EXPECT_EQ(DataFiles(),
            (std::vector<std::string>{"Solcast-Roof-20240131-120000.txt.gz", "Solcast-Roof.txt",
                                      "Solcast-Shed-20240131-120000.txt.gz", "Solcast-Shed.txt"}));
  EXPECT_EQ(test::Zcat(DataFile("Solcast-Roof-20240131-120000.txt.gz")), roof);
  EXPECT_EQ(test::ReadWholeFile(DataFile("Solcast-Roof.txt")), roof);
  EXPECT_EQ(test::ReadWholeFile(DataFile("Solcast-Shed.txt")), shed);
  auto& roofArray = estimator->SolcastBasePowerEstimator1();
  EXPECT_EQ(Ms(roofArray.CurrentDataValidTo()), Ms(Start + 6 * OneHour));
  EXPECT_TRUE(roofArray.Polling());
  EXPECT_TRUE(estimator->SolcastBasePowerEstimator2().Polling());
}

// Half an hour halves the blended power: percentile 30 gives 2 kW and so 1.0 kWh, percentile 89
// gives 4.95 kW and so 2.475 kWh.
TEST_F(SolcastPowerEstimatorTest, ThePercentileChoosesTheBlendOfEachPeriod) {
  struct TCase {
    int32_t Percentile;
    float ExpectedKWh;  // over the half hour
  };
  // E10 = 1, E50 = 3, E90 = 5 kW.
  FServer.Script(ForecastPath1, {{.Body = Forecast({{"2024-01-31T04:00:00Z", 3, 1, 5}})}});
  for (const TCase c : {TCase{30, 1.0f}, TCase{50, 1.5f}, TCase{89, 2.475f}, TCase{90, 2.5f}}) {
    SCOPED_TRACE("percentile " + std::to_string(c.Percentile));
    // Without this the next estimator would start from the copy its predecessor saved and make no
    // request. On the first pass there is no such file, and remove then just returns false.
    std::filesystem::remove(DataFile("Solcast-Roof.txt"));
    auto estimator = NewEstimator(false, c.Percentile);
    // The second array has no settings of its own here, yet the percentile is passed on to it.
    EXPECT_EQ(estimator->SolcastBasePowerEstimator2().Percentile(), c.Percentile);
    EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30),
                    c.ExpectedKWh);
  }
  EXPECT_EQ(RequestsTo(ForecastPath1), 4u);
}

// The age of a saved answer counts from the file's modification time, not from when it is loaded.
// Saved at 09:00, it expires at 15:00, three hours after Start.
TEST_F(SolcastPowerEstimatorTest, ASavedAnswerThreeHoursOldSkipsFetchingForThreeMoreHours) {
  const TDateTime saved = Start - 3 * OneHour;
  test::WriteWholeFile(DataFile("Solcast-Roof.txt"),
                       Forecast({{"2024-01-31T04:00:00.0000000Z", 2, 1, 3}}));
  // File times are absolute, whereas the mock clock holds local time, so the moment is converted
  // first: 09:00 in Brisbane is 23:00 UTC on the day before.
  const auto savedAt = std::chrono::system_clock::time_point(
      std::chrono::seconds(DateTimeToUnixTime(LocalToUTC(saved))));
  std::filesystem::last_write_time(DataFile("Solcast-Roof.txt"),
                                   std::chrono::file_clock::from_sys(savedAt));
  FServer.Script(ForecastPath1, {{.Body = NumberedForecast(1)}});
  auto estimator = NewEstimator(false);
  auto& roof = estimator->SolcastBasePowerEstimator1();

  // The saved forecast answers at once, without a request.
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30), 1.0f);
  EXPECT_EQ(Ms(roof.CurrentDataValidTo()), Ms(saved + 6 * OneHour));
  AdvanceTo(Start + 3 * OneHour - OneSecond);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 0u);

  // The expiry moment itself already counts as expired: one second earlier nothing is sent, at
  // 15:00 exactly one request goes out. The new answer then holds for six hours from now, until
  // 21:00.
  AdvanceTo(Start + 3 * OneHour);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 1u);
  EXPECT_EQ(Ms(roof.CurrentDataValidTo()), Ms(Start + 9 * OneHour));
}

// The one scripted answer is served again for the second request, so the estimator receives
// identical text at 12:00 and at 18:00. The second copy renews the validity to midnight without
// adding another archive file.
TEST_F(SolcastPowerEstimatorTest, AnUnchangedAnswerIsStillAValidForecast) {
  const std::string forecast = NumberedForecast(1);
  FServer.Script(ForecastPath1, {{.Body = forecast}});
  auto estimator = NewEstimator(false);
  auto& roof = estimator->SolcastBasePowerEstimator1();
  estimator->GetEstimatedEnergy(Start, 30);

  AdvanceTo(Start + 6 * OneHour);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 2u);
  EXPECT_EQ(Ms(roof.CurrentDataValidTo()), Ms(Start + 12 * OneHour));
  // A failure would be retried after one minute. That no request follows here shows the unchanged
  // answer was taken as a success.
  AdvanceTo(Start + 6 * OneHour + OneMinute);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 2u);
  // Archived once; the latest copy is still the same answer.
  EXPECT_EQ(DataFiles(),
            (std::vector<std::string>{"Solcast-Roof-20240131-120000.txt.gz", "Solcast-Roof.txt"}));
  EXPECT_EQ(test::ReadWholeFile(DataFile("Solcast-Roof.txt")), forecast);
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30), 1.0005f);
}

// Waits after failures double from one minute: the 503 at 0 s allows a retry at 60 s, the 500
// there allows one at 180 s. The 429 would then mean four minutes, but its Retry-After of 3600 s
// is longer and moves the retry to 3780 s. A success resets the doubling, so the next failure
// waits one minute again.
TEST_F(SolcastPowerEstimatorTest, FailuresBackOffAndTooManyRequestsWaitsForRetryAfter) {
  test::TLogCapture log;
  FServer.Script(ForecastPath1,
                 {{.Status = 503, .Body = "busy"},
                  {.Status = 500, .Body = "broken"},
                  {.Status = 429, .Headers = {{"Retry-After", "3600"}}, .Body = "slow down"},
                  {.Body = NumberedForecast(1)},
                  {.Status = 503, .Body = "busy"},
                  {.Body = NumberedForecast(2)}});
  auto estimator = NewEstimator(false);
  auto& roof = estimator->SolcastBasePowerEstimator1();
  // An HTTP error status reaches the caller as zero energy and not as an exception, unlike an
  // answer that arrives but cannot be parsed.
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(Start, 30), 0.0f);
  EXPECT_EQ(RequestsTo(ForecastPath1), 1u);

  // Polls at the given seconds after Start, and the requests made by then.
  struct TPoll {
    double Seconds;
    size_t Requests;
  };
  const double afterRetryAfter = 180 + 3600;
  const double afterSuccess = afterRetryAfter + 6 * 3600;
  for (const TPoll poll : {
           TPoll{59, 1},                   // 1 minute after the 503
           TPoll{60, 2},                   // the 500
           TPoll{179, 2},                  // 2 minutes after it
           TPoll{180, 3},                  // the 429, asking for an hour
           TPoll{afterRetryAfter - 1, 3},  // the doubling alone would have allowed 4 minutes
           TPoll{afterRetryAfter, 4},      // the forecast
           TPoll{afterSuccess - 1, 4},     // fresh for six hours
           TPoll{afterSuccess, 5},         // a 503 again
           TPoll{afterSuccess + 59, 5},    // the wait starts again at 1 minute
           TPoll{afterSuccess + 60, 6},
       }) {
    SCOPED_TRACE("at " + std::to_string(poll.Seconds) + " s");
    // A TDateTime counts in days, so seconds have to be scaled by OneSecond before they are added.
    AdvanceTo(Start + poll.Seconds * OneSecond);
    roof.FetchDataIfRequired();
    EXPECT_EQ(RequestsTo(ForecastPath1), poll.Requests);
  }
  // The second forecast is in force by now: 2.002 kW x 0.5 h = 1.001 kWh, against 1.0005 for the
  // first.
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30), 1.001f);
  EXPECT_EQ(log.LinesContaining("Got HTTP Response of 503 for Solcast-Roof").size(), 2u);
  EXPECT_EQ(log.LinesContaining("Got HTTP Response of 429 for Solcast-Roof").size(), 1u);
  EXPECT_TRUE(log.LinesContaining(APIKey).empty());
}

// With six hours of validity each array asks at 00:00, 06:00, 12:00 and 18:00, which makes 4 x 2 =
// 8 requests a day, below the ten in the name.
TEST_F(SolcastPowerEstimatorTest, TwoArraysStayWithinTenRequestsPerUTCDay) {
  // Replaces the fixture's Brisbane zone for this test, so that local midnight is also the start
  // of the UTC day.
  test::TScopedTimeZone utc("UTC");
  std::vector<TScriptedAnswer> answers1;
  std::vector<TScriptedAnswer> answers2;
  // Each answer differs from the one before, and the offset of 100 keeps the arrays' texts apart
  // as well. Thirty are more than the eight each array uses in two days.
  for (int n = 0; n < 30; ++n) {
    answers1.push_back({.Body = NumberedForecast(n)});
    answers2.push_back({.Body = NumberedForecast(100 + n)});
  }
  FServer.Script(ForecastPath1, answers1);
  FServer.Script(ForecastPath2, answers2);
  // The first use at midnight UTC, then two whole days polled every second.
  const TDateTime midnight = EncodeDateTime(2024, 2, 1);
  AdvanceTo(midnight);
  auto estimator = NewEstimator(true);
  estimator->GetEstimatedEnergy(midnight, 30);
  std::vector<size_t> requestsPerDay;
  size_t requestsBefore = 0;
  for (int day = 0; day < 2; ++day) {
    // Second 0 of the first day is left out because GetEstimatedEnergy above has already used it.
    // The second day starts at 0, where a new request falls due.
    for (int second = day == 0 ? 1 : 0; second < 86400; ++second) {
      AdvanceTo(midnight + day + second * OneSecond);
      estimator->SolcastBasePowerEstimator1().FetchDataIfRequired();
      estimator->SolcastBasePowerEstimator2().FetchDataIfRequired();
    }
    const size_t requests = FServer.Requests().size();
    // The server's list keeps growing, so a day's share is the difference from the previous total.
    requestsPerDay.push_back(requests - requestsBefore);
    requestsBefore = requests;
  }
  // Every six hours for each array.
  EXPECT_EQ(requestsPerDay, (std::vector<size_t>{8, 8}));
  EXPECT_EQ(RequestsTo(ForecastPath1), 8u);
}

// A parse error during the first use is passed on to the caller as EConvertError, but polling has
// been started all the same. The next good answer therefore repairs the forecast without another
// first use.
TEST_F(SolcastPowerEstimatorTest, ABadAnswerReachesTheFirstCallerAndPollingCarriesOn) {
  FServer.Script(ForecastPath1, {{.Body = "<html>maintenance</html>"},
                                 {.Body = Forecast({{"2024-01-31T04:00:00Z", 2, 1, 3}})}});
  auto estimator = NewEstimator(false);
  auto& roof = estimator->SolcastBasePowerEstimator1();
  EXPECT_THROW(estimator->GetEstimatedEnergy(Start, 30), EConvertError);
  EXPECT_TRUE(roof.Polling());
  // Zero means that no valid data has been received yet.
  EXPECT_EQ(Ms(roof.CurrentDataValidTo()), Ms(0));
  // The bad answer was kept, then it counts as a failure: retried after a minute.
  EXPECT_EQ(test::Zcat(DataFile("Solcast-Roof-20240131-120000.txt.gz")),
            "<html>maintenance</html>");
  AdvanceTo(Start + 59 * OneSecond);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 1u);
  AdvanceTo(Start + OneMinute);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 2u);
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30), 1.0f);
}

TEST_F(SolcastPowerEstimatorTest, TheSameBadAnswerAgainIsNotTrusted) {
  FServer.Script(ForecastPath1, {{.Body = "{}"}});
  auto estimator = NewEstimator(false);
  auto& roof = estimator->SolcastBasePowerEstimator1();
  EXPECT_THROW(estimator->GetEstimatedEnergy(Start, 30), EConvertError);
  AdvanceTo(Start + OneMinute);
  roof.FetchDataIfRequired();  // the same text: a failure, not a fresh forecast
  EXPECT_EQ(RequestsTo(ForecastPath1), 2u);
  // An identical good answer would have extended the validity; it stays at zero here because the
  // earlier text was never parsed successfully.
  EXPECT_EQ(Ms(roof.CurrentDataValidTo()), Ms(0));
  // The repeat at 60 s was the second failure in a row, so the wait is two minutes: nothing is
  // sent at 179 s, and the third request goes out at 180 s.
  AdvanceTo(Start + 3 * OneMinute - OneSecond);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 2u);
  AdvanceTo(Start + 3 * OneMinute);
  roof.FetchDataIfRequired();
  EXPECT_EQ(RequestsTo(ForecastPath1), 3u);
}

// A second array without both its resource id and its name asks nobody:
// no request, and so no false error in the log, not even at the first use.
TEST_F(SolcastPowerEstimatorTest, WithOneArrayConfiguredTheSecondNeverPolls) {
  FServer.Script(ForecastPath1, {{.Body = Forecast({{"2024-01-31T04:00:00Z", 2, 1, 3}})}});
  const std::pair<const char*, const char*> secondArrays[] = {{"", ""}, {"R2", ""}, {"", "Shed"}};
  // The server lives through the three passes and keeps its request list, so the expected total is
  // carried along and raised by one in each pass.
  size_t requests = 0;
  for (const auto& [resourceID, name] : secondArrays) {
    SCOPED_TRACE(std::string("ResourceID2=") + resourceID + " ArrayName2=" + name);
    test::TLogCapture log;
    auto estimator = NewEstimator(false);
    estimator->SetResourceID2(resourceID);
    estimator->SetArrayName2(name);
    EXPECT_FALSE(estimator->ValidationProblem());
    EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30), 1.0f);
    // Even a direct call must send nothing for the incomplete array; the request count below would
    // show it.
    estimator->SolcastBasePowerEstimator2().FetchDataIfRequired();
    EXPECT_TRUE(estimator->SolcastBasePowerEstimator1().Polling());
    EXPECT_FALSE(estimator->SolcastBasePowerEstimator2().Polling());
    EXPECT_EQ(FServer.Requests().size(), ++requests) << "array 1's request only";
    EXPECT_EQ(RequestsTo(ForecastPath1), requests);
    EXPECT_TRUE(log.LinesContaining("Got HTTP Response").empty());
    EXPECT_TRUE(log.LinesContaining("TMyNativeHTTPClient.Get Error").empty());
    // Ends this estimator's polling before its saved copy is removed below.
    estimator->StopThreads();
    // So the next estimator asks again rather than reading array 1's copy.
    std::filesystem::remove(DataFile("Solcast-Roof.txt"));
  }
}

// In the URL the slash, question mark, equals sign and hash of the resource id are
// percent-encoded, so it stays a single path segment. In file names the slashes of the array name
// become underscores, turning "../../evil" into ".._.._evil" inside the data folder.
TEST_F(SolcastPowerEstimatorTest, SettingsCannotLeaveTheirPathSegmentOrTheDataFolder) {
  const std::string escapedPath = "/rooftop_sites/..%2Fsites%3Fx%3D1%23y/forecasts";
  FServer.Script(escapedPath, {{.Body = Forecast({{"2024-01-31T04:00:00Z", 2, 1, 3}})}});
  auto estimator = NewEstimator(false);
  estimator->SetResourceID1("../sites?x=1#y");
  estimator->SetArrayName1("../../evil");
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(EncodeDateTime(2024, 1, 31, 13, 30), 30), 1.0f);
  ASSERT_EQ(FServer.Requests().size(), 1u);
  EXPECT_EQ(FServer.Requests()[0].Target, escapedPath + "?format=json");
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"Solcast-.._.._evil-20240131-120000.txt.gz",
                                                   "Solcast-.._.._evil.txt"}));
}

// Refused when the settings are validated, so the array never asks, and
// the key is in no message.
TEST_F(SolcastPowerEstimatorTest, AnAPIKeyWithALineBreakIsNeverSent) {
  test::TLogCapture log;
  auto estimator = NewEstimator(false);
  estimator->SetAPIKey(APIKey + "\r\nX-Injected: 1");
  // The fallback to an empty problem makes a missing validation error show up as a failed
  // comparison rather than an exception from reading an empty optional.
  EXPECT_EQ(estimator->ValidationProblem().value_or(TValidationProblem{}).Message,
            "APIKey must not contain a line break");
  // The refused setting does not throw at this point either: the estimate is 0, and neither a
  // request nor polling follows.
  EXPECT_FLOAT_EQ(estimator->GetEstimatedEnergy(Start, 30), 0.0f);
  EXPECT_TRUE(FServer.Requests().empty());
  EXPECT_FALSE(estimator->SolcastBasePowerEstimator1().Polling());
  EXPECT_TRUE(log.LinesContaining(APIKey).empty());
}

TEST_F(SolcastPowerEstimatorTest, LoadedSettingsReachBothArraysAndTheKeyIsStoredProtected) {
  // Redirects the user's configuration folder into the temporary one, so the test leaves the real
  // one alone.
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", FFolder.File("config"));
  TIniFileSettingsStore store;
  store.LoadFromString(
      "[GenerationEstimator]\nType=SolcastPowerEstimator\nAPIKey=" + APIKey +
      "\nResourceID1=R1\nArrayName1=Roof\nResourceID2=R2\nArrayName2=Shed\nPercentile=30\n");
  TPowerEstimatorFactory factory;
  // The factory finds the class through the Type entry of the settings, so it must be registered
  // before the object is created.
  factory.RegisterClass(TSolcastPowerEstimator::StaticClassType());
  auto created = factory.CreateObjectFromSubPath(store, "GenerationEstimator");
  auto& estimator = dynamic_cast<TSolcastPowerEstimator&>(*created);
  // Key and percentile appear once in the settings and must reach both arrays, whereas resource id
  // and name are separate for each.
  for (TSolcastBasePowerEstimator* array :
       {&estimator.SolcastBasePowerEstimator1(), &estimator.SolcastBasePowerEstimator2()}) {
    EXPECT_EQ(array->APIKey(), APIKey);
    EXPECT_EQ(array->Percentile(), 30);
    EXPECT_FALSE(array->ValidationProblem());
  }
  EXPECT_EQ(estimator.SolcastBasePowerEstimator2().ResourceID(), "R2");
  EXPECT_EQ(estimator.SolcastBasePowerEstimator2().ArrayName(), "Shed");

  // Writes into the same store that was loaded with the plain key, so the search below also proves
  // that the old entry was replaced.
  estimator.WriteSettingsToSubPath(store, "GenerationEstimator");
  const std::string written = store.StringData();
  EXPECT_EQ(written.find(APIKey), std::string::npos);
  EXPECT_NE(written.find("APIKey=protected:v1:"), std::string::npos);
  EXPECT_NE(written.find("ResourceID2=R2"), std::string::npos);
}

// Checks the built-in default address and the name of the variable that the fixture sets to send
// requests to the local server instead.
TEST(SolcastServiceHostTest, TheBuildNamesTheRealHost) {
  EXPECT_STREQ(TSolcastBasePowerEstimator::ServiceHost.BuildDefault, "https://api.solcast.com.au");
  EXPECT_STREQ(TSolcastBasePowerEstimator::ServiceHost.EnvironmentVariable, "CORVANTA_SOLCAST_URL");
}

}  // namespace
}  // namespace corvanta
