#include "app/PublisherView.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvanta {
namespace {

class TRecordingPublisher : public TPublisher {
 public:
  void PublishEnergy(const TPublishedEnergy& energy) override { Energy.push_back(energy); }
  std::vector<TPublishedEnergy> Energy;
};

// The history's figures come once a minute; a publisher made by a start or a
// reload gets the last ones at once, and today's read zero before anything
// was recorded today.
TEST(PublisherViewTest, ANewPublisherGetsTheLastFiguresAtOnce) {
  TPublisherView view;
  const TEnergyFigures yesterday{.ExportedKWh = 12.5, .ImportedKWh = 4, .EarnedCents = 321};
  view.ShowRecordedEnergy({.Today = std::nullopt, .Total = yesterday, .TodayStart = 1'734'440'400});

  TRecordingPublisher first;
  view.SetPublisher(&first);
  ASSERT_EQ(first.Energy.size(), 1u);
  EXPECT_EQ(first.Energy[0].ExportedTodayKWh, 0);
  EXPECT_EQ(first.Energy[0].EarnedTodayCents, 0);
  EXPECT_EQ(first.Energy[0].ExportedTotalKWh, 12.5);
  EXPECT_EQ(first.Energy[0].ImportedTotalKWh, 4);
  EXPECT_EQ(first.Energy[0].TodayStart, UnixTimeToDateTime(1'734'440'400));

  const TEnergyFigures today{.ExportedKWh = 1.5, .ImportedKWh = 0.25, .EarnedCents = -20};
  TEnergyFigures total = yesterday;
  total += today;
  view.ShowRecordedEnergy({.Today = today, .Total = total, .TodayStart = 1'734'440'400});
  ASSERT_EQ(first.Energy.size(), 2u);
  EXPECT_EQ(first.Energy[1].ExportedTodayKWh, 1.5);
  EXPECT_EQ(first.Energy[1].ImportedTodayKWh, 0.25);
  EXPECT_EQ(first.Energy[1].EarnedTodayCents, -20);
  EXPECT_EQ(first.Energy[1].ExportedTotalKWh, 14);

  view.SetPublisher(nullptr);
  TRecordingPublisher second;
  view.SetPublisher(&second);
  ASSERT_EQ(second.Energy.size(), 1u);
  EXPECT_EQ(second.Energy[0].ExportedTotalKWh, 14);
  EXPECT_EQ(first.Energy.size(), 2u);
}

}  // namespace
}  // namespace corvanta
