/*
 * Checks what the Amber and LocalVolts price sources have in common: the time rules, the factory
 * that picks a class from settings, validation, refusal to talk over a bad header or certificate,
 * and the life of the poll timer. Plain tests call static members or a factory directly. Fixture
 * tests load a source from settings text, freeze the clock, then drive it by a single Tick, by
 * handing text to ProcessResponse, or by its real timer. Outcomes are read from the log, the
 * server's recorded requests, the Data folder and the price getters. The clock must be set before
 * a timer is enabled, because SetNow may not run beside a source's thread.
 */
#include "prices/GridPriceDataSource.h"

#include <gtest/gtest.h>

#include "CriticalErrorRecorder.h"
#include "PriceSourceTestFixture.h"
#include "framework/CredentialProtection.h"
#include "framework/IniFileSettingsStore.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/LocalVoltsPriceDataSource.h"
#include "prices/PollingGridPriceDataSource.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using test::THttpsTestServer;
using test::TLogCapture;
using test::TScopedEnvironmentVariable;

TDateTime Jan31(int hour, int minute, int second = 0, int milliSecond = 0) {
  return EncodeDateTime(2024, 1, 31, hour, minute, second, milliSecond);
}

// Registers the class before reading its field list. The names keep the list's order and callers
// compare the whole vector, so a field that is added, dropped or moved makes the comparison fail.
std::vector<std::string> FieldNames(TClassRef classType) {
  TObjectUtils::RegisterClass(classType);
  std::vector<std::string> names;
  for (const auto& field : classType->FieldsList()) names.push_back(field->FieldName());
  return names;
}

TEST(GridPriceDataSourceEndCheckTime, IsTheNextNineOClockLocal) {
  // Exactly 09:00 answers itself, while one millisecond later already answers 09:00 on 1 February,
  // so the boundary belongs to the earlier day.
  const struct {
    TDateTime Now;
    TDateTime End;
  } cases[] = {
      {Jan31(8, 59), Jan31(9, 0)},
      {Jan31(9, 0), Jan31(9, 0)},
      {Jan31(9, 0, 0, 1), EncodeDateTime(2024, 2, 1, 9, 0)},
      {Jan31(9, 0, 1), EncodeDateTime(2024, 2, 1, 9, 0)},
      {Jan31(0, 0), Jan31(9, 0)},
      {Jan31(23, 59, 59, 999), EncodeDateTime(2024, 2, 1, 9, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DateTimeToStr(c.Now));
    // A TDateTime is a floating-point count of days, so the two are compared as whole milliseconds
    // rather than bit for bit.
    EXPECT_EQ(DateTimeToMilliseconds(TGridPriceDataSource::EndCheckTime(c.Now)),
              DateTimeToMilliseconds(c.End));
  }
}

TEST(GridPriceDataSourceCurrentInterval, ContainsNowAndStartsNoMoreThanAMinuteAhead) {
  const TDateTime now = EncodeDateTime(2024, 1, 31, 4, 0, 0);
  const double ms = OneSecond / 1000;
  // The end is exclusive: an interval ending at now is over, one ending a millisecond later is
  // current. The start may lie up to and including one minute ahead, so 04:01:00.000 passes and
  // 04:01:00.001 does not. Two zero times are not current.
  const struct {
    TDateTime Start, End;
    bool Current;
  } cases[] = {
      {now - 5 * OneMinute, now + ms, true},
      {now - 5 * OneMinute, now, false},
      {now + OneMinute, now + 5 * OneMinute, true},
      {now + OneMinute + ms, now + 5 * OneMinute, false},
      {now + OneHour, now + OneHour + 5 * OneMinute, false},
      {0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TGridPriceDataSource::IsCurrentInterval(c.Start, c.End, now), c.Current)
        << FormatDateTime("hh:nn:ss.zzz", c.Start) << " to "
        << FormatDateTime("hh:nn:ss.zzz", c.End);
  }
}

TEST(GridPriceDataSourceClasses, AmberIsTheDefaultAndEachDeclaresItsSettings) {
  TGridPriceDataSourceFactory factory;
  factory.RegisterClass(TAmberPriceDataSource::StaticClassType());
  factory.RegisterClass(TLocalVoltsPriceDataSource::StaticClassType());

  EXPECT_EQ(factory.DefaultClassType(), TAmberPriceDataSource::StaticClassType());
  // An unknown type name falls back to the default class instead of failing, so a mistyped Type in
  // the settings yields an Amber source.
  EXPECT_EQ(factory.ClassTypeForTypeStr("Unknown"), TAmberPriceDataSource::StaticClassType());
  EXPECT_EQ(factory.ClassTypeForTypeStr("LocalVolts"),
            TLocalVoltsPriceDataSource::StaticClassType());
  EXPECT_EQ(TAmberPriceDataSource::StaticClassType()->TypeDescription(), "Amber");
  EXPECT_EQ(TLocalVoltsPriceDataSource::StaticClassType()->TypeDescription(), "Local Volts");
  // GetPriceDelay comes first in both lists, ahead of the fields that differ by service.
  EXPECT_EQ(FieldNames(TAmberPriceDataSource::StaticClassType()),
            (std::vector<std::string>{"GetPriceDelay", "APIKey", "SiteID"}));
  EXPECT_EQ(FieldNames(TLocalVoltsPriceDataSource::StaticClassType()),
            (std::vector<std::string>{"GetPriceDelay", "APIKey", "PartnerID"}));
  EXPECT_TRUE(
      TAmberPriceDataSource::StaticClassType()->FieldsList().Field("APIKey")->IsCredential());
  EXPECT_TRUE(
      TLocalVoltsPriceDataSource::StaticClassType()->FieldsList().Field("APIKey")->IsCredential());

  // GetPriceDelay is left out of the settings on purpose, so the 20 checked below is its default.
  // The cast shows that Type chose the concrete class, and the assertion stops the test before a
  // null pointer is used.
  TIniFileSettingsStore store;
  store.LoadFromString("[PriceDataSource]\nType=LocalVolts\nAPIKey=k\nPartnerID=p\n");
  auto source = factory.CreateObjectFromSubPath(store, "PriceDataSource");
  auto* localVolts = dynamic_cast<TLocalVoltsPriceDataSource*>(source.get());
  ASSERT_NE(localVolts, nullptr);
  EXPECT_EQ(localVolts->GetPriceDelay(), 20);
  EXPECT_EQ(localVolts->PartnerID(), "p");
  EXPECT_FALSE(localVolts->ValidationProblem());
}

TEST(GridPriceDataSourceClasses, TheProcessWideFactoryTakesRegistrationsInOrder) {
  TGridPriceDataSourceFactory& factory = GridPriceDataSourceFactory();
  EXPECT_EQ(factory.FactoryClassName(), "TGridPriceDataSourceFactory");
  EXPECT_EQ(&factory, &GridPriceDataSourceFactory());
  // The factory is shared by the whole process and may already hold classes, so positions are
  // counted from its present size. The two registrations are not undone here and remain for tests
  // that run later in the process.
  const size_t before = factory.KnownClasses().size();
  RegisterGridPriceDataSourceClass(TAmberPriceDataSource::StaticClassType());
  RegisterGridPriceDataSourceClass(TLocalVoltsPriceDataSource::StaticClassType());
  ASSERT_EQ(factory.KnownClasses().size(), before + 2);
  EXPECT_EQ(factory.KnownClasses()[before], TAmberPriceDataSource::StaticClassType());
  EXPECT_EQ(factory.KnownClasses()[before + 1], TLocalVoltsPriceDataSource::StaticClassType());
}

class GridPriceDataSourceTest : public test::PriceSourceTest {};

TEST_F(GridPriceDataSourceTest, SettingsThatWouldBreakARequestFailValidation) {
  // Each case blanks one required setting and leaves the other filled, so the field named in the
  // problem can only be the blank one.
  const struct {
    std::string Settings;
    bool Amber;
    std::string Field;
  } cases[] = {
      {"APBLmj=\nQdyzUJ=F7\n", true, "APIKey"},
      {"APIKey=k\nSiteID=\n", true, "SiteID"},
      {"APIKey=\nPartnerID=p\n", false, "APIKey"},
      {"APIKey=k\nPartnerID=\n", false, "PartnerID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Settings);
    std::unique_ptr<TGridPriceDataSource> source;
    if (c.Amber) {
      source = Load<TAmberPriceDataSource>(c.Settings);
    } else {
      source = Load<TLocalVoltsPriceDataSource>(c.Settings);
    }
    const std::optional<TValidationProblem> problem = source->ValidationProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->FieldName, c.Field);
  }

  // A line break cannot come from the settings file, but can from the dialog.
  auto amber = Load<TAmberPriceDataSource>("APLGbs=u\nDofiZZ=L6\n");
  amber->SetAPIKey("secret\r\nX-Injected: 1");
  auto localVolts = Load<TLocalVoltsPriceDataSource>("APIKey=k\nPartnerID=p\n");
  localVolts->SetPartnerID("p\n");
  // The casts give the braced list a single element type; pointers to two different classes would
  // not let the loop deduce one.
  for (TGridPriceDataSource* source : {static_cast<TGridPriceDataSource*>(amber.get()),
                                       static_cast<TGridPriceDataSource*>(localVolts.get())}) {
    const std::optional<TValidationProblem> problem = source->ValidationProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Message, problem->FieldName + " must not contain a line break");
    // The message names the field but must not quote its value, since the value may be a key.
    EXPECT_EQ(problem->Message.find("secret"), std::string::npos);
  }
}

TEST_F(GridPriceDataSourceTest, AHeaderWithALineBreakIsNeverSentAndTheLogSaysWhy) {
  TLogCapture log;
  Server.Script("/v1/sites/S1/prices/current", {{.Status = 200, .Body = "[]"}});
  // The settings file cannot hold a line break, but a protected key can
  // decrypt to one; the header is then built from it at load.
  test::TTempDirectory configHome;
  // Set before ProtectCredential runs, so that protecting the key and loading it again see the
  // same scratch configuration folder and not the user's own.
  TScopedEnvironmentVariable userConfig("XDG_CONFIG_HOME", configHome.Path());
  auto source = Load<TAmberPriceDataSource>(
      "SildHR=J3\nNPAXhc=" + ProtectCredential("secret\r\nX-Injected: 1") + "\n");

  SetNow(Jan31(3, 45));
  // Ten ticks five minutes apart, from 03:45 to 04:30. Each one logs a failed request, yet the
  // warning about repeated failures is expected only once in all of them.
  for (int failure = 0; failure < 10; ++failure) {
    Tick(*source);
    Advance(5 * 60 * 1000);
  }
  // The server has a good answer scripted, so an empty request list shows that the header was
  // refused before anything was sent.
  EXPECT_TRUE(Server.Requests().empty());
  EXPECT_EQ(log.LinesContaining("Got HTTP Response of 1000 for Amber").size(), 10u);
  const auto warnings = log.LinesContaining("Amber requests keep failing");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("(Authorization) not sent: its value contains CR, LF or NUL"),
            std::string::npos);
  // Covers the whole captured log, the warning included: it may name the header and the reason but
  // not the key.
  EXPECT_TRUE(log.LinesContaining("secret").empty());
}

TEST_F(GridPriceDataSourceTest, AServerThatIsNotTrustedGivesNoData) {
  THttpsTestServer impostor(THttpsTestServer::TCertificate::Untrusted);
  impostor.Script("/v1/sites/S1/prices/current", {{.Status = 200, .Body = "[]"}});
  // Replaces, for this test, the host address the fixture set, so the source calls the server with
  // the untrusted certificate.
  TScopedEnvironmentVariable host("CORVANTA_AMBER_URL", impostor.BaseURL());
  TLogCapture log;
  auto source = Load<TAmberPriceDataSource>("APLGbs=u\nDofiZZ=L6\n");
  SetNow(Jan31(3, 45));
  Tick(*source);
  EXPECT_EQ(log.LinesContaining("Got HTTP Response of 1000 for Amber").size(), 1u);
  // That server would answer 200, so a source that ignored the certificate would leave an archived
  // answer here. The empty request list that follows shows the key was not sent either.
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_TRUE(impostor.Requests().empty());
}

// Half-hour intervals from 20:00 local on 31 January, read from a LocalVolts
// answer, asked at 20:00 local: the window runs to 09:00 on 1 February.
TEST_F(GridPriceDataSourceTest, AnswersTheManagersQuestionsOverTheWindowToNineOClock) {
  auto source = Load<TLocalVoltsPriceDataSource>("APIKey=k\nPartnerID=p\n");
  const auto interval = [](const char* endUTC, const char* rate) {
    return std::string(R"({"intervalDuration":30,"intervalEnd":")") + endUTC +
           R"(","earningsAllVarRate":")" + rate + R"(","quality":"Exp"})";
  };
  // Each start is the end less 30 minutes, in Brisbane time: 20:00 at 40, 20:30 at 10, then on 1
  // February 08:30 at 30, 09:00 at 5 and 09:30 at 50. Only the first three start inside the
  // window.
  source->ProcessResponse(
      "[" + interval("2024-01-31T10:30:00Z", "40") + "," + interval("2024-01-31T11:00:00Z", "10") +
      "," + interval("2024-01-31T23:00:00Z", "30") + "," + interval("2024-01-31T23:30:00Z", "5") +
      "," + interval("2024-02-01T00:00:00Z", "50") + "]");
  // The mock clock reads the same as local and UTC; here it stands for local.
  SetNow(Jan31(20, 0));

  // Asking for no time gives the highest price in the window, 40. One hour takes 1800 s at 40 and
  // the rest at 30, so 30 completes it. Two hours need 7200 s but the window holds 5400 s, which
  // gives 0.
  EXPECT_FLOAT_EQ(source->GetMinSellPrice(0), 40) << "09:00 itself is outside the window";
  EXPECT_FLOAT_EQ(source->GetMinSellPrice(1.0f), 30);
  EXPECT_FLOAT_EQ(source->GetMinSellPrice(2.0f), 0);
  // The drop at 09:00 is outside the window; the one at 20:30 is the last inside.
  EXPECT_EQ(DateTimeToMilliseconds(source->GetHighPriceEnd(25)),
            DateTimeToMilliseconds(Jan31(20, 30)));
  // No interval inside the window reaches 45, as the one at 50 starts at 09:30, so there is no
  // drop to find and the start of the window is returned.
  EXPECT_EQ(DateTimeToMilliseconds(source->GetHighPriceEnd(45)), DateTimeToMilliseconds(Now()));
  EXPECT_TRUE(LockIsFree(*source));
}

TEST_F(GridPriceDataSourceTest, TheTimerPollsOnceEnabledAndStopsWhenDisabledOrDestroyed) {
  // Without intervalDuration the interval is five minutes long, 04:00 to 04:05 UTC, and so holds
  // the frozen 04:02.
  Server.Script("/v1/customer/interval",
                {{.Status = 200,
                  .Body = R"([{"intervalEnd":"2024-01-31T04:05:00Z",)"
                          R"("earningsAllVarRate":"7.5","quality":"Fcst"}])"}});
  SetNow(Jan31(4, 2));
  auto source = Load<TLocalVoltsPriceDataSource>("APIKey=k\nPartnerID=p\n");
  source->SetEnabled(true);
  EXPECT_TRUE(source->Enabled());
  // Generous bound: the first tick is due one second after enabling. The
  // server logs the request before it answers, so the price is what shows
  // the tick has finished.
  ASSERT_TRUE(test::Eventually([&] { return source->CurrentSellPrice() == 7.5f; }));
  source->SetEnabled(false);
  EXPECT_FALSE(source->Enabled());
  const size_t afterDisable = Server.Requests().size();
  EXPECT_FLOAT_EQ(source->CurrentSellPrice(), 7.5f) << "prices stay after disabling";

  // Enabled again and destroyed while its timer runs.
  source->SetEnabled(true);
  source.reset();
  // The timer may or may not have managed a tick between enabling and destruction, so either none
  // or one more request is accepted.
  EXPECT_LE(Server.Requests().size(), afterDisable + 1);
}

// A polling source that forgets to stop polling in its own destructor. It
// holds a final price from now until a year from now, so its ticks never fetch: the
// timer thread only ever runs the polling class's own code.
class TForgetfulPriceSource : public TPollingGridPriceDataSource {
 public:
  CORVANTA_CLASS(TForgetfulPriceSource, TPollingGridPriceDataSource)

  TForgetfulPriceSource() {
    // The interval is set under the source's lock, which the guard gives back when the constructor
    // ends.
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    // Adding 365 to a TDateTime adds days. Both ends are in UTC.
    SetCurrentInterval(10, false, UTCNow(), UTCNow() + 365);
  }

 protected:
  void InternalFetchPrices() override {}
};

CORVANTA_DEFINE_CLASS(TForgetfulPriceSource)

TEST(PollingPriceSourceLifetimeTest, ATimerStillRunningInTheBaseDestructorIsReportedUnlessStopped) {
  auto stopped = std::make_unique<TForgetfulPriceSource>();
  stopped->SetEnabled(true);
  ASSERT_TRUE(stopped->Polling());
  // Stopping the timer while the object is still whole is what keeps the destruction that follows
  // free of a report.
  stopped->StopThreads();
  EXPECT_FALSE(stopped->Polling());
  test::ExpectQuietWhenDestroyed(std::move(stopped));

  // The same steps without StopThreads: the timer is still running when the base destructor is
  // reached, and the report names it by class and timer.
  auto forgotten = std::make_unique<TForgetfulPriceSource>();
  forgotten->SetEnabled(true);
  ASSERT_TRUE(forgotten->Polling());
  test::ExpectReportedWhenDestroyed(std::move(forgotten), "TForgetfulPriceSource.Timer");
}

}  // namespace
}  // namespace corvanta
