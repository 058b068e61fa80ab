/*
 * Runs the battery controller's real worker thread against a device in memory. The test thread
 * enables the controller and hands over commands; the worker initialises the device once, then
 * reads it and applies what is waiting, cycle after cycle, raising events as it goes. The fake
 * device and the event log record what the worker did behind locks and atomics, and the tests poll
 * these records with a time limit instead of assuming when a cycle runs. Promises hold the worker
 * at a chosen point where a test needs a certain overlap. The later tests cover stopping,
 * destruction, power texts and settings.
 */
#include "battery/MainsBatteryController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "CriticalErrorRecorder.h"
#include "TestSupport.h"
#include "common/FormatSettings.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using TClock = std::chrono::steady_clock;

using test::Eventually;
using test::Patience;

// One entry of the fake device's record, made on the worker while the command is being applied.
// Comparing the cycles of two entries shows whether a reading came between them.
struct TAppliedCommand {
  TBatteryCommand Command;
  // The readings done before it was applied: its cycle.
  int Cycle;
  // Taken from the steady clock, so a mocked or adjusted system time does not change the measured
  // gaps.
  TClock::time_point At;
};

// A device in memory: counts what the worker asks of it.
class TFakeController : public TMainsBatteryController {
 public:
  CORVANTA_CLASS(TFakeController, TMainsBatteryController)

  ~TFakeController() override { StopWorker(); }

  // The counters are atomic because the worker changes them while the test thread polls them.
  std::atomic<int> Initialisations{0};
  std::atomic<int> Readings{0};
  // This many of the next readings fail; only the worker counts it down.
  std::atomic<int> ReadingsToFail{0};
  // Runs on the worker inside every command's application; set it before enabling.
  std::function<void(TFakeController&)> DuringApply;

  // Returns a copy made under the lock, so a test can go through it while the worker adds more.
  std::vector<TAppliedCommand> Applied() const {
    std::lock_guard lock(FAppliedLock);
    return FApplied;
  }
  // The charge is in percent of the full capacity. The fake's readings do not touch these values,
  // so they stay until a test sets others.
  void SetDeviceValues(float fullCapacity, float stateOfCharge) {
    SetFullCapacity(fullCapacity);
    SetStateOfCharge(stateOfCharge);
  }
  // Lets a handler see that destruction has begun, which the lifetime test waits for.
  bool IsStoppingForGood() const { return StoppingForGood(); }

 protected:
  // Leaves out bmInitialising, which the test of an unsupported mode depends on.
  TBatteryControllerModes GetSupportedModes() const override {
    return {bmSelfConsumption, bmSelfConsumptionWithCurtailment, bmForceExport};
  }
  void InternalInitialise() override { ++Initialisations; }
  // Stands for the whole reading of the device. A failing one throws before it is counted, so
  // Readings holds successful readings only, and waiting for it to rise also waits for the device
  // to answer again.
  void GetStateOfCharge() override {
    if (ReadingsToFail > 0) {
      --ReadingsToFail;
      throw EBatteryControllerException("device unreachable");
    }
    ++Readings;
  }
  // The base class goes first, so a command it throws on is not recorded.
  void InternalProcessCommand(const TBatteryCommand& command) override {
    TInherited::InternalProcessCommand(command);
    {
      // The lock is held for the entry alone and is free again before DuringApply runs: that
      // handler may block for seconds, and Applied() must still answer the test thread meanwhile.
      std::lock_guard lock(FAppliedLock);
      // Readings serves as the number of the cycle: an entry with 1 was applied after the first
      // reading and before the second. This holds while no reading fails.
      FApplied.push_back({command, Readings, TClock::now()});
    }
    if (DuringApply) DuringApply(*this);
  }

 private:
  mutable std::mutex FAppliedLock;
  std::vector<TAppliedCommand> FApplied;
};

CORVANTA_DEFINE_CLASS(TFakeController)

// What the three events report, raised on the worker.
class TEventLog {
 public:
  // Must be called before the controller is enabled, so that the handlers are in place before the
  // worker can raise anything.
  void Watch(TMainsBatteryController& controller) {
    // The status is taken inside the event, on the worker, so the list shows each change as it was
    // announced and not whatever the status had become when a test looked.
    controller.SetOnStatusChange([this](TBaseClass& sender) {
      std::lock_guard lock(FLock);
      FStatuses.push_back(static_cast<TMainsBatteryController&>(sender).Status());
    });
    controller.SetOnReadData([this](TBaseClass&) {
      std::lock_guard lock(FLock);
      FReadTimes.push_back(TClock::now());
    });
    // A bare count needs no lock; the atomic is enough.
    controller.SetOnCurrentCommandUpdated([this](TBaseClass&) { ++FCommandsUpdated; });
  }
  std::vector<TBatteryControllerStatus> Statuses() const {
    std::lock_guard lock(FLock);
    return FStatuses;
  }
  int ReadData() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FReadTimes.size());
  }
  std::vector<TClock::time_point> ReadTimes() const {
    std::lock_guard lock(FLock);
    return FReadTimes;
  }
  int CommandsUpdated() const { return FCommandsUpdated; }

 private:
  mutable std::mutex FLock;
  std::vector<TBatteryControllerStatus> FStatuses;
  std::vector<TClock::time_point> FReadTimes;
  std::atomic<int> FCommandsUpdated{0};
};

class MainsBatteryControllerTest : public ::testing::Test {
 protected:
  // Connects the log while the controller is still disabled, so the first status change is caught
  // too.
  MainsBatteryControllerTest() { FEvents.Watch(FController); }

  // After this the worker has initialised the device and read it at least once, so a command
  // handed over next does not meet a controller still starting.
  void EnableAndWaitForTheFirstReading() {
    FController.SetEnabled(true);
    ASSERT_TRUE(Eventually([this] { return FController.Readings >= 1; }));
  }
  // Waits for the event and not for the fake's record, because a command is recorded while it is
  // applied and becomes current only afterwards. With one command applied so far, before is 1 and
  // the wait ends at the second event. This relies on one event for each applied command.
  void ApplyAndWait(const TBatteryCommand& command) {
    const size_t before = FController.Applied().size();
    FController.SetNewCommand(command);
    ASSERT_TRUE(Eventually([&] { return FEvents.CommandsUpdated() > static_cast<int>(before); }));
  }

  test::TLogCapture FLog{log_Normal};
  // Made before the controller, so it outlives the worker that raises into
  // it: the controller's destructor waits for its worker to leave.
  TEventLog FEvents;
  TFakeController FController;
};

TEST_F(MainsBatteryControllerTest, AFreshControllerHasNotStarted) {
  EXPECT_EQ(FController.Status(), bcsNotStarted);
  EXPECT_EQ(FController.StatusWithErrorMessage(), "Not Started");
  EXPECT_EQ(FController.CurrentCommand().ToString(), "Initialising");
  // Before any command the limit is 0, although the maximum export power has a default of 5.
  EXPECT_EQ(FController.ExportLimit(), 0);
  EXPECT_EQ(FController.LastError(), "");
  EXPECT_FALSE(FController.Enabled());
}

TEST_F(MainsBatteryControllerTest, TheWorkerInitialisesOnceThenReadsEverySecond) {
  EnableAndWaitForTheFirstReading();
  // Three readings give at least two gaps to measure below.
  ASSERT_TRUE(Eventually([this] { return FEvents.ReadData() >= 3; }));
  EXPECT_EQ(FController.Initialisations, 1);
  // Ordinary readings raise no status change: after three of them the list still has just these
  // two entries.
  EXPECT_EQ(FEvents.Statuses(),
            (std::vector<TBatteryControllerStatus>{bcsInitialising, bcsInitialised}));
  EXPECT_EQ(FController.Status(), bcsInitialised);
  // The worker rests between cycles instead of spinning; a slow machine only
  // makes the gaps longer.
  const auto times = FEvents.ReadTimes();
  for (size_t i = 1; i < times.size(); ++i) {
    // The times are taken in the handler and not where the worker starts its pause, so a gap may
    // come out slightly short; 50 ms are allowed for that.
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(TimeBetweenRuns - 50)) << i;
  }
}

TEST_F(MainsBatteryControllerTest, EveryCommandHandedOverIsAppliedAndAModeChangeLoggedOnce) {
  EnableAndWaitForTheFirstReading();
  ApplyAndWait(TBatteryCommand::Create(bmForceExport, 3.5f));
  EXPECT_EQ(FController.ExportLimit(), 3.5f);
  EXPECT_EQ(FController.Status(), bcsOK);
  EXPECT_TRUE(FController.CurrentCommand().Same(TBatteryCommand::Create(bmForceExport, 3.5f)));
  EXPECT_EQ(FController.CurrentCommand().ToString(), "Force Export");

  // The same command again is still written to the device and announced, so the counts reach 2,
  // but the mode has not changed and the log keeps its single line.
  ApplyAndWait(TBatteryCommand::Create(bmForceExport, 3.5f));
  EXPECT_EQ(FController.Applied().size(), 2u);
  EXPECT_EQ(FEvents.CommandsUpdated(), 2);
  EXPECT_EQ(FLog.LinesContaining("Current Mode changed to Force Export").size(), 1u);
}

TEST_F(MainsBatteryControllerTest, TheExportLimitIsTheRateOnlyWhenCurtailingOrExporting) {
  FController.SetMaxExportPower(4);
  EnableAndWaitForTheFirstReading();
  // The first case tells the two sources apart: self consumption with a rate of 1 still gives the
  // maximum of 4, while the other two modes give their own rate.
  const std::pair<TBatteryCommand, float> cases[] = {
      {TBatteryCommand::Create(bmSelfConsumption, 1), 4},
      {TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, 0.5f), 0.5f},
      {TBatteryCommand::Create(bmForceExport, 2.25f), 2.25f},
  };
  for (const auto& [command, limit] : cases) {
    ApplyAndWait(command);
    EXPECT_EQ(FController.ExportLimit(), limit) << command.ToString();
  }
}

TEST_F(MainsBatteryControllerTest, AnUnsupportedModeFailsEveryCycleUntilReplaced) {
  EnableAndWaitForTheFirstReading();
  FController.SetNewCommand(TBatteryCommand::Create(bmInitialising, 0));
  // A second log line shows that the rejected command was kept and tried again in a later cycle.
  ASSERT_TRUE(Eventually(
      [this] { return FLog.LinesContaining("Unsupported Mode: Initialising").size() >= 2; }));
  EXPECT_EQ(FController.Status(), bcsError);
  EXPECT_EQ(FController.StatusWithErrorMessage(), "Error: Unsupported Mode: Initialising");
  EXPECT_FALSE(FController.LiveValuesStale()) << "the reading went well; the command failed";
  // The mode is checked before the device is asked, so the fake never saw the command.
  EXPECT_TRUE(FController.Applied().empty());

  // Nothing has been applied yet, so this waits for the first event; the new command takes the
  // place of the one that kept failing.
  ApplyAndWait(TBatteryCommand::Create(bmSelfConsumption, 0));
  EXPECT_EQ(FController.Status(), bcsOK);
  EXPECT_EQ(FController.LastError(), "");
}

TEST_F(MainsBatteryControllerTest, AfterAReadFailureOnlyTheNextCommandRestoresOK) {
  EnableAndWaitForTheFirstReading();
  ApplyAndWait(TBatteryCommand::Create(bmSelfConsumption, 0));
  // One failed reading only: a failure every second would add a log line
  // each cycle while the count below is taken.
  FController.ReadingsToFail = 1;
  ASSERT_TRUE(Eventually([this] { return FController.Status() == bcsError; }));
  EXPECT_EQ(FController.LastError(), "device unreachable")
      << "the user reads no exception class; the log has it";
  EXPECT_TRUE(FController.LiveValuesStale()) << "the values shown are the last reading's";

  const int readings = FController.Readings;
  // Two more readings, not one: the count rises in the middle of a cycle, so only the second
  // proves that the cycle of the first has run to its end. From 3, the wait is for 5.
  ASSERT_TRUE(Eventually([&] { return FController.Readings >= readings + 2; }));
  EXPECT_FALSE(FController.LiveValuesStale()) << "read again, though the status is still Error";
  EXPECT_EQ(FLog.LinesContaining("Exception in MainsBatteryController Background Thread").size(),
            1u);
  // Good readings alone do not clear the error; it stays with its message until a command is
  // applied.
  EXPECT_EQ(FController.Status(), bcsError);
  EXPECT_EQ(FController.StatusWithErrorMessage(), "Error: device unreachable");

  ApplyAndWait(TBatteryCommand::Create(bmSelfConsumption, 0));
  EXPECT_EQ(FController.Status(), bcsOK);
  EXPECT_EQ(FController.LastError(), "");
  EXPECT_EQ(FController.StatusWithErrorMessage(), "OK");
}

TEST_F(MainsBatteryControllerTest, ACommandHandedOverDuringAnotherIsAppliedInTheVeryNextCycle) {
  std::promise<void> firstStarted;
  std::promise<void> secondHandedOver;
  auto secondReady = secondHandedOver.get_future().share();
  // Holds the worker inside the first command until the second has been handed over. Later calls
  // return before they touch the promises: a promise can be set only once, and these are gone when
  // the test body ends, while the fixture's controller still lives.
  FController.DuringApply = [&, calls = 0](TFakeController&) mutable {
    if (++calls != 1) return;
    firstStarted.set_value();
    // The wait has a limit, so a test that fails early does not leave the worker stuck here.
    secondReady.wait_for(Patience);
  };
  EnableAndWaitForTheFirstReading();
  const auto first = TBatteryCommand::Create(bmForceExport, 2);
  const auto second = TBatteryCommand::Create(bmSelfConsumption, 0);
  FController.SetNewCommand(first);
  ASSERT_EQ(firstStarted.get_future().wait_for(Patience), std::future_status::ready);
  FController.SetNewCommand(second);
  secondHandedOver.set_value();

  ASSERT_TRUE(Eventually([this] { return FController.Applied().size() >= 2; }));
  const auto applied = FController.Applied();
  EXPECT_TRUE(applied[0].Command.Same(first));
  EXPECT_TRUE(applied[1].Command.Same(second));
  // Exactly one reading lies between the two: the second command neither joined the cycle under
  // way nor missed the next one.
  EXPECT_EQ(applied[1].Cycle, applied[0].Cycle + 1);
  // Woken, not after the usual pause.
  EXPECT_LT(applied[1].At - applied[0].At, std::chrono::milliseconds(TimeBetweenRuns));
  // The fake records a command while applying it; it becomes current just after.
  EXPECT_TRUE(Eventually([&] { return FController.CurrentCommand().Same(second); }));
}

TEST_F(MainsBatteryControllerTest, ACommandHandedOverWhileStoppedFollowsTheFirstReading) {
  // Handed over with no worker running, the command has to be kept until there is one.
  FController.SetNewCommand(TBatteryCommand::Create(bmForceExport, 1));
  FController.SetEnabled(true);
  ASSERT_TRUE(Eventually([this] { return !FController.Applied().empty(); }));
  // A 0 here would mean that the command was written before the device had been read.
  EXPECT_EQ(FController.Applied()[0].Cycle, 1);
  EXPECT_EQ(FController.Initialisations, 1);
}

TEST_F(MainsBatteryControllerTest, DisablingKeepsTheStatusAndReEnablingDoesNotInitialiseAgain) {
  EnableAndWaitForTheFirstReading();
  ApplyAndWait(TBatteryCommand::Create(bmSelfConsumption, 0));
  FController.SetEnabled(false);
  EXPECT_FALSE(FController.Enabled());
  EXPECT_EQ(FController.Status(), bcsOK);
  const int readings = FController.Readings;

  FController.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return FController.Readings > readings; }));
  // The count is kept across the stop, so a restarted worker goes straight to reading.
  EXPECT_EQ(FController.Initialisations, 1);
  EXPECT_EQ(FController.Status(), bcsOK);
}

// ---------------------------------------------------------------- guards

TEST_F(MainsBatteryControllerTest, AReadingThatFailsEveryCycleDoesNotHoldUpACommand) {
  EnableAndWaitForTheFirstReading();
  // Far more than the test can use up at one reading per cycle, so no reading succeeds by chance
  // before the end.
  FController.ReadingsToFail = 1'000'000;
  ASSERT_TRUE(Eventually([this] { return FController.Status() == bcsError; }));
  const auto curtail = TBatteryCommand::Create(bmSelfConsumptionWithCurtailment, 0.1f);
  FController.SetNewCommand(curtail);
  // The failing reading throws in each cycle, yet the command still has to reach the device:
  // limiting the export must not wait for the readings to recover.
  ASSERT_TRUE(Eventually([&] { return FController.CurrentCommand().Same(curtail); }));
  EXPECT_EQ(FController.ExportLimit(), 0.1f);
  // The reading still fails: the status and its message stay as they were.
  EXPECT_EQ(FController.Status(), bcsError);
  EXPECT_EQ(FController.LastError(), "device unreachable");
}

TEST_F(MainsBatteryControllerTest, AForcedExportStopsAtItsReserve) {
  FController.SetMaxExportPower(4);
  // A full capacity of 10 kWh at 25%, which is 5 points above the reserve set below.
  FController.SetDeviceValues(10, 25);
  EnableAndWaitForTheFirstReading();
  TBatteryCommand exportDownTo20 = TBatteryCommand::Create(bmForceExport, 5);
  exportDownTo20.ExportReserve = 20;
  ApplyAndWait(exportDownTo20);
  int readings = FController.Readings;
  // Lets at least one whole cycle pass with the charge above the reserve, so an early stop would
  // show.
  ASSERT_TRUE(Eventually([&] { return FController.Readings >= readings + 2; }));
  EXPECT_EQ(FController.CurrentCommand().Mode, bmForceExport) << "above its reserve";

  // Exactly at the reserve: 20 against 20 already counts as reached.
  FController.SetDeviceValues(10, 20);
  ASSERT_TRUE(Eventually([&] { return FController.CurrentCommand().Mode == bmSelfConsumption; }));
  // The replacing command carries the maximum export power as its rate, not the 5 that was asked
  // for.
  EXPECT_EQ(FController.CurrentCommand().Rate, 4);
  EXPECT_EQ(FController.ExportLimit(), 4);
  // One event for the export and one for the stop, which the controller decided by itself.
  EXPECT_EQ(FEvents.CommandsUpdated(), 2) << "the rows hear of it";
  readings = FController.Readings;
  // More cycles with the charge still at the reserve must not repeat the warning, so they pass
  // before the lines are counted.
  ASSERT_TRUE(Eventually([&] { return FController.Readings >= readings + 2; }));
  EXPECT_EQ(FLog.LinesContaining("Force export stopped: the state of charge (20.0%) has reached "
                                 "the reserve of 20.0%; returning to self consumption")
                .size(),
            1u);

  // A forced export handed over below its reserve is never applied as one.
  FController.SetDeviceValues(10, 15);
  // Handed over directly, because what is applied is not the command given: at 15% against a
  // reserve of 20% it is replaced first.
  FController.SetNewCommand(exportDownTo20);
  ASSERT_TRUE(Eventually([&] { return FController.Applied().size() >= 3; }));
  const std::vector<TAppliedCommand> applied = FController.Applied();
  EXPECT_EQ(applied[0].Command.Mode, bmForceExport);
  // Entry 0 is the export begun at 25%. What follows it, from the stop as well as from the second
  // export, must be self consumption.
  for (size_t i = 1; i < applied.size(); ++i) {
    EXPECT_EQ(applied[i].Command.Mode, bmSelfConsumption) << i;
  }
}

// The mock clock stands in for the system clock while the controller's
// worker runs; the worker stops before the clock goes back.
class TMockClockWhileRunning {
 public:
  TMockClockWhileRunning(TMainsBatteryController& controller, TDateTime start)
      : FController(controller) {
    MockTimeSource().SetDateTime(start);
  }
  ~TMockClockWhileRunning() {
    FController.SetEnabled(false);
    SetTimeSource(nullptr);
  }

 private:
  // The guard is a local of the test body, so it is destroyed before the fixture's controller and
  // the reference stays valid.
  TMainsBatteryController& FController;
};

TEST_F(MainsBatteryControllerTest, AForcedExportStopsWhenTheInverterIsNoLongerRead) {
  // Set up before the controller is enabled, so the first reading already falls under the mocked
  // time.
  TMockClockWhileRunning clock(FController, EncodeDateTime(2024, 6, 3, 10, 0, 0));
  EnableAndWaitForTheFirstReading();
  ApplyAndWait(TBatteryCommand::Create(bmForceExport, 5));
  FController.ReadingsToFail = 1'000'000;
  ASSERT_TRUE(Eventually([this] { return FController.Status() == bcsError; }));
  // The clock has hardly moved yet: it is the time without a reading that ends the export, not the
  // failure itself.
  EXPECT_EQ(FController.CurrentCommand().Mode, bmForceExport) << "a reading missed is no reason";

  // Moves the time on in one step. The worker keeps running in real time and notices the age of
  // the last reading in one of its next cycles.
  MockTimeSource().IncrementMockDateTime(31.0 / 60);
  ASSERT_TRUE(Eventually([&] { return FController.CurrentCommand().Mode == bmSelfConsumption; }));
  const auto warnings =
      FLog.LinesContaining("Force export stopped: no inverter reading since 10:00:");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("; returning to self consumption"), std::string::npos) << warnings[0];
}

TEST_F(MainsBatteryControllerTest, AnExitWritesSelfConsumptionWithinItsBound) {
  // The write is the worker's job, so without one the call reports failure.
  EXPECT_FALSE(FController.ReturnToSelfConsumption(std::chrono::milliseconds(1000)))
      << "no worker, nothing written";
  FController.SetMaxExportPower(4);
  EnableAndWaitForTheFirstReading();
  ApplyAndWait(TBatteryCommand::Create(bmForceExport, 5));
  EXPECT_TRUE(FController.ReturnToSelfConsumption(Patience));
  // Self consumption is written with the maximum export power of 4, as when a forced export is
  // stopped. The command is already current when the call returns.
  EXPECT_TRUE(FController.CurrentCommand().Same(TBatteryCommand::Create(bmSelfConsumption, 4)));
  EXPECT_EQ(FLog.LinesContaining("Exit: the inverter was returned to self consumption").size(), 1u);
}

TEST(MainsBatteryControllerExitTest, ADeviceThatDoesNotAnswerHoldsTheExitNoLongerThanItsBound) {
  test::TLogCapture log(log_Warning);
  std::promise<void> released;
  const std::shared_future<void> release = released.get_future().share();
  TFakeController controller;
  // Plays a device that does not answer: the worker stays inside the write until the test lets it
  // go. The promise and the future are declared before the controller, so they outlive its worker.
  controller.DuringApply = [&](TFakeController&) { release.wait_for(Patience); };
  controller.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return controller.Readings >= 1; }));

  const auto started = TClock::now();
  EXPECT_FALSE(controller.ReturnToSelfConsumption(std::chrono::milliseconds(1000)));
  const auto waited = TClock::now() - started;
  // The lower bound shows that the call used its whole time before giving up, the upper one that
  // it did not wait for the device.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, Patience);
  // Frees the worker, as the controller's destructor at the end of the test waits for it to leave.
  released.set_value();
  EXPECT_EQ(log.LinesContaining("Exit: self consumption could not be written within 1 s").size(),
            1u);
}

// The worker is inside a long exchange when the controller is destroyed: the
// destructor must not free the object under it.
TEST(MainsBatteryControllerLifetimeTest, DestructionWaitsForTheWorkerToLeave) {
  test::TLogCapture log(log_Warning);
  std::promise<void> applying;
  std::atomic<bool> sawStopRequest{false};
  auto controller = std::make_unique<TFakeController>();
  // The worker stays here until it sees the request to stop, which only the destructor makes in
  // this test. Just one command is handed over, so the promise is set once.
  controller->DuringApply = [&](TFakeController& self) {
    applying.set_value();
    sawStopRequest = Eventually([&self] { return self.IsStoppingForGood(); });
  };
  // Waiting before the worker starts, so the first cycle applies it and enters the handler.
  controller->SetNewCommand(TBatteryCommand::Create(bmSelfConsumption, 0));
  controller->SetEnabled(true);
  ASSERT_EQ(applying.get_future().wait_for(Patience), std::future_status::ready);
  // Returns only after the worker has left the handler, so sawStopRequest has its final value on
  // the next line.
  controller.reset();
  EXPECT_TRUE(sawStopRequest);
  EXPECT_EQ(log.LinesContaining("TFakeController is waiting for its worker").size(), 1u);
}

// A device class that forgets to stop the worker in its own destructor.
class TForgetfulController : public TMainsBatteryController {
 public:
  CORVANTA_CLASS(TForgetfulController, TMainsBatteryController)

 protected:
  // A reading that does nothing succeeds, so the worker goes on to raise OnReadData, which the
  // tests below wait for.
  void GetStateOfCharge() override {}
};

CORVANTA_DEFINE_CLASS(TForgetfulController)

// Destroyed with its worker running, the forgetful controller is reported.
// The worker is held inside the OnReadData handler, in the base class, until
// the report is sent: so the worker is surely running when the base
// destructor looks, and calls nothing of the class already destroyed.
TEST(MainsBatteryControllerLifetimeTest, AWorkerStillRunningInTheBaseDestructorIsReported) {
  std::promise<void> reported;
  const std::shared_future<void> release = reported.get_future().share();
  std::promise<void> reading;
  std::once_flag firstReading;
  auto controller = std::make_unique<TForgetfulController>();
  // Only the first reading is held. Any later one passes straight through, since setting the
  // promise a second time would throw.
  controller->SetOnReadData([&](TBaseClass&) {
    std::call_once(firstReading, [&] {
      reading.set_value();
      release.wait_for(Patience);
    });
  });
  controller->SetEnabled(true);
  // Destruction may begin only once the worker is known to be inside the handler; otherwise the
  // base destructor might find it elsewhere.
  ASSERT_EQ(reading.get_future().wait_for(Patience), std::future_status::ready);
  // The callback runs when the report is sent and sets the promise the worker waits for, so the
  // worker can leave and the destruction can finish.
  test::ExpectReportedWhenDestroyed(std::move(controller), "TForgetfulController worker",
                                    [&reported] { reported.set_value(); });
}

// An owner that stops the worker first makes even a forgetful class safe.
TEST(MainsBatteryControllerLifetimeTest, StoppingTheThreadsFirstLeavesNothingToReport) {
  auto controller = std::make_unique<TForgetfulController>();
  std::atomic<int> readings{0};
  controller->SetOnReadData([&](TBaseClass&) { ++readings; });
  controller->SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return readings >= 1; }));
  // Called while the object is still whole, so the worker cannot call into a derived part that is
  // already gone.
  controller->StopThreads();
  EXPECT_FALSE(controller->Enabled());
  test::ExpectQuietWhenDestroyed(std::move(controller));
}

TEST(MainsBatteryControllerTextTest, PowerTexts) {
  const TFormatSettings saved = GetFormatSettings();
  SetFormatSettings(TFormatSettings::Invariant());
  // Zero has no direction and gets no label. The label follows the sign of the exact value, not
  // the rounded one: -0.004 is shown as 0.00 but still as exporting. The number itself is shown
  // without its sign.
  const std::tuple<float, const char*, const char*, std::string> cases[] = {
      {0, "Importing", "Exporting", "0.00 kW"},
      {1.234f, "Charging", "Discharging", "1.23 kW (Charging)"},
      {-0.004f, "Importing", "Exporting", "0.00 kW (Exporting)"},
      {-2.5f, "Importing", "Exporting", "2.50 kW (Exporting)"},
      {3, "Generating", "Charging", "3.00 kW (Generating)"},
  };
  for (const auto& [power, positive, negative, text] : cases) {
    EXPECT_EQ(TMainsBatteryController::GetPowerStr(positive, negative, power), text);
  }
  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  EXPECT_EQ(TMainsBatteryController::GetPowerStr("Charging", "Discharging", -1.5f),
            "1,50 kW (Discharging)");
  // Puts back the settings found at the start, as they are shared with the other tests.
  SetFormatSettings(saved);
}

TEST(MainsBatteryControllerSettingsTest, MaxExportPowerIsTheOnlySetting) {
  TObjectUtils::RegisterClass(TFakeController::StaticClassType());
  TFakeController controller;
  const TFieldsList& fields = controller.FieldsList();
  // The count makes a newly added setting fail here until it is covered as well.
  ASSERT_EQ(fields.Count(), 1u);
  EXPECT_EQ(fields[0].FieldName(), "MaxExportPower");
  EXPECT_EQ(fields[0].GetDefaultValue(), "5");
  EXPECT_EQ(fields[0].DecimalPlaces(), 2);
  // A value other than the default of 5, so the reset has something to undo.
  controller.SetMaxExportPower(1);
  controller.ResetToDefaults();
  EXPECT_EQ(controller.MaxExportPower(), DefaultMaxExportPower);
  EXPECT_EQ(controller.MaxExportPowerLimit(), DefaultMaxExportPower);

  controller.SetDeviceValues(13.5f, 40);
  // 40% of 13.5 is 5.4, compared with a tolerance because the product is a rounded float.
  EXPECT_FLOAT_EQ(controller.CurrentCapacity(), 5.4f);
  EXPECT_EQ(MainsBatteryControllerFactory().FactoryClassName(), "TMainsBatteryControllerFactory");
}

}  // namespace
}  // namespace corvanta
