// The interval chart: its properties' rules, the scale that follows the
// values, dragging one or all points (Ctrl switching mid-drag), the value
// windows, the 20 ms repaint timer and the painted geometry.
#include "ui/widgets/IntervalValueControl.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "WidgetTestSupport.h"
#include "ui/widgets/FastHintWindow.h"

namespace corvanta {
namespace {

using test::DragTo;
using test::PressAt;
using test::ReleaseAt;

std::vector<double> Values(const TIntervalValueControl& control) {
  std::vector<double> values;
  for (int index = 0; index < control.IntervalCount(); ++index) {
    values.push_back(control.GetValue(index));
  }
  return values;
}

void SetValues(TIntervalValueControl& control, const std::vector<double>& values) {
  for (size_t index = 0; index < values.size(); ++index) {
    control.SetValue(static_cast<int>(index), values[index]);
  }
}

void ExpectValuesNear(const TIntervalValueControl& control, const std::vector<double>& expected) {
  const std::vector<double> values = Values(control);
  ASSERT_EQ(values.size(), expected.size());
  for (size_t index = 0; index < values.size(); ++index) {
    EXPECT_NEAR(values[index], expected[index], 1e-9) << "interval " << index;
  }
}

bool HasOneDecimalAtMost(double value) {
  return std::fabs(value * 10 - std::round(value * 10)) < 1e-6;
}

// A control in a window of its own size on the tests' screen.
class IntervalValueControlTest : public ::testing::Test {
 protected:
  // The control, in a window that is not shown yet.
  TIntervalValueControl& Make(QSize size) {
    FWindow = std::make_unique<QWidget>();
    FWindow->resize(size);
    FWindow->move(200, 150);
    FControl = new TIntervalValueControl(FWindow.get());
    FControl->setGeometry(QRect(QPoint(0, 0), size));
    return *FControl;
  }

  // Shows the window and waits for the control's first paint and, when all
  // value windows fit, for the tick that places them.
  void Show() {
    const test::TPaintCounter paints(*FControl);
    FWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    ASSERT_TRUE(test::WaitFor([&] { return paints.Count() > 0 && ValueWindowsReady(); }));
  }

  // The y of `value` in the chart of the control of this test.
  int YOf(double value) const {
    const double chartHeight = FControl->height() - 80;
    const double range = FControl->MaxValue() - FControl->MinValue();
    return 40 + static_cast<int>(
                    std::nearbyint(chartHeight * (1 - (value - FControl->MinValue()) / range)));
  }

  std::vector<int> VisibleHints() const {
    std::vector<int> visible;
    for (int index = 0; index < FControl->IntervalCount(); ++index) {
      if (FControl->HintWindow(index)->isVisible()) visible.push_back(index);
    }
    return visible;
  }

  std::unique_ptr<QWidget> FWindow;
  TIntervalValueControl* FControl = nullptr;

 private:
  // The value windows exist once the control has been shown; when all fit,
  // the first tick shows them.
  bool ValueWindowsReady() const {
    const TFastHintWindow* first = FControl->HintWindow(0);
    if (!first) return false;
    if (FControl->ShowAllHints()) return first->isVisible();
    return true;
  }
};

TEST_F(IntervalValueControlTest, IntervalCountIsClampedAndKeepsTheValuesByIndex) {
  TIntervalValueControl& control = Make({400, 300});
  EXPECT_EQ(control.IntervalCount(), 5);
  EXPECT_EQ(control.GetIntervalCaption(0), "1");
  EXPECT_EQ(control.GetIntervalCaption(5), "6");
  const std::pair<int, int> cases[] = {{0, 1}, {-3, 1}, {30, 24}, {24, 24}, {7, 7}, {1, 1}};
  for (const auto& [requested, expected] : cases) {
    control.SetIntervalCount(requested);
    EXPECT_EQ(control.IntervalCount(), expected) << "requested " << requested;
    EXPECT_EQ(control.GetIntervalCaption(expected), QString::number(expected + 1));
    EXPECT_EQ(control.GetIntervalCaption(expected + 1), "");
  }

  control.SetIntervalCount(5);
  SetValues(control, {10, 20, 30, 40, 60});
  control.SetIntervalCaption(2, "noon");
  control.SetIntervalCount(24);
  std::vector<double> expected = {10, 20, 30, 40, 60};
  const double middle = (control.MaxValue() + control.MinValue()) / 2;
  expected.resize(24, middle);
  ExpectValuesNear(control, expected);
  EXPECT_EQ(control.GetIntervalCaption(2), "noon");
  EXPECT_EQ(control.GetIntervalCaption(24), "25");

  control.SetIntervalCount(3);
  ExpectValuesNear(control, {10, 20, 30});
  EXPECT_EQ(control.GetIntervalCaption(3), "4");
  EXPECT_EQ(control.GetIntervalCaption(4), "");
}

TEST_F(IntervalValueControlTest, ScalePropertiesKeepTheirBounds) {
  TIntervalValueControl& control = Make({400, 300});
  const std::pair<int, int> ticks[] = {{1, 2}, {2, 2}, {-4, 2}, {3, 3}, {11, 11}};
  for (const auto& [requested, expected] : ticks) {
    control.SetTickCount(requested);
    EXPECT_EQ(control.TickCount(), expected) << "requested " << requested;
  }
  const std::pair<double, double> minScales[] = {{0.05, 0.1}, {-1, 0.1}, {0.1, 0.1}, {2.5, 2.5}};
  for (const auto& [requested, expected] : minScales) {
    control.SetMinScaleValue(requested);
    EXPECT_DOUBLE_EQ(control.MinScaleValue(), expected) << "requested " << requested;
  }

  control.SetMaxValue(50);
  control.SetMinValue(50);  // at the maximum: the maximum moves up
  EXPECT_DOUBLE_EQ(control.MaxValue(), 150);
  control.SetMinValue(10);
  EXPECT_DOUBLE_EQ(control.MaxValue(), 150);
  control.SetMaxValue(5);  // below the minimum: the minimum moves down
  EXPECT_DOUBLE_EQ(control.MinValue(), -95);
  control.SetMaxValue(10);
  EXPECT_DOUBLE_EQ(control.MinValue(), -95);
}

TEST_F(IntervalValueControlTest, SetValueKeepsPrecisionRaisesToTheMinimumAndIgnoresOtherIndexes) {
  TIntervalValueControl& control = Make({400, 300});
  int changes = 0;
  control.SetOnValuesChanged([&](TIntervalValueControl& sender) {
    EXPECT_EQ(&sender, &control);
    ++changes;
  });
  control.SetMinValue(5);

  control.SetValue(1, 61.23456789);
  EXPECT_DOUBLE_EQ(control.GetValue(1), 61.23456789);
  EXPECT_EQ(changes, 1);
  control.SetValue(1, 61.23456789);  // unchanged: no event
  EXPECT_EQ(changes, 1);
  control.SetValue(2, 1);
  EXPECT_DOUBLE_EQ(control.GetValue(2), 5);
  EXPECT_EQ(changes, 2);

  for (const int outside : {-1, 5, 24}) {
    control.SetValue(outside, 70);
    EXPECT_EQ(control.GetValue(outside), 0);
  }
  control.SetValue(0, std::nan(""));
  EXPECT_EQ(changes, 2);
  ExpectValuesNear(control, {50, 61.23456789, 5, 50, 50});
  EXPECT_EQ(control.GetIntervalCaption(-1), "");
  control.SetIntervalCaption(9, "ignored");
  EXPECT_EQ(control.GetIntervalCaption(9), "");
}

TEST_F(IntervalValueControlTest, TheScaleFollowsTheLargestValueOutsideHalfToNinetyFivePercent) {
  TIntervalValueControl& control = Make({400, 300});
  struct TCase {
    std::vector<double> Values;
    double ExpectedMax;
  };
  // From a maximum of 100 each time; the values are written in order.
  const TCase cases[] = {
      {{94}, 100},                     // 94 % of the scale: stays
      {{50}, 100},                     // exactly half: stays
      {{96}, 120},                     // near the top: a quarter of headroom
      {{150}, 187.5},                  // above the top
      {{10, 10, 10, 10, 10}, 12.5},    // all in the lower half
      {{0.5, 0.5, 0.5, 0.2, 0.1}, 1},  // never below the minimum scale value
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ExpectedMax);
    SetValues(control, {50, 50, 50, 50, 50});
    control.SetMaxValue(100);
    SetValues(control, c.Values);
    EXPECT_DOUBLE_EQ(control.MaxValue(), c.ExpectedMax);
  }
}

TEST_F(IntervalValueControlTest, TheFirstShowForcesTheScaleToTheValues) {
  TIntervalValueControl& control = Make({500, 400});
  control.SetIntervalCount(24);
  control.SetMaxValue(50);
  for (int index = 0; index < 24; ++index) control.SetValue(index, index % 2 ? 0.5 : 0.3);
  Show();
  // 0.5 × 1.25 would be 0.625; the minimum scale value is 1.
  EXPECT_DOUBLE_EQ(control.MaxValue(), 1);

  // Later shows do not force it again.
  control.SetMaxValue(1.5);
  FWindow->hide();
  FWindow->show();
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(control.MaxValue(), 1.5);

  TIntervalValueControl& other = Make({500, 400});
  SetValues(other, {10, 20, 30, 40, 60});
  EXPECT_DOUBLE_EQ(other.MaxValue(), 100);  // 60 % of the scale: kept until shown
  Show();
  EXPECT_DOUBLE_EQ(other.MaxValue(), 75);
}

TEST_F(IntervalValueControlTest, PointsAndBoundariesRoundHalvesToEven) {
  // A chart 10 pixels wide and 10 high.
  TIntervalValueControl& control = Make({110, 90});
  control.SetIntervalCount(2);
  control.SetValue(0, 75);
  control.SetValue(1, 25);
  ASSERT_DOUBLE_EQ(control.MaxValue(), 100);
  // x: 80 + 10 × 0.5 / 2 = 82.5 and 80 + 10 × 1.5 / 2 = 87.5; y: 40 + 2.5 and 40 + 7.5.
  EXPECT_EQ(control.PointPosition(0), QPoint(82, 42));
  EXPECT_EQ(control.PointPosition(1), QPoint(88, 48));
  control.SetIntervalCount(4);
  const int boundaries[] = {80, 82, 85, 88, 90};  // 2.5 and 7.5 round to even
  for (int boundary = 0; boundary <= 4; ++boundary) {
    EXPECT_EQ(control.BoundaryX(boundary), boundaries[boundary]) << "boundary " << boundary;
  }
}

TEST_F(IntervalValueControlTest, ThePointUnderTheMouseIsTheFirstWithinEightPixels) {
  TIntervalValueControl& control = Make({500, 400});
  Show();
  control.SetMaxValue(100);
  SetValues(control, {50, 60, 40, 70, 55});
  const QPoint point = control.PointPosition(3);
  const std::pair<QPoint, int> cases[] = {
      {QPoint(0, 0), 3},  {QPoint(8, 0), 3},  {QPoint(0, -8), 3}, {QPoint(-5, 6), 3},
      {QPoint(9, 0), -1}, {QPoint(6, 6), -1}, {QPoint(0, 9), -1},
  };
  for (const auto& [offset, expected] : cases) {
    SCOPED_TRACE(testing::Message() << offset.x() << "," << offset.y());
    EXPECT_EQ(control.PointAt(point + offset), expected);
    test::HoverAt(control, point + offset);
    EXPECT_EQ(control.cursor().shape(), expected >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }

  // Two points within reach: the first in index order wins.
  control.SetIntervalCount(24);
  control.resize(100 + 24 * 10, 400);
  SetValues(control, std::vector<double>(24, 50));
  const QPoint between = (control.PointPosition(4) + control.PointPosition(5)) / 2;
  EXPECT_EQ(control.PointAt(between), 4);
}

TEST_F(IntervalValueControlTest, APlainDragMovesOnePointToOneDecimalAndNeverBelowTheMinimum) {
  TIntervalValueControl& control = Make({500, 400});
  Show();
  control.SetMaxValue(100);
  SetValues(control, {50, 60, 40, 70, 55});
  int changes = 0;
  control.SetOnValuesChanged([&](TIntervalValueControl&) { ++changes; });

  const QPoint start = control.PointPosition(1);
  PressAt(control, start);
  EXPECT_EQ(control.DraggingIndex(), 1);
  // 100 × (1 - 81 / 320) = 74.6875
  DragTo(control, {start.x(), 121});
  ExpectValuesNear(control, {50, 74.7, 40, 70, 55});
  EXPECT_TRUE(HasOneDecimalAtMost(control.GetValue(1)));
  // Far below the chart: the minimum.
  DragTo(control, {start.x() + 30, 2000});
  ExpectValuesNear(control, {50, 0, 40, 70, 55});
  // Above the chart the value passes the scale's maximum, which waits for
  // the end of the drag.
  DragTo(control, {start.x(), 0});
  EXPECT_DOUBLE_EQ(control.GetValue(1), 112.5);
  EXPECT_DOUBLE_EQ(control.MaxValue(), 100);
  EXPECT_EQ(changes, 3);
  ReleaseAt(control, {start.x(), 0});
  EXPECT_EQ(control.DraggingIndex(), -1);
  EXPECT_DOUBLE_EQ(control.MaxValue(), 112.5 * 1.25);

  // A press away from every point drags nothing.
  PressAt(control, {300, 60});
  EXPECT_EQ(control.DraggingIndex(), -1);
  DragTo(control, {300, 200});
  ReleaseAt(control, {300, 200});
  EXPECT_EQ(changes, 3);
}

TEST_F(IntervalValueControlTest, ALinkedDragMovesAllPointsAndEachStopsAtTheMinimum) {
  struct TCase {
    const char* Name;
    bool Linked;
    Qt::KeyboardModifiers Modifiers;
  };
  const TCase cases[] = {{"Ctrl held", false, Qt::ControlModifier},
                         {"Linked set", true, Qt::NoModifier}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntervalValueControl& control = Make({500, 400});
    Show();
    control.SetMaxValue(100);
    control.SetLinked(c.Linked);
    SetValues(control, {50, 60, 10, 80, 90});
    const int x = control.PointPosition(1).x();

    PressAt(control, control.PointPosition(1), c.Modifiers);
    DragTo(control, {x, YOf(30)}, c.Modifiers);  // -30
    ExpectValuesNear(control, {20, 30, 0, 50, 60});
    DragTo(control, {x, YOf(15)}, c.Modifiers);  // -45
    ExpectValuesNear(control, {5, 15, 0, 35, 45});
    // Back up: each point follows its value at the press again.
    DragTo(control, {x, YOf(65)}, c.Modifiers);  // +5
    ExpectValuesNear(control, {55, 65, 15, 85, 95});
    ReleaseAt(control, {x, YOf(65)});
  }
}

TEST_F(IntervalValueControlTest, PressingCtrlMidDragMovesAllFromTheCurrentValues) {
  TIntervalValueControl& control = Make({500, 400});
  Show();
  control.SetMaxValue(100);
  SetValues(control, {50, 60, 10, 80, 90});
  const int x = control.PointPosition(1).x();

  PressAt(control, control.PointPosition(1));
  DragTo(control, {x, YOf(70)});
  ExpectValuesNear(control, {50, 70, 10, 80, 90});
  // Ctrl now: +5 for all from here, not +15 from the values at the press.
  DragTo(control, {x, YOf(75)}, Qt::ControlModifier);
  ExpectValuesNear(control, {55, 75, 15, 85, 95});
  // Ctrl released: only the dragged point moves on, from where it is.
  DragTo(control, {x, YOf(80)});
  ExpectValuesNear(control, {55, 80, 15, 85, 95});
  // Ctrl again: all from the values now.
  DragTo(control, {x, YOf(70)}, Qt::ControlModifier);
  ExpectValuesNear(control, {45, 70, 5, 75, 85});
  ReleaseAt(control, {x, YOf(70)});
}

TEST_F(IntervalValueControlTest, AllValueWindowsShowAboveTheirPointsWhenTheyFit) {
  TIntervalValueControl& control = Make({900, 400});
  control.SetIntervalCount(3);
  control.SetMaxValue(100);
  SetValues(control, {50, 60, 40});
  control.SetIntervalCaption(0, "1am");
  control.SetIntervalCaption(1, "2am");
  Show();
  // Placed exactly where asked, with room to move, on the tests' screen.
  ASSERT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(
      FWindow->geometry().adjusted(0, -100, 100, 0)))
      << "needs the tests' screen (ui/offscreen-screen.json)";
  ASSERT_TRUE(control.ShowAllHints());
  EXPECT_EQ(VisibleHints(), (std::vector<int>{0, 1, 2}));

  auto expectPlaced = [&](int index, const QString& text) {
    SCOPED_TRACE(index);
    const TFastHintWindow& hint = *control.HintWindow(index);
    EXPECT_EQ(hint.Text(), text);
    const QSize extent = hint.TextExtent(text);
    const QPoint point = control.PointPosition(index);
    const QPoint topLeft =
        control.mapToGlobal(QPoint(point.x() - extent.width() / 2 - 4, point.y() - 45));
    EXPECT_EQ(hint.geometry(), QRect(topLeft, extent + QSize(8, 4)));
  };
  expectPlaced(0, "1am - 2am\n50.0");
  expectPlaced(1, "2am - 3\n60.0");
  control.SetValue(1, 61.26);
  expectPlaced(1, "2am - 3\n61.3");

  // Moving the window: the value windows follow on the next tick.
  const QPoint before = control.HintWindow(2)->pos();
  FWindow->move(FWindow->pos() + QPoint(40, 25));
  EXPECT_TRUE(
      test::WaitFor([&] { return control.HintWindow(2)->pos() == before + QPoint(40, 25); }));
  expectPlaced(2, "3 - 4\n40.0");

  FWindow->hide();
  EXPECT_TRUE(VisibleHints().empty());
}

TEST_F(IntervalValueControlTest, InANarrowControlOnlyTheDraggedPointShowsItsValueWindow) {
  TIntervalValueControl& control = Make({700, 400});
  control.SetIntervalCount(24);
  Show();
  ASSERT_FALSE(control.ShowAllHints());
  EXPECT_TRUE(VisibleHints().empty());

  const QPoint point = control.PointPosition(5);
  PressAt(control, point);
  DragTo(control, point + QPoint(0, -20));
  ASSERT_TRUE(test::WaitFor([&] { return control.HintWindow(5)->isVisible(); }));
  EXPECT_EQ(VisibleHints(), std::vector<int>{5});
  EXPECT_TRUE(control.HintWindow(5)->Text().endsWith(QString::number(control.GetValue(5), 'f', 1)));
  ReleaseAt(control, point + QPoint(0, -20));
  EXPECT_TRUE(VisibleHints().empty());

  // Wide enough again, every window shows.
  control.SetIntervalCount(2);
  EXPECT_TRUE(control.ShowAllHints());
  EXPECT_EQ(VisibleHints(), (std::vector<int>{0, 1}));
}

TEST_F(IntervalValueControlTest, ADragRepaintsOnTheTimerNotOnEachMouseMove) {
  TIntervalValueControl& control = Make({1056, 600});
  control.SetIntervalCount(24);
  Show();
  const test::TPaintCounter paints(control);
  const QPoint point = control.PointPosition(8);
  PressAt(control, point);
  for (int move = 0; move < 200; ++move) DragTo(control, point + QPoint(move % 7, -(move % 150)));
  // The events only changed the values.
  EXPECT_EQ(paints.Count(), 0);
  EXPECT_NE(control.PointPosition(8), point);
  ASSERT_TRUE(test::WaitFor([&] { return paints.Count() > 0; }));
  // One tick painted the lot; later ticks find nothing to paint.
  QTest::qWait(5 * TIntervalValueControl::UpdateIntervalMs);
  EXPECT_EQ(paints.Count(), 1);

  DragTo(control, point + QPoint(0, -30));
  EXPECT_EQ(paints.Count(), 1);
  EXPECT_TRUE(test::WaitFor([&] { return paints.Count() == 2; }));
  ReleaseAt(control, point + QPoint(0, -30));
}

// Renders a 600 × 400 control with five values on a scale of 0 to 100.
QImage Render(TIntervalValueControl& control, int tickCount) {
  control.resize(600, 400);
  control.SetMaxValue(100);
  control.SetTickCount(tickCount);
  SetValues(control, {50, 60, 40, 70, 55});
  QImage image(control.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::magenta);
  control.render(&image);
  return image;
}

TEST_F(IntervalValueControlTest, PaintsTheAxesTicksAndPointsWhereTheGeometryPutsThem) {
  TIntervalValueControl& control = Make({600, 400});
  const QImage image = Render(control, 11);
  const QColor black(Qt::black);
  const QColor background = control.palette().color(control.backgroundRole());
  // Chart area from x 80 and y 40, 500 wide and 320 high.
  for (const int y : {40, 200, 359}) EXPECT_EQ(image.pixelColor(80, y), black) << "y " << y;
  for (const int x : {81, 330, 579}) EXPECT_EQ(image.pixelColor(x, 360), black) << "x " << x;
  EXPECT_EQ(image.pixelColor(79, 200), background);
  EXPECT_EQ(image.pixelColor(330, 361), background);
  // Boundary ticks below the axis at 80 + b × 100.
  for (const int x : {80, 180, 280, 480, 580}) {
    EXPECT_EQ(image.pixelColor(x, 364), black) << "x " << x;
  }
  // Point 1 (value 60): x = 80 + 500 × 1.5 / 5, y = 40 + 320 × 0.4; point 3 (70).
  for (const QPoint centre : {QPoint(230, 168), QPoint(430, 136)}) {
    EXPECT_EQ(image.pixelColor(centre), QColor(0, 0, 255)) << centre.x() << "," << centre.y();
    EXPECT_EQ(image.pixelColor(centre + QPoint(3, -2)), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(centre + QPoint(0, 12)), background);
  }
  EXPECT_EQ(image.pixelColor(595, 5), background);
  // The top tick's label "100.0" ends left of x 68.
  int labelPixels = 0;
  for (int y = 34; y <= 46; ++y) {
    for (int x = 40; x < 68; ++x) labelPixels += image.pixelColor(x, y) != background;
    EXPECT_EQ(image.pixelColor(69, y), background);
  }
  EXPECT_GT(labelPixels, 10);
}

TEST_F(IntervalValueControlTest, TheValueAxisHasTickCountGreyTicks) {
  for (const int tickCount : {1, 2, 5, 11}) {
    SCOPED_TRACE(tickCount);
    TIntervalValueControl& control = Make({600, 400});
    const QImage image = Render(control, tickCount);
    std::vector<int> tickRows;
    for (int y = 0; y < image.height(); ++y) {
      if (image.pixelColor(72, y) == QColor(128, 128, 128)) tickRows.push_back(y);
    }
    const int expectedTicks = std::max(tickCount, 2);
    ASSERT_EQ(tickRows.size(), static_cast<size_t>(expectedTicks));
    EXPECT_EQ(tickRows.front(), 40);
    EXPECT_EQ(tickRows.back(), 360);
  }
}

}  // namespace
}  // namespace corvanta
