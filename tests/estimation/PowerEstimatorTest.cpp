// The estimator base: energy from the power profile, the null and the
// aggregating estimators, the two role factories, and how a polling
// estimator starts itself on its first use.
#include "estimation/PowerEstimator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "CriticalErrorRecorder.h"
#include "estimation/AggregatingPowerEstimator.h"
#include "estimation/ManualUsageEstimator.h"
#include "estimation/NullPowerEstimator.h"
#include "estimation/PollingPowerEstimator.h"
#include "estimation/SolcastPowerEstimator.h"
#include "runtime/Threads.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

const TDateTime Day = EncodeDateTime(2024, 1, 31);

TDateTime At(int hour, int minute) { return Day + EncodeTime(hour, minute); }

// An estimator whose profile the test writes directly.
class TProfileEstimator : public TPowerEstimator {
 public:
  // `watts` on [from, to) of local time, 0 elsewhere.
  TProfileEstimator(TDateTime from, TDateTime to, int32_t watts) {
    EstimatedPowerLevels().SetValue_SE(sm_Change, DateTimeToUnixTime(from), DateTimeToUnixTime(to),
                                       watts, 0, true);
  }
};

struct TEnergyCase {
  TDateTime Start;
  int32_t Minutes;
  float ExpectedKWh;
};

TEST(PowerEstimatorTest, EnergyIsTheAveragePowerOverTheWindowTimesItsLength) {
  TProfileEstimator estimator(At(10, 0), At(11, 0), 1000);
  const TEnergyCase cases[] = {
      {At(10, 0), 60, 1.0f},     // the whole hour
      {At(10, 30), 60, 0.5f},    // half in, half after
      {At(11, 0), 30, 0.0f},     // after it
      {At(9, 30), 60, 0.5f},     // half before, half in
      {At(10, 15), 0, 0.0f},     // no time, no energy
      {At(10, 15), -30, -0.5f},  // the power at the start, for a negative time
  };
  for (const TEnergyCase& c : cases) {
    SCOPED_TRACE(FormatDateTime("hh:nn", c.Start) + " for " + std::to_string(c.Minutes));
    EXPECT_FLOAT_EQ(estimator.GetEstimatedEnergy(c.Start, c.Minutes), c.ExpectedKWh);
  }
}

TEST(PowerEstimatorTest, AWindowWhoseSecondsPass32BitsIsAnOverflow) {
  TProfileEstimator estimator(At(10, 0), At(11, 0), 1000);
  EXPECT_THROW(estimator.GetEstimatedEnergy(At(10, 0), 40'000'000), EOverflow);
  EXPECT_FLOAT_EQ(estimator.GetEstimatedEnergy(At(10, 0), 60), 1.0f);
}

TEST(PowerEstimatorTest, TheNullEstimatorExpectsNothing) {
  TNullPowerEstimator estimator;
  EXPECT_EQ(estimator.GetEstimatedEnergy(At(10, 0), 60), 0);
  EXPECT_EQ(estimator.GetEstimatedEnergy(At(0, 0), 1440 * 7), 0);
  EXPECT_EQ(estimator.TypeStr(), "Null");
  EXPECT_EQ(estimator.TypeDescription(), "Not Configured");
}

TEST(PowerEstimatorTest, TheAggregateAddsItsMembers) {
  TAggregatingPowerEstimator aggregate;
  EXPECT_EQ(aggregate.GetEstimatedEnergy(At(10, 0), 60), 0);
  aggregate.AddPowerEstimator(std::make_unique<TProfileEstimator>(At(10, 0), At(11, 0), 1000));
  aggregate.AddPowerEstimator(std::make_unique<TProfileEstimator>(At(10, 30), At(12, 0), 500));
  EXPECT_FLOAT_EQ(aggregate.GetEstimatedEnergy(At(10, 0), 60), 1.0f + 0.25f);
  EXPECT_EQ(aggregate.PowerEstimatorList().size(), 2u);
}

// The roles' registries in the program's order, each with its own list.
TEST(PowerEstimatorTest, EachRoleHasItsOwnFactoryAndDefaultClass) {
  TObjectUtils::RegisterClass(TSolcastBasePowerEstimator::StaticClassType());
  RegisterGenerationEstimatorClass(TSolcastPowerEstimator::StaticClassType());
  RegisterUsageEstimatorClass(TManualUsageEstimator::StaticClassType());
  RegisterGenerationEstimatorClass(TNullPowerEstimator::StaticClassType());
  RegisterUsageEstimatorClass(TNullPowerEstimator::StaticClassType());

  EXPECT_NE(&GenerationEstimatorFactory(), &UsageEstimatorFactory());
  EXPECT_EQ(GenerationEstimatorFactory().FactoryClassName(), "TPowerEstimatorFactory");
  EXPECT_EQ(GenerationEstimatorFactory().DefaultClassType(),
            TSolcastPowerEstimator::StaticClassType());
  EXPECT_EQ(UsageEstimatorFactory().DefaultClassType(), TManualUsageEstimator::StaticClassType());
  EXPECT_EQ(GenerationEstimatorFactory().ClassTypeForTypeStr("Null"),
            TNullPowerEstimator::StaticClassType());
  EXPECT_EQ(UsageEstimatorFactory().ClassTypeForTypeStr("Null"),
            TNullPowerEstimator::StaticClassType());
  EXPECT_EQ(UsageEstimatorFactory().ClassTypeForTypeStr("SolcastPowerEstimator"),
            TManualUsageEstimator::StaticClassType());

  auto generation = GenerationEstimatorFactory().CreateObject("");
  ASSERT_NE(generation, nullptr);
  EXPECT_EQ(generation->TypeStr(), "SolcastPowerEstimator");
}

// ---------------------------------------------------------------- polling

// Counts its fetches; each one makes the data fresh for an hour.
class TCountingPollingEstimator : public TPollingPowerEstimator {
 public:
  ~TCountingPollingEstimator() override { StopPolling(); }

  std::atomic<int> Fetches{0};
  std::atomic<uint32_t> FirstFetchThread{0};
  bool Incomplete = false;
  bool FailFirstFetch = false;

 protected:
  void InternalInitialise() override {
    if (Incomplete) KeepTimerStopped();
  }
  void InternalFetchData() override {
    if (Fetches++ == 0) {
      FirstFetchThread = CurrentThreadID();
      if (FailFirstFetch) throw std::runtime_error("first fetch failed");
    }
    SetCurrentDataValidTo(LocalNow() + OneHour);
  }
};

class PollingPowerEstimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(At(10, 0));
  }
  void TearDown() override { SetTimeSource(nullptr); }
};

TEST_F(PollingPowerEstimatorTest, TheFirstUseFetchesOnTheCallersThreadThenTheTimerPolls) {
  TCountingPollingEstimator estimator;
  EXPECT_FALSE(estimator.Initialised());
  EXPECT_FALSE(estimator.Polling());

  estimator.GetEstimatedEnergy(At(10, 0), 30);
  EXPECT_TRUE(estimator.Initialised());
  EXPECT_EQ(estimator.Fetches, 1);
  EXPECT_EQ(estimator.FirstFetchThread, CurrentThreadID());
  EXPECT_TRUE(estimator.Polling());
  EXPECT_EQ(DateTimeToMilliseconds(estimator.CurrentDataValidTo()),
            DateTimeToMilliseconds(At(11, 0)));

  // Still fresh: polls do nothing, and a second use does not initialise again.
  estimator.FetchDataIfRequired();
  estimator.GetEstimatedEnergy(At(10, 0), 30);
  EXPECT_EQ(estimator.Fetches, 1);

  // Run out: the next poll fetches.
  MockTimeSource().SetDateTime(At(11, 0));
  estimator.FetchDataIfRequired();
  EXPECT_EQ(estimator.Fetches, 2);
}

TEST_F(PollingPowerEstimatorTest, AFailedFirstFetchReachesTheCallerAndPollingStartsAnyway) {
  TCountingPollingEstimator estimator;
  estimator.FailFirstFetch = true;
  EXPECT_THROW(estimator.GetEstimatedEnergy(At(10, 0), 30), std::runtime_error);
  EXPECT_TRUE(estimator.Polling());
  estimator.FetchDataIfRequired();
  EXPECT_EQ(estimator.Fetches, 2);
  EXPECT_EQ(DateTimeToMilliseconds(estimator.CurrentDataValidTo()),
            DateTimeToMilliseconds(At(11, 0)));
}

TEST_F(PollingPowerEstimatorTest, AnEstimatorWithIncompleteSettingsNeverPolls) {
  TCountingPollingEstimator estimator;
  estimator.Incomplete = true;
  estimator.GetEstimatedEnergy(At(10, 0), 30);
  EXPECT_TRUE(estimator.Initialised());
  EXPECT_FALSE(estimator.Polling());
}

// A polling estimator that forgets to stop polling in its own destructor.
// Its data stays fresh for a year, so the timer thread's polls never call
// back into it: the thread only ever runs the base class's code.
class TForgetfulEstimator : public TPollingPowerEstimator {
 public:
  CORVANTA_CLASS(TForgetfulEstimator, TPollingPowerEstimator)

 protected:
  void InternalFetchData() override { SetCurrentDataValidTo(LocalNow() + 365); }
};

CORVANTA_DEFINE_CLASS(TForgetfulEstimator)

TEST_F(PollingPowerEstimatorTest, PollingStillRunningInTheBaseDestructorIsReportedUnlessStopped) {
  auto stopped = std::make_unique<TForgetfulEstimator>();
  stopped->GetEstimatedEnergy(At(10, 0), 30);
  ASSERT_TRUE(stopped->Polling());
  stopped->StopThreads();
  EXPECT_FALSE(stopped->Polling());
  test::ExpectQuietWhenDestroyed(std::move(stopped));

  auto forgotten = std::make_unique<TForgetfulEstimator>();
  forgotten->GetEstimatedEnergy(At(10, 0), 30);
  ASSERT_TRUE(forgotten->Polling());
  test::ExpectReportedWhenDestroyed(std::move(forgotten), "TForgetfulEstimator.Timer");
}

// Stopping an aggregate stops its members, and the Solcast component its arrays.
TEST_F(PollingPowerEstimatorTest, StoppingAnAggregateStopsEveryMember) {
  TAggregatingPowerEstimator aggregate;
  auto first = std::make_unique<TForgetfulEstimator>();
  auto second = std::make_unique<TForgetfulEstimator>();
  TForgetfulEstimator& firstMember = *first;
  TForgetfulEstimator& secondMember = *second;
  aggregate.AddPowerEstimator(std::move(first));
  aggregate.AddPowerEstimator(std::move(second));
  aggregate.GetEstimatedEnergy(At(10, 0), 30);
  ASSERT_TRUE(firstMember.Polling());
  ASSERT_TRUE(secondMember.Polling());
  aggregate.StopThreads();
  EXPECT_FALSE(firstMember.Polling());
  EXPECT_FALSE(secondMember.Polling());
}

}  // namespace
}  // namespace corvanta
