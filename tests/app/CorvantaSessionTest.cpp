#include "app/CorvantaSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "HistoryRows.h"
#include "HttpsTestServer.h"
#include "ModbusTestServer.h"
#include "TestSupport.h"
#include "app/ProgramVersion.h"
#include "app/StatusSocket.h"
#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "history/HistoryReport.h"
#include "history/HistorySchema.h"
#include "history/HistoryStore.h"
#include "history/SqliteDatabase.h"
#include "runtime/LocalSocket.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using nlohmann::json;

// Records what the session shows.
class TRecordingView : public ICorvantaView {
 public:
  void ClearStatus() override {
    ++Clears;
    RowTexts = {};
  }
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override {
    for (TBatteryData row : rows) RowTexts[row] = StatusRowText(controller, row);
    if (std::find(rows.begin(), rows.end(), bdCurrentCommand) != rows.end()) {
      CommandRows.push_back(StatusRowText(controller, bdCurrentCommand));
    }
  }
  void ShowDecision(const TBatteryManager& manager) override {
    Decisions.push_back(manager.LastDecisionDetails());
  }
  void ShowInvalidConfiguration(const std::vector<TValidationFailure>& failures) override {
    const TValidationFailure& first = failures.front();
    Failures.push_back(first.Section + "." + first.Problem.FieldName + ": " +
                       first.Problem.Message);
  }
  void ShowDryRunWrite(const std::string& text) override { DryRunWrites.push_back(text); }
  void ShowNotice(const std::string& text) override { Notices.push_back(text); }
  void ShowControllerProblem(const std::string& problem) override { Problems.push_back(problem); }
  void ShowRecordedEnergy(const TRecordedEnergy& energy) override {
    TodayLines.push_back(TodayLine(energy.Today));
  }

  int Clears = 0;
  // The text each row shows now.
  std::array<std::string, BatteryDataRowCount> RowTexts;
  std::vector<std::string> Decisions;
  std::vector<std::string> Failures;
  std::vector<std::string> DryRunWrites;
  // The Current Command row each time it was shown.
  std::vector<std::string> CommandRows;
  std::vector<std::string> Notices;
  // Each problem shown, "" when it ended.
  std::vector<std::string> Problems;
  std::vector<std::string> TodayLines;
};

// The status socket of the program folder `folder`: a connected client.
std::unique_ptr<TLocalSocketClient> ConnectToStatus(const std::string& folder) {
  auto client = std::make_unique<TLocalSocketClient>();
  EXPECT_EQ(client->Connect(folder + "/" + StatusSocketFileName), TLocalConnectResult::Connected)
      << client->LastError();
  return client;
}

// The next line `client` gets, as JSON; null with a test failure when none
// comes.
json NextStatus(TLocalSocketClient& client) {
  const std::optional<std::string> line = client.ReadLine(test::Patience);
  EXPECT_TRUE(line) << (client.Closed() ? "closed" : "no line in time");
  return line ? json::parse(*line) : json();
}

// What the status socket of `folder` answers now.
json StatusOf(const std::string& folder) {
  const auto client = ConnectToStatus(folder);
  EXPECT_TRUE(client->SendLine(R"({"request":"status"})"));
  return NextStatus(*client);
}

class CorvantaSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramFolder(FFolder.Path()); }
  void TearDown() override { SetProgramFolder(""); }

  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
  TRecordingView FView;
};

TEST_F(CorvantaSessionTest, AFirstStartShowsWhyNothingRunsAndCreatesNoSettingsFile) {
  {
    TCorvantaSession session(FView);
    session.Start();
    EXPECT_FALSE(session.Initialise());
    EXPECT_EQ(FView.Clears, 1);
    EXPECT_EQ(FView.Failures,
              std::vector<std::string>{"PriceDataSource.APIKey: Please enter API Key"});
    EXPECT_TRUE(DirectoryExists(FFolder.File("Data")));
    EXPECT_FALSE(FileExists(FFolder.File("Settings.ini")));
  }
  const std::vector<std::string> log = SplitLines(test::ReadWholeFile(FFolder.File("log.txt")));
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log.front().find(" Normal Starting Corvanta!"), std::string::npos) << log.front();
  EXPECT_NE(log.back().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << log.back();
}

// A reload builds every component again from the file as it is now, and the
// view starts empty again.
// What the folder's store holds of today reaches the view and the status
// answer, though nothing runs: the store works it out when it opens.
TEST_F(CorvantaSessionTest, TheTodayLineComesFromTheStoreAndIsInTheStatusAnswer) {
  const test::TScopedTimeZone zone("Australia/Brisbane");
  const TDateTime day = EncodeDateTime(2024, 10, 6);
  const int64_t ten = LocalDayStartUTC(day) + 10 * 3600;
  {
    // 10:00 to 12:00: 3 kW exported at a final 20 c/kWh, forced from 11:00.
    THistoryStore store(FFolder.File(HistoryFileName));
    for (const TMinuteReading& row : test::MinuteRows(ten, 120, {.GridExport = 3, .Count = 12})) {
      store.Record(row);
    }
    store.Record(TPriceRecord{ten, ten + 7200, 20, true, "Test"});
    store.Record(TDecisionRecord{.Time = ten + 3600, .Mode = "Force Export", .Rate = 3});
  }
  SetTimeSource(
      std::make_unique<test::TZonedFrozenClock>(LocalToUTC(day + 12 * OneHour + 30 * OneSecond)));
  {
    TCorvantaSession session(FView);
    session.Start();
    EXPECT_FALSE(session.Initialise());
    ASSERT_TRUE(test::Eventually([&] {
      ProcessMainThreadQueue();
      return !FView.TodayLines.empty();
    }));
    const std::string line =
        "Today: exported 6.0 kWh, earned $1.20 (forced export 3.0 kWh, $0.60); "
        "600 minutes without readings";
    EXPECT_EQ(FView.TodayLines, std::vector<std::string>{line});
    EXPECT_EQ(StatusOf(FFolder.Path())["today"], line);
  }
  SetTimeSource(nullptr);
}

TEST_F(CorvantaSessionTest, AReloadRebuildsFromTheFileAsItIsNow) {
  TCorvantaSession session(FView);
  session.Start();
  session.Initialise();
  EXPECT_EQ(session.Config()->ComponentOf("PriceDataSource")->TypeStr(), "Amber");

  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[PriceDataSource]\nType=LocalVolts\nAPIKey=key\nPartnerID=42\n");
  EXPECT_FALSE(session.Reload());
  EXPECT_EQ(session.Config()->ComponentOf("PriceDataSource")->TypeStr(), "LocalVolts");
  EXPECT_EQ(FView.Clears, 2);
  ASSERT_EQ(FView.Failures.size(), 2u);
  EXPECT_EQ(FView.Failures[1], "BatteryController.Address: Please enter Address")
      << "the price source now validates, so the next role is the first to refuse";
}

// The desktop program and the service share the start: a second one on the
// same folder is refused before it writes a line into the first one's log.
TEST_F(CorvantaSessionTest, ASecondSessionOnTheSameFolderIsRefused) {
  TCorvantaSession first(FView);
  first.Start();
  TRecordingView otherView;
  TCorvantaSession second(otherView);
  try {
    second.Start();
    FAIL() << "the second session started";
  } catch (const EAlreadyRunning& e) {
    EXPECT_EQ(e.Message(), "Another Corvanta is already running in " + FFolder.Path() + " (pid " +
                               std::to_string(::getpid()) + ")");
  }
  const std::string log = test::ReadWholeFile(FFolder.File("log.txt"));
  EXPECT_EQ(log.find("Starting Corvanta!"), log.rfind("Starting Corvanta!"))
      << "one start in the log: " << log;
  EXPECT_EQ(SplitLines(test::ReadWholeFile(FFolder.File("corvanta.lock"))),
            std::vector<std::string>{std::to_string(::getpid())});
  EXPECT_EQ(StatusOf(FFolder.Path())["version"], ProgramVersion())
      << "the first session's status socket still answers";
}

// The status socket is there while the session runs, replacing one a killed
// program left, and answers with what the session shows; the orderly stop
// removes it.
TEST_F(CorvantaSessionTest, TheStatusSocketRunsWithTheSessionAndTellsWhyNothingRuns) {
  const std::string path = FFolder.File(StatusSocketFileName);
  test::LeaveStaleSocket(path);
  TCorvantaSession session(FView);
  session.Start();
  EXPECT_FALSE(session.Initialise());
  const json status = StatusOf(FFolder.Path());
  ASSERT_TRUE(status["invalidConfiguration"].is_array()) << status.dump();
  EXPECT_EQ(status["invalidConfiguration"][0], "[PriceDataSource] APIKey: Please enter API Key");
  EXPECT_EQ(status["invalidConfiguration"].size(), session.Config()->ValidationFailures().size());
  EXPECT_EQ(status["dryRun"], false);
  EXPECT_TRUE(status["command"].is_null());
  EXPECT_TRUE(status["decision"].is_null());
  ASSERT_EQ(status["rows"].size(), size_t{BatteryDataRowCount});
  for (const json& row : status["rows"]) EXPECT_EQ(row["text"], "");
  EXPECT_EQ(status["rows"][0]["caption"], "Battery Status");

  session.Shutdown();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// It is the folder that is locked: deleting the lock file lets no second
// session in.
TEST_F(CorvantaSessionTest, DeletingTheLockFileLetsNoSecondSessionIn) {
  TCorvantaSession first(FView);
  first.Start();
  ASSERT_EQ(::unlink(FFolder.File("corvanta.lock").c_str()), 0);
  TRecordingView otherView;
  TCorvantaSession second(otherView);
  EXPECT_THROW(second.Start(), EAlreadyRunning);
}

// ---------------------------------------------------------------- guards

using test::TModbusBank;
using test::TModbusFault;
using test::TModbusRequest;
using test::TScriptedAnswer;

const std::string PricesPath = "/v1/sites/S1/prices/current";
// A price above every floor: with no reserve and no target level the
// battery at 80 % always has energy to sell, so it is force export.
constexpr double ExportPrice = 500;

// ISO 8601 text of a UTC time.
std::string ISO(TDateTime utc) {
  return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'Z'", utc, TFormatSettings::Invariant());
}

// An Amber answer whose final current feed-in interval runs from `start` to
// `end` (UTC) at `price` c/kWh earned.
std::string AmberAnswer(TDateTime start, TDateTime end, double price) {
  return R"([{"type":"CurrentInterval","channelType":"feedIn","startTime":")" + ISO(start) +
         R"(","endTime":")" + ISO(end) + R"(","perKwh":)" + std::to_string(-price) +
         R"(,"estimate":false}])";
}

// A session against the real peers: the Amber service on a local HTTPS
// server, a Sigenergy inverter on the pymodbus server, a 10 kWh battery at
// 80 %, no estimates and no reserves. The clock is the mock clock, frozen:
// the test moves it (every reading and every wait of the components follows
// it, their threads still tick in real time).
class SessionGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolder(FFolder.Path());
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(Start);
    WriteSettings(0);
  }
  // Both reserves at `reserve` %; `controller` is the [BatteryController]
  // section's body (the inverter's when empty).
  void WriteSettings(int reserve, const std::string& controller = "") {
    const std::string reserves = std::to_string(reserve);
    test::WriteWholeFile(FFolder.File("Settings.ini"),
                         "[BatteryManager]\nNormalReserve=" + reserves +
                             "\nHighPriceReserve=" + reserves +
                             "\n"
                             "MinSOCTargetLevel=0\nHighPriceExportRate=4.2\n"
                             "[PriceDataSource]\nType=Amber\nAPIKey=key-1\nSiteID=S1\n"
                             "[GenerationEstimator]\nType=Null\n[UsageEstimator]\nType=Null\n"
                             "[BatteryController]\n" +
                             (controller.empty() ? ControllerSettings() : controller));
  }
  // The inverter's [BatteryController] section, with `more` lines.
  std::string ControllerSettings(const std::string& more = "") const {
    return "Type=Sigenergy\nAddress=" + FInverter.Address() + "\nSlaveAddress=1\n" + more;
  }
  // What the session's status socket answers now.
  json Status() const { return StatusOf(FFolder.Path()); }
  // A client watching the session's status, its first line taken.
  std::unique_ptr<TLocalSocketClient> Watch() const {
    auto watcher = ConnectToStatus(FFolder.Path());
    EXPECT_TRUE(watcher->SendLine(R"({"request":"watch"})"));
    NextStatus(*watcher);
    return watcher;
  }
  void TearDown() override {
    // The components' threads end with the session, before the clock goes back.
    FSession.reset();
    SetTimeSource(nullptr);
    SetProgramFolder("");
  }

  void StartSession(TSessionOptions options = {}) {
    FSession = std::make_unique<TCorvantaSession>(FView, options);
    FSession->Start();
    ASSERT_TRUE(FSession->Initialise());
  }
  // Runs the main thread's queue until `condition` holds; false when it
  // does not within a minute. The controller's worker runs in real time: on
  // a machine busy with other tests, a few cycles of it can take a while.
  bool RunUntil(const std::function<bool()>& condition) {
    return test::Eventually(
        [&] {
          ProcessMainThreadQueueFor(20);
          return condition();
        },
        std::chrono::minutes(1));
  }
  // Moves the clock on by `seconds` and waits for a reading of the inverter
  // at the new time, so the next decision sees it fresh.
  void MoveClock(double seconds) {
    MockTimeSource().SetDateTime(Now() + seconds * OneSecond);
    const TDateTime moved = Now();
    ASSERT_TRUE(RunUntil([&] { return Controller().LastReadingTime() >= moved; }));
  }
  static TDateTime Now() { return MockTimeSource().MockDateTime(); }
  const TMainsBatteryController& Controller() const {
    return *FSession->Config()->MainsBatteryController();
  }
  // Writes of `mode` to register 40031 (the control mode: 5 force export, 2
  // self consumption) among the inverter's writes from the `from`th on.
  size_t ModeWrites(uint16_t mode, size_t from = 0) const {
    const std::vector<TModbusRequest> writes = FInverter.Writes();
    return static_cast<size_t>(std::count_if(
        writes.begin() + static_cast<long>(std::min(from, writes.size())), writes.end(),
        [&](const TModbusRequest& write) {
          return write.Address == 40031 && write.Values == std::vector<uint16_t>{mode};
        }));
  }
  bool DecisionStartsWith(const std::string& text) const {
    return !FView.Decisions.empty() && FView.Decisions.back().starts_with(text);
  }
  size_t LogLinesContaining(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : SplitLines(test::ReadWholeFile(FFolder.File("log.txt")))) {
      count += line.find(text) != std::string::npos;
    }
    return count;
  }

  const TDateTime Start = EncodeDateTime(2024, 6, 3, 2, 0, 0);
  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
  test::THttpsTestServer FPrices;
  test::TScopedEnvironmentVariable FTrustTestCA{"CORVANTA_CA_FILE", FPrices.CAFile()};
  test::TScopedEnvironmentVariable FAmberHost{"CORVANTA_AMBER_URL", FPrices.BaseURL()};
  test::TModbusTestServer FInverter{{{247, TModbusBank::Holding, 30083, 0},
                                     {247, TModbusBank::Holding, 30084, 1000},
                                     {247, TModbusBank::Holding, 30014, 800}}};
  TRecordingView FView;
  std::unique_ptr<TCorvantaSession> FSession;
};

// One final price, then the service fails: the export ends at the interval's
// end plus the grace, the report says why, the log warns once, and the next
// good price is acted on again. At the end, the orderly stop leaves self
// consumption in the inverter.
TEST_F(SessionGuardTest, AFeedThatDiesEndsTheExportAtItsDeadline) {
  const struct {
    const char* Name;
    TScriptedAnswer Failure;
  } cases[] = {
      {"500s", {.Status = 500, .Body = "Internal Server Error"}},
      {"no answer", {.DropConnection = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t writesBefore = FInverter.Writes().size();
    const size_t requestsBefore = FPrices.Requests().size();
    const size_t exitsBefore = LogLinesContaining("Exit: the inverter was returned");
    // Deadline: the interval's end (four minutes on), plus ten minutes.
    FPrices.Script(
        PricesPath,
        {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)},
         c.Failure});
    const std::string decidedAt = FormatDateTime("hh:nn", Now());
    FView.Decisions.clear();
    StartSession();
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(5, writesBefore) >= 1; }));
    ASSERT_TRUE(RunUntil([&] { return DecisionStartsWith("Last Update: "); }));

    MoveClock(14 * 60 - 2);
    ASSERT_TRUE(RunUntil([&] { return FPrices.Requests().size() >= requestsBefore + 2; }));
    EXPECT_EQ(ModeWrites(2, writesBefore), 0u) << "not before the deadline";
    MoveClock(3);
    const std::string reason =
        "Failsafe: no final price since " + decidedAt + "; returned to self consumption";
    ASSERT_TRUE(
        RunUntil([&] { return ModeWrites(2, writesBefore) >= 1 && DecisionStartsWith(reason); }));

    // The stale stretch goes on: nothing more is sent, shown or logged.
    const size_t decisions = FView.Decisions.size();
    MoveClock(5 * 60);
    MoveClock(5 * 60);
    EXPECT_EQ(FView.Decisions.size(), decisions);
    EXPECT_EQ(ModeWrites(2, writesBefore), 1u);
    EXPECT_EQ(LogLinesContaining(reason), 1u);

    // The next good price (after the failures' back-off, at most five
    // minutes) is acted on again; its interval contains the time it is
    // asked for.
    const size_t writes = FInverter.Writes().size();
    const TDateTime askedAt = Now() + (5 * 60 + 1) * OneSecond;
    FPrices.Script(
        PricesPath,
        {{.Body = AmberAnswer(askedAt - 60 * OneSecond, askedAt + 240 * OneSecond, ExportPrice)}});
    // In steps of 20 s, read at each, as time passes for a running program:
    // after one jump of five minutes the price could be asked for before the
    // inverter is read again, and the stale reading would rightly give self
    // consumption.
    for (int step = 0; step < 15; ++step) MoveClock(20);
    MoveClock(1);
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(5, writes) >= 1; }))
        << test::ReadWholeFile(FFolder.File("log.txt"));
    EXPECT_TRUE(DecisionStartsWith("Last Update: "));

    // The orderly stop writes self consumption before anything goes.
    FSession->Shutdown();
    const std::vector<TModbusRequest> last = FInverter.Writes();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().Address, 40031);
    EXPECT_EQ(last.back().Values, std::vector<uint16_t>{2});
    EXPECT_EQ(LogLinesContaining("Exit: the inverter was returned to self consumption"),
              exitsBefore + 1);
    // The history holds the guard's stretch, from its deadline to the good price.
    TSqliteDatabase history(FFolder.File(HistoryFileName), TSqliteDatabase::ReadOnly);
    for (const char* event : {"start", "end"}) {
      TSqliteStatement stretch(history,
                               "SELECT count(*) FROM failsafe WHERE event = ?1 AND reason = ?2");
      stretch.Bind(1, event).Bind(2, "no final price since " + decidedAt);
      ASSERT_TRUE(stretch.Step());
      EXPECT_EQ(stretch.ColumnInteger(0), 1) << event;
    }
    FSession.reset();
    MockTimeSource().SetDateTime(Now() + OneHour);
  }
}

// A "current" interval dated an hour ahead is not decided on; the log says
// why, and the source goes on asking.
TEST_F(SessionGuardTest, ACurrentIntervalAnHourAheadIsNotDecidedOn) {
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() + OneHour, Now() + OneHour + 300 * OneSecond, ExportPrice)}});
  StartSession();
  ASSERT_TRUE(RunUntil([&] { return LogLinesContaining("as the current interval") == 1; }));
  const size_t requests = FPrices.Requests().size();
  // Each back-off's request is waited for before the clock moves on, so a
  // slow poller is not skipped past one.
  MoveClock(1.5);
  ASSERT_TRUE(RunUntil([&] { return FPrices.Requests().size() >= requests + 1; }));
  MoveClock(2.5);
  ASSERT_TRUE(RunUntil([&] { return FPrices.Requests().size() >= requests + 2; }));
  EXPECT_TRUE(FView.Decisions.empty());
  EXPECT_EQ(ModeWrites(5), 0u);
  EXPECT_EQ(LogLinesContaining("as the current interval"), 1u);
}

// A register that fails to read every cycle: the first decision waits for a
// reading as long as one may take, then no decision is made on an inverter
// not seen, but the self consumption it sends instead still reaches the
// inverter. Once a reading comes, the pass runs again on the same price.
TEST_F(SessionGuardTest, WithoutAFreshReadingTheDecisionIsSelfConsumptionAndItIsWritten) {
  FInverter.SetFaults({{.Fault = TModbusFault::Exception, .Address = 30005, .Value = 2}});
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
  StartSession();
  ASSERT_TRUE(
      RunUntil([&] { return FSession->Config()->BatteryManager()->PassWaitingForReading(); }));
  EXPECT_TRUE(FView.Decisions.empty()) << "it waits for the first reading";
  MockTimeSource().SetDateTime(Now() + 31 * OneSecond);
  const std::string reason =
      "Failsafe: no inverter reading since the start; returned to self consumption";
  ASSERT_TRUE(RunUntil([&] { return DecisionStartsWith(reason); }));
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(2) >= 1; }));
  EXPECT_EQ(ModeWrites(5), 0u);
  EXPECT_EQ(Controller().Status(), bcsError) << "the reading still fails";

  FInverter.SetFaults({});
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5) >= 1 && DecisionStartsWith("Last Update: "); }));
  EXPECT_EQ(LogLinesContaining(reason), 1u);
}

// An inverter that answers in 0.2 s rather than at once: the first decision
// is made on its first reading, not a failsafe for want of one.
TEST_F(SessionGuardTest, TheFirstDecisionWaitsForTheFirstReadingOfASlowInverter) {
  FInverter.SetFaults({{.Fault = TModbusFault::Delay, .Pause = std::chrono::milliseconds(200)}});
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
  StartSession();
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5) >= 1; }));
  ASSERT_TRUE(RunUntil([&] { return !FView.Decisions.empty(); }));
  EXPECT_TRUE(FView.Decisions.front().starts_with("Last Update: ")) << FView.Decisions.front();
  EXPECT_EQ(LogLinesContaining("Failsafe: no inverter reading"), 0u);
  EXPECT_EQ(ModeWrites(2), 0u);
}

// A dry run decides and shows as a real run does, and writes nothing, not
// even at its exit; a reload writes nothing either.
TEST_F(SessionGuardTest, ADryRunDecidesAndWritesNothing) {
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
  StartSession({.DryRun = true});
  EXPECT_TRUE(FSession->DryRun());
  ASSERT_TRUE(RunUntil([&] { return FView.DryRunWrites.size() >= 3; }));
  EXPECT_EQ(FView.DryRunWrites,
            (std::vector<std::string>{
                "Dry run: would write 40038 (export limit) := 4200 (4.20 kW) on unit 247",
                "Dry run: would write 40029 (remote control) := 1 (on) on unit 247",
                "Dry run: would write 40031 (mode) := 5 (force export) on unit 247"}));
  ASSERT_TRUE(RunUntil([&] { return !FView.Decisions.empty(); }));
  EXPECT_NE(FView.Decisions.back().find("Battery Controller Mode: Force Export"),
            std::string::npos);
  FSession.reset();
  EXPECT_TRUE(FInverter.Writes().empty());
  EXPECT_EQ(LogLinesContaining("Dry run: decisions are made and shown, but no register is written"),
            1u);
  EXPECT_EQ(
      LogLinesContaining("Dry run: would write 40031 (mode) := 2 (self consumption) on unit 247"),
      1u)
      << "the exit's self consumption";
}

// The inverter's state of charge falls to the reserve during a forced
// export: the export stops at once, without a new price, and the rows and
// the log say so.
TEST_F(SessionGuardTest, AForcedExportStopsWhenTheInvertersChargeFallsToTheReserve) {
  WriteSettings(50);
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
  StartSession();
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5) >= 1; }));
  ASSERT_TRUE(RunUntil([&] { return DecisionStartsWith("Last Update: "); }));
  EXPECT_EQ(ModeWrites(2), 0u) << "80 % is above the reserve";
  const size_t decisions = FView.Decisions.size();

  // Another client (the battery's own drain, as far as the controller can
  // tell) takes the state of charge to 49 %.
  FInverter.WriteRegister(247, 30014, 490);
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(2) >= 1; }));
  // The command is in force once all of its registers are written, a moment
  // after the mode register the peer saw first.
  EXPECT_TRUE(RunUntil([&] { return Controller().CurrentCommand().Mode == bmSelfConsumption; }));
  ASSERT_TRUE(RunUntil([&] {
    return !FView.CommandRows.empty() && FView.CommandRows.back() == "Self Consumption";
  })) << (FView.CommandRows.empty() ? "" : FView.CommandRows.back());
  EXPECT_EQ(LogLinesContaining("Force export stopped: the state of charge (49.0%) has reached "
                               "the reserve of 50.0%; returning to self consumption"),
            1u);
  EXPECT_EQ(FView.Decisions.size(), decisions) << "a guard, not a new decision";
}

TEST_F(SessionGuardTest, AReloadLeavesTheCommandToTheNewComponents) {
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
  StartSession();
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5) >= 1; }));
  const size_t writes = FInverter.Writes().size();
  EXPECT_TRUE(FSession->Reload());
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5, writes) >= 1; }));
  EXPECT_EQ(ModeWrites(2), 0u);
  EXPECT_EQ(LogLinesContaining("Exit:"), 0u);
}

// ---------------------------------------------------------------- transitions

// A reload that does not keep the controller has the old one write self
// consumption before it goes (the write is in the inverter's log by the
// time Reload returns), and the view and the log say so.
TEST_F(SessionGuardTest, AReloadThatCannotCarryTheCommandOverEndsItFirst) {
  const std::string returned = "; the inverter was returned to self consumption";
  const struct {
    const char* Name;
    std::function<void()> Change;
    bool Valid;
    std::string NoticeStart;
  } cases[] = {
      {"MaxExportPower=0", [&] { WriteSettings(0, ControllerSettings("MaxExportPower=0\n")); },
       false,
       "Settings not applied: [BatteryController] MaxExportPower: Please enter Max Export Power "
       "above 0 kW, up to 500 kW"},
      {"Settings.ini deleted",
       [&] { ASSERT_EQ(::unlink(FFolder.File("Settings.ini").c_str()), 0); }, false,
       "Settings not applied: Settings.ini was not found"},
      {"a half-written Address",
       [&] { WriteSettings(0, "Type=Sigenergy\nAddress=127.0.0.1:\nSlaveAddress=1\n"); }, false,
       "Settings not applied: [BatteryController] Address: Please enter Address"},
      {"another unit",
       [&] {
         WriteSettings(0, "Type=Sigenergy\nAddress=" + FInverter.Address() + "\nSlaveAddress=2\n");
       },
       true, "The new settings name another battery controller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSettings(0);
    FPrices.Script(
        PricesPath,
        {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
    FView.Notices.clear();
    StartSession();
    const size_t writes = FInverter.Writes().size();
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(5, writes) >= 1; }));
    const size_t exporting = FInverter.Writes().size();

    c.Change();
    EXPECT_EQ(FSession->Reload(), c.Valid);
    EXPECT_EQ(ModeWrites(2, exporting), 1u) << "written before Reload returned";
    ASSERT_EQ(FView.Notices.size(), 1u);
    EXPECT_TRUE(FView.Notices[0].starts_with(c.NoticeStart)) << FView.Notices[0];
    EXPECT_TRUE(FView.Notices[0].ends_with(returned)) << FView.Notices[0];
    EXPECT_EQ(LogLinesContaining(FView.Notices[0]), 1u);
    EXPECT_EQ(LogLinesContaining("Reload: the inverter was returned to self consumption"), 1u);
    FSession.reset();
    // The log of the next case starts afresh.
    std::filesystem::remove(FFolder.File("log.txt"));
    MockTimeSource().SetDateTime(Now() + OneHour);
  }
}

// A reload that keeps the controller, with the price feed down, carries the
// command in force over: the new components write it again, and its guards
// go on: the reserve, and the deadline set when it was decided.
TEST_F(SessionGuardTest, AValidReloadWithTheFeedDownCarriesTheCommandAndItsGuardsOver) {
  const struct {
    const char* Name;
    std::function<void(TDateTime deadline, size_t writesBefore)> Trip;
    std::string Logged;
  } cases[] = {
      {"the reserve", [&](TDateTime, size_t) { FInverter.WriteRegister(247, 30014, 30); },
       "Force export stopped: the state of charge (3.0%) has reached the reserve of 5.0%; "
       "returning to self consumption"},
      {"the deadline",
       [&](TDateTime deadline, size_t writesBefore) {
         MoveClock(std::round((deadline - Now()) / OneSecond) - 2);
         EXPECT_EQ(ModeWrites(2, writesBefore), 0u) << "not before the deadline";
         MoveClock(3);
       },
       "Failsafe: no final price since "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteSettings(5);
    FInverter.WriteRegister(247, 30014, 800);
    const size_t start = FInverter.Writes().size();
    // One final price, then the feed is down.
    FPrices.Script(
        PricesPath,
        {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)},
         {.Status = 500, .Body = "Internal Server Error"}});
    StartSession();
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(5, start) >= 1; }));
    ASSERT_TRUE(RunUntil([&] { return DecisionStartsWith("Last Update: "); }));
    const std::optional<TDateTime> deadline =
        FSession->Config()->BatteryManager()->CommandDeadline();
    ASSERT_TRUE(deadline);
    const size_t exporting = FInverter.Writes().size();

    EXPECT_TRUE(FSession->Reload());
    EXPECT_EQ(ModeWrites(2, exporting), 0u) << "the command is not ended";
    EXPECT_EQ(LogLinesContaining("Reload: the same inverter, so Force Export carries over"), 1u);
    ASSERT_TRUE(FSession->Config()->BatteryManager()->CommandDeadline());
    EXPECT_EQ(DateTimeToMilliseconds(*FSession->Config()->BatteryManager()->CommandDeadline()),
              DateTimeToMilliseconds(*deadline));
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(5, exporting) >= 1; }))
        << "the new components write it again";
    EXPECT_EQ(Controller().CurrentCommand().ExportReserve, 5.0f);

    c.Trip(*deadline, exporting);
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(2, exporting) >= 1; }));
    EXPECT_EQ(LogLinesContaining(c.Logged), 1u);
    FSession.reset();
    std::filesystem::remove(FFolder.File("log.txt"));
    MockTimeSource().SetDateTime(Now() + OneHour);
  }
}

// Killed during a forced export and started again while the price feed is
// down: the export this run did not command is ended at once, and said.
TEST_F(SessionGuardTest, ARestartIntoAnInheritedForcedExportEndsItAtOnce) {
  FInverter.WriteRegister(247, 40029, 1);
  FInverter.WriteRegister(247, 40031, 5);
  const size_t start = FInverter.Writes().size();
  FPrices.Script(PricesPath, {{.Status = 500, .Body = "Internal Server Error"}});
  StartSession();
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(2, start) >= 1; }));
  const std::string notice =
      "Found the inverter in Force Export at start; returned to self consumption until the "
      "first decision";
  ASSERT_TRUE(RunUntil([&] { return !FView.Notices.empty(); }));
  EXPECT_EQ(FView.Notices, std::vector<std::string>{notice});
  EXPECT_EQ(LogLinesContaining(notice), 1u);
  EXPECT_TRUE(FView.Decisions.empty()) << "no decision was made";
}

// The wall clock set an hour back, or on, during a forced export (the
// monotonic clock running in real time): which price interval is current
// is no longer known, so the export ends at once, and the price source
// asks again at once.
TEST_F(SessionGuardTest, AWallClockSetEitherWayEndsTheExportAndAsksForPricesAgain) {
  const struct {
    const char* Name;
    TDateTime Step;
    std::string Told;
  } cases[] = {
      {"back", -OneHour, "the wall clock was set back by 60 min 0 s"},
      {"forward", OneHour, "the wall clock was set forward by 60 min 0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MockTimeSource().SetTimeMovesForward(true);
    FPrices.Script(
        PricesPath,
        {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
    const size_t start = FInverter.Writes().size();
    StartSession();
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(5, start) >= 1; }));
    ASSERT_TRUE(RunUntil([&] { return DecisionStartsWith("Last Update: "); }));
    const size_t requests = FPrices.Requests().size();

    MockTimeSource().StepWallClock(c.Step);
    ASSERT_TRUE(RunUntil([&] { return FPrices.Requests().size() > requests; }))
        << "asked again at once, not when the interval ends";
    const std::string failsafe = "Failsafe: " + c.Told + "; returned to self consumption";
    ASSERT_TRUE(RunUntil([&] { return ModeWrites(2, start) >= 1 && DecisionStartsWith(failsafe); }))
        << test::ReadWholeFile(FFolder.File("log.txt"));
    EXPECT_EQ(LogLinesContaining("Amber: " + c.Told + "; asking for the prices again at once"), 1u);
    EXPECT_EQ(ModeWrites(5, start), 1u) << "nothing decided on a misdated price since";
    FSession.reset();
    std::filesystem::remove(FFolder.File("log.txt"));
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(Now() + 2 * OneHour);
  }
}

// A Type that differs from a known one only in case names no class: both
// programs refuse it, nothing runs, and the message says what was meant.
TEST_F(SessionGuardTest, ALowerCaseTypeIsAnInvalidConfigurationAndNothingRuns) {
  WriteSettings(0, "Type=sungrow\nAddress=" + FInverter.Address() + "\nSlaveAddress=1\n");
  FSession = std::make_unique<TCorvantaSession>(FView);
  FSession->Start();
  EXPECT_FALSE(FSession->Initialise());
  ASSERT_FALSE(FView.Failures.empty());
  EXPECT_EQ(FView.Failures.front(),
            "BatteryController.Type: Type=sungrow is not a known battery controller; did you "
            "mean Sungrow? (known: Sigenergy, Sungrow)");
  EXPECT_EQ(LogLinesContaining("Type=sungrow is not a known battery controller"), 1u);
  ProcessMainThreadQueueFor(1500);
  EXPECT_TRUE(FInverter.Requests().empty()) << "nothing was enabled";
}

// An inverter that does not hold the command: the view is told the problem.
TEST_F(SessionGuardTest, AnInverterThatDoesNotHoldTheCommandIsShownAsAProblem) {
  FInverter.SetFaults({{.Fault = TModbusFault::Ignore, .Address = 40031}});
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
  StartSession();
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5) >= 1; }));
  MoveClock(61);
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5) >= 2; }));
  MoveClock(61);
  const std::string problem =
      "The inverter does not hold the command (register 40031 found 0, expected 5): another "
      "program may be controlling it";
  ASSERT_TRUE(RunUntil([&] { return FView.Problems == std::vector<std::string>{problem}; }));

  EXPECT_EQ(LogLinesContaining(problem), 1u);
  EXPECT_EQ(Status()["problem"], problem);
}

// ---------------------------------------------------------------- status socket

// The answer says what the session shows: each row as the view shows it,
// the command in force and since when, the report with its Why line, and
// the plan's prices and figures as numbers.
TEST_F(SessionGuardTest, TheStatusAnswerSaysWhatTheSessionShows) {
  const test::TScopedTimeZone utc("UTC");
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)}});
  StartSession();
  ASSERT_TRUE(RunUntil([&] {
    return !FView.Decisions.empty() && !FView.CommandRows.empty() &&
           FView.CommandRows.back() == "Force Export" && !FView.RowTexts[bdLoadPower].empty();
  }));
  const json status = Status();

  ASSERT_EQ(status["rows"].size(), size_t{BatteryDataRowCount});
  for (int row = 0; row < BatteryDataRowCount; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(status["rows"][row]["caption"], StatusRowCaption(static_cast<TBatteryData>(row)));
    EXPECT_EQ(status["rows"][row]["text"], FView.RowTexts[row]);
    EXPECT_EQ(status["rows"][row]["stale"], false);
  }
  EXPECT_EQ(status["command"]["mode"], "Force Export");
  EXPECT_EQ(status["command"]["rate"], 4.2);
  EXPECT_EQ(status["command"]["since"], ISO(Now())) << "the clock stands still";
  const TBatteryManager& manager = *FSession->Config()->BatteryManager();
  EXPECT_TRUE(manager.LastDecisionReason().starts_with("Why: ")) << manager.LastDecisionReason();
  EXPECT_EQ(status["decision"]["why"], manager.LastDecisionReason());
  EXPECT_EQ(status["decision"]["report"].get<std::vector<std::string>>(),
            SplitLines(FView.Decisions.back()));
  EXPECT_EQ(status["decision"]["sellPrice"], ExportPrice);
  EXPECT_TRUE(status["guard"].is_null());
  EXPECT_EQ(status["battery"]["stateOfCharge"], 80.0);
  EXPECT_EQ(status["battery"]["lastReading"], ISO(Now()));
  EXPECT_EQ(status["dryRun"], false);
  EXPECT_EQ(status["version"], ProgramVersion());
  const json& prices = status["plan"]["sellPrices"];
  ASSERT_EQ(prices.size(), 1u) << status["plan"].dump();
  EXPECT_EQ(prices[0]["start"], ISO(Now() - 60 * OneSecond));
  EXPECT_EQ(prices[0]["end"], ISO(Now() + 240 * OneSecond));
  EXPECT_EQ(prices[0]["value"], ExportPrice);
}

// A watcher gets a line for each change, and no line twice: here a guard's
// decision when the feed dies, then a reload that builds the components
// afresh (every row empty) and shows them again.
TEST_F(SessionGuardTest, AWatcherGetsALineForEachChangeAcrossADecisionAndAReload) {
  const test::TScopedTimeZone utc("UTC");
  FPrices.Script(
      PricesPath,
      {{.Body = AmberAnswer(Now() - 60 * OneSecond, Now() + 240 * OneSecond, ExportPrice)},
       {.Status = 500, .Body = "Internal Server Error"}});
  const std::string decidedAt = FormatDateTime("hh:nn", Now());
  StartSession();
  ASSERT_TRUE(RunUntil([&] { return ModeWrites(5) >= 1 && DecisionStartsWith("Last Update: "); }));
  const auto watcher = Watch();

  std::vector<json> lines;
  // Takes the watcher's lines until one satisfies `wanted`.
  auto waitFor = [&](const std::function<bool(const json&)>& wanted) {
    while (true) {
      const std::optional<std::string> line = watcher->ReadLine(test::Patience);
      if (!line) return false;
      lines.push_back(json::parse(*line));
      if (wanted(lines.back())) return true;
    }
  };
  MoveClock(14 * 60 + 1);
  const std::string reason = "no final price since " + decidedAt;
  ASSERT_TRUE(RunUntil([&] { return DecisionStartsWith("Failsafe: " + reason); }));
  ASSERT_TRUE(waitFor([&](const json& line) { return line["guard"] == reason; }));
  EXPECT_EQ(lines.back()["decision"]["report"][0],
            "Failsafe: " + reason + "; returned to self consumption");
  EXPECT_TRUE(lines.back()["decision"]["why"].get<std::string>().starts_with("Why: failsafe, "));
  for (size_t k = 0; k + 1 < lines.size(); ++k) EXPECT_TRUE(lines[k]["guard"].is_null()) << k;

  ASSERT_TRUE(RunUntil([&] { return FView.RowTexts[bdCurrentCommand] == "Self Consumption"; }));

  ASSERT_TRUE(FSession->Reload());
  ASSERT_TRUE(RunUntil([&] { return !FView.RowTexts[bdCurrentCommand].empty(); }));
  ASSERT_TRUE(waitFor([](const json& line) {
    return line["decision"].is_null() &&
           std::all_of(line["rows"].begin(), line["rows"].end(),
                       [](const json& row) { return row["text"] == ""; });
  })) << "no line showed the components built afresh";
  ASSERT_TRUE(waitFor([](const json& line) { return line["rows"][1]["text"] != ""; }));
  EXPECT_EQ(lines.back()["rows"][1]["text"], "Self Consumption");
  for (size_t k = 1; k < lines.size(); ++k) EXPECT_NE(lines[k], lines[k - 1]) << k;
}

}  // namespace
}  // namespace corvanta
