// The energy level walk: where its steps fall on the half-hour grid, how the
// lowest and highest levels are kept, and a walk over real estimators.
#include "estimation/EnergyLevelEstimator.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "estimation/ManualUsageEstimator.h"

namespace corvanta {
namespace {

// A fixed local midnight, so grid lines and expected times do not depend on the day of the run.
const TDateTime Day = EncodeDateTime(2024, 1, 31);

TDateTime At(int hour, int minute, int second = 0) {
  return Day + EncodeTime(hour, minute, second);
}

// One question asked of an estimator.
struct TCall {
  std::string Estimator;
  std::string Start;  // "hh:nn:ss"
  int32_t Minutes;
  bool operator==(const TCall&) const = default;
};

// Lets GoogleTest print a mismatch as readable calls instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const TCall& call) {
  return out << call.Estimator << " " << call.Start << " " << call.Minutes;
}

// Records every question in a shared log and answers from a queue (0 when
// the queue is empty).
class TScriptedEstimator : public TPowerEstimator {
 public:
  TScriptedEstimator(std::string name, std::vector<TCall>& calls)
      : FName(std::move(name)), FCalls(calls) {}
  std::deque<float> Answers;

  float GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) override {
    FCalls.push_back({FName, FormatDateTime("hh:nn:ss", startDateTime), minutes});
    if (Answers.empty()) return 0;
    const float answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

 private:
  std::string FName;
  std::vector<TCall>& FCalls;
};

class EnergyLevelEstimatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start times are logged and compared as text, so the process-wide format is fixed first.
    SetFormatSettings(TFormatSettings::Invariant());
    FEstimator.SetGenerationEstimator(&FGeneration);
    FEstimator.SetUsageEstimator(&FUsage);
  }

  // Both estimators keep a reference to this log. Declared before them, it is built first and
  // destroyed last.
  std::vector<TCall> FCalls;
  TScriptedEstimator FGeneration{"generation", FCalls};
  TScriptedEstimator FUsage{"usage", FCalls};
  TEnergyLevelEstimator FEstimator;
};

struct TStepCase {
  std::string Name;
  TDateTime StartTime;
  TDateTime EndTime;
  // Start and minutes of each step.
  std::vector<std::pair<std::string, int32_t>> Steps;
};

TEST_F(EnergyLevelEstimatorTest, StepsFollowTheHalfHourGridOfTheDay) {
  // Steps end at the next grid line and count whole minutes. From 10:07:45 to 10:30 is 22 min 15
  // s, so 22 is asked for, yet the next step starts at 10:30:00, not at 10:29:45. A short last
  // step drops its seconds too: 10:05 to 10:20:30 gives 15.
  const TStepCase cases[] = {
      {"empty window", At(10, 0), At(10, 0), {}},
      {"reversed window", At(11, 0), At(10, 0), {}},
      {"start inside a slot",
       At(10, 7, 45),
       At(11, 30),
       {{"10:07:45", 22}, {"10:30:00", 30}, {"11:00:00", 30}}},
      {"start on a grid line", At(10, 30), At(11, 0), {{"10:30:00", 30}}},
      {"partial last step",
       At(10, 30),
       At(11, 40),
       {{"10:30:00", 30}, {"11:00:00", 30}, {"11:30:00", 10}}},
      {"window inside one slot", At(10, 5), At(10, 20, 30), {{"10:05:00", 15}}},
      {"across midnight",
       At(23, 15),
       Day + 1 + EncodeTime(0, 45),
       {{"23:15:00", 15}, {"23:30:00", 30}, {"00:00:00", 30}, {"00:30:00", 15}}},
  };
  for (const TStepCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FCalls.clear();
    // Neither result can be 99, so an output left unwritten shows, even for a window without
    // steps.
    float minLevel = 99;
    float maxLevel = 99;
    FEstimator.GetMinAndMaxEnergyEstimates(c.StartTime, c.EndTime, minLevel, maxLevel);
    std::vector<TCall> expected;
    for (const auto& [start, minutes] : c.Steps) {
      // Usage is asked before generation in each step, for the same start and minutes; the shared
      // log makes that order part of the check.
      expected.push_back({"usage", start, minutes});
      expected.push_back({"generation", start, minutes});
    }
    EXPECT_EQ(FCalls, expected);
    EXPECT_EQ(minLevel, 0);
    EXPECT_EQ(maxLevel, 0);
  }
}

struct TLevelsCase {
  std::vector<float> Levels;  // the running level after each step
  float ExpectedMin;
  float ExpectedMax;
};

TEST_F(EnergyLevelEstimatorTest, TheMaximumCountsFromTheLowestPointOn) {
  // The walk starts at level 0, which counts as the first lowest point: 2, 5, 1 gives a minimum of
  // 0. Each new low also resets the maximum to itself. In the first case -3 resets it, -2 raises
  // it, -4 resets it again and the final -1 raises it to -1.
  const TLevelsCase cases[] = {
      {{-1, -3, -2, -4, -1}, -4, -1},
      {{2, 5, 1}, 0, 5},
      {{-2, 3, -2}, -2, 3},  // the second -2 is not lower and keeps the 3
      {{1, -1, 0.5f}, -1, 0.5f},
  };
  for (const TLevelsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Levels));
    // Rises come from generation and falls from usage, so the sign of each is seen.
    float previous = 0;
    for (const float level : c.Levels) {
      // Going from 2 to 5 queues 3 for generation and 0 for usage. Both queues get one entry a
      // step, which keeps them aligned.
      const float change = level - previous;
      FGeneration.Answers.push_back(change > 0 ? change : 0);
      FUsage.Answers.push_back(change < 0 ? -change : 0);
      previous = level;
    }
    float minLevel = 99;
    float maxLevel = 99;
    // One 30-minute step for each level: five levels make the window end at 12:30.
    FEstimator.GetMinAndMaxEnergyEstimates(At(10, 0), At(10, 0) + c.Levels.size() * 30 * OneMinute,
                                           minLevel, maxLevel);
    EXPECT_FLOAT_EQ(minLevel, c.ExpectedMin);
    EXPECT_FLOAT_EQ(maxLevel, c.ExpectedMax);
    // Leftover answers would mean steps not taken, and would shift the next case, which uses the
    // same queues.
    EXPECT_TRUE(FGeneration.Answers.empty());
  }
}

TEST_F(EnergyLevelEstimatorTest, AStepOfNoMinutesIsABrokenPrecondition) {
  float minLevel = 0;
  float maxLevel = 0;
  EXPECT_THROW(FEstimator.GetMinAndMaxEnergyEstimates(At(10, 0), At(12, 0), minLevel, maxLevel, 0),
               EAssertionFailed);
  EXPECT_THROW(
      FEstimator.GetMinAndMaxEnergyEstimates(At(10, 0), At(12, 0), minLevel, maxLevel, -30),
      EAssertionFailed);
  // The step length is rejected before either estimator is asked.
  EXPECT_TRUE(FCalls.empty());
}

// A generation profile: 2000 W from 10:00 to 11:00.
class TMorningSun : public TPowerEstimator {
 public:
  TMorningSun() {
    EstimatedPowerLevels().SetValue_SE(sm_Change, DateTimeToUnixTime(At(10, 0)),
                                       DateTimeToUnixTime(At(11, 0)), 2000, 0, true);
  }
};

TEST_F(EnergyLevelEstimatorTest, AWalkOverASunnyHourAndAFlatKilowattOfUsage) {
  TMorningSun sun;
  TManualUsageEstimator usage;
  // One entry of second of the day and watts: 1000 W from midnight on, for the whole day.
  usage.SetData("0,1000");
  TEnergyLevelEstimator estimator;
  estimator.SetGenerationEstimator(&sun);
  estimator.SetUsageEstimator(&usage);
  float minLevel = 0;
  float maxLevel = 0;
  // Steps of +0.5, +0.5, -0.5, -0.5, -0.5 kWh.
  estimator.GetMinAndMaxEnergyEstimates(At(10, 0), At(12, 30), minLevel, maxLevel);
  // The level runs 0.5, 1, 0.5, 0, -0.5. The last step is a new low, so it discards the peak of 1
  // and both results are -0.5.
  EXPECT_FLOAT_EQ(minLevel, -0.5f);
  EXPECT_FLOAT_EQ(maxLevel, -0.5f);
  // Half an hour less ends the walk at 0, which equals the starting low without going below it, so
  // the peak of 1 stands.
  estimator.GetMinAndMaxEnergyEstimates(At(10, 0), At(12, 0), minLevel, maxLevel);
  EXPECT_FLOAT_EQ(minLevel, 0.0f);
  EXPECT_FLOAT_EQ(maxLevel, 1.0f);
}

}  // namespace
}  // namespace corvanta
