// The bar chart's layout on plain numbers, and the control drawing it.
#include "ui/widgets/BarChart.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

namespace corvanta {
namespace {

// A font of 8 pixels a character, 16 a line.
const TBarChartMetrics Metrics{16, [](const QString& text) { return 8 * int(text.size()); }};

TBarChartContent Content(std::vector<double> left, std::vector<double> right) {
  TBarChartContent content;
  for (size_t k = 0; k < left.size(); ++k) content.Categories.push_back(QString("10-%1").arg(k));
  content.Series = {{.Name = "Earned ($)", .Color = Qt::green, .Values = std::move(left)},
                    {.Name = "Exported (kWh)",
                     .Color = Qt::blue,
                     .Axis = TChartAxisSide::Right,
                     .Values = std::move(right)}};
  content.LeftDecimals = 2;
  return content;
}

// Each category's bars side by side within it, the tallest reaching the
// value it stands for on its own axis, a cost hanging below the zero line
// that both axes share.
TEST(BarChartLayoutTest, BarsStandOnTheSharedZeroLineScaledToTheirOwnAxis) {
  const TBarChartLayout layout =
      LayOutBarChart(Content({1.2, -0.4, 0.5}, {6, 1, 2}), {600, 300}, Metrics);
  ASSERT_FALSE(layout.Plot.isEmpty());
  EXPECT_TRUE(layout.HasRightAxis);
  EXPECT_LE(layout.LeftTicks.Low, -0.4);
  EXPECT_GE(layout.LeftTicks.High, 1.2);
  EXPECT_GE(layout.RightTicks.High, 6);
  ASSERT_EQ(layout.Bars.size(), 2u);
  ASSERT_EQ(layout.Bars[0].size(), 3u);
  const QRectF plot(layout.Plot);
  // Where a value of an axis stands: QRect's bottom is its last row of pixels.
  const auto y = [&](const TTickSet& ticks, double value) {
    return layout.Plot.bottom() + 1 -
           (value - ticks.Low) / (ticks.High - ticks.Low) * plot.height();
  };
  const double zero = y(layout.LeftTicks, 0);
  EXPECT_NEAR(zero, y(layout.RightTicks, 0), 0.5) << "one zero line for both axes";
  const double width = plot.width() / 3;
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const QRectF& earned = layout.Bars[0][c];
    const QRectF& exported = layout.Bars[1][c];
    EXPECT_GE(earned.left(), plot.left() + c * width);
    EXPECT_NEAR(earned.right(), exported.left(), 1e-9);
    EXPECT_LE(exported.right(), plot.left() + (c + 1) * width);
    EXPECT_NEAR(exported.bottom(), zero, 0.5);
  }
  // 1.2 of the left axis' span, 6 of the right's.
  EXPECT_NEAR(layout.Bars[0][0].height(),
              1.2 / (layout.LeftTicks.High - layout.LeftTicks.Low) * plot.height(), 1e-6);
  EXPECT_NEAR(layout.Bars[1][0].height(),
              6 / (layout.RightTicks.High - layout.RightTicks.Low) * plot.height(), 1e-6);
  EXPECT_NEAR(layout.Bars[0][1].top(), zero, 0.5) << "a cost hangs below the line";
  EXPECT_GT(layout.Bars[0][1].bottom(), zero + 1);
  EXPECT_EQ(layout.LabelStep, 1);
}

struct TLabelCase {
  const char* Name;
  int Categories;
  int Width;
};

class BarChartLabelTest : public testing::TestWithParam<TLabelCase> {};

// Labels of five characters (40 px) and 10 px between them: as many as fit.
TEST_P(BarChartLabelTest, EveryLabelShownHasItsRoomAndNoMoreIsLeftOut) {
  const TBarChartLayout layout =
      LayOutBarChart(Content(std::vector<double>(GetParam().Categories, 1),
                             std::vector<double>(GetParam().Categories, 2)),
                     {GetParam().Width, 300}, Metrics);
  ASSERT_FALSE(layout.Plot.isEmpty());
  const double width = double(layout.Plot.width()) / GetParam().Categories;
  EXPECT_GE(layout.LabelStep * width, 50);
  EXPECT_LT((layout.LabelStep - 1) * width, 50);
}

INSTANTIATE_TEST_SUITE_P(Cases, BarChartLabelTest,
                         testing::Values(TLabelCase{"FourteenDaysWide", 14, 1000},
                                         TLabelCase{"FourteenDaysNarrow", 14, 500},
                                         TLabelCase{"NinetyDays", 90, 1000}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BarChartLayoutTest, TooSmallOrNothingToShowHasNoPlot) {
  EXPECT_TRUE(LayOutBarChart(Content({1}, {1}), {60, 40}, Metrics).Plot.isEmpty());
  EXPECT_TRUE(LayOutBarChart(Content({}, {}), {600, 300}, Metrics).Plot.isEmpty());
}

// The control paints its bars in their colours, and its empty text alone.
TEST(BarChartTest, PaintsTheBarsWhereTheLayoutPutsThem) {
  TBarChart chart;
  chart.resize(600, 300);
  chart.SetContent(Content({1.2, 0.5}, {6, 2}));
  const QImage image = chart.grab().toImage();
  const QPointF middle = chart.Layout().Bars[1][0].center();
  EXPECT_EQ(image.pixelColor(middle.toPoint()), QColor(Qt::blue));
  const QPointF earned = chart.Layout().Bars[0][0].center();
  EXPECT_EQ(image.pixelColor(earned.toPoint()), QColor(Qt::green));

  TBarChartContent empty;
  empty.EmptyText = "No history recorded yet";
  chart.SetContent(empty);
  const QImage blank = chart.grab().toImage();
  EXPECT_NE(blank.pixelColor(middle.toPoint()), QColor(Qt::blue));
}

}  // namespace
}  // namespace corvanta
