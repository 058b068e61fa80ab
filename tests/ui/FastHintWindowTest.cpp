// The value windows' own window: placed inside the screen in a fixed order,
// shown without taking the focus, painted with a border and its text.
#include "ui/widgets/FastHintWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "WidgetTestSupport.h"

namespace corvanta {
namespace {

TEST(FastHintWindowTest, MovedInsideShiftsRightThenDownThenLeftThenUp) {
  const QRect area(0, 0, 800, 600);
  const std::pair<QRect, QRect> cases[] = {
      {QRect(100, 100, 50, 20), QRect(100, 100, 50, 20)},  // inside: unchanged
      {QRect(780, 100, 50, 20), QRect(750, 100, 50, 20)},  // out on the right
      {QRect(100, 590, 50, 20), QRect(100, 580, 50, 20)},  // below the bottom
      {QRect(-10, 100, 50, 20), QRect(0, 100, 50, 20)},    // left of the left edge
      {QRect(100, -5, 50, 20), QRect(100, 0, 50, 20)},     // above the top
      {QRect(790, 595, 50, 20), QRect(750, 580, 50, 20)},  // out at a corner
      // Larger than the area: the later moves win, so the top-left shows.
      {QRect(500, 400, 900, 700), QRect(0, 0, 900, 700)},
  };
  for (const auto& [rect, expected] : cases) {
    SCOPED_TRACE(testing::Message() << rect.x() << "," << rect.y());
    EXPECT_EQ(TFastHintWindow::MovedInside(rect, area), expected);
  }
}

// Whether showing activates the window is the platform's to honour (the
// offscreen platform activates every window but tooltips); the window asks
// not to be activated and never takes the focus or the mouse.
TEST(FastHintWindowTest, ShowsInsideTheScreenWithoutAskingForTheFocus) {
  QWidget owner;
  auto* hint = new TFastHintWindow(&owner);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(90, 36);

  hint->ShowAt(QRect(QPoint(area.right() - 20, area.top() + 50), size), "1am - 2am\n0.4");

  EXPECT_TRUE(hint->isVisible());
  EXPECT_TRUE(hint->isWindow());
  EXPECT_EQ(hint->geometry(),
            QRect(QPoint(area.right() + 1 - size.width(), area.top() + 50), size));
  EXPECT_EQ(hint->Text(), "1am - 2am\n0.4");
  EXPECT_TRUE(hint->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(hint->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(hint->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(hint->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(hint->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(hint->focusPolicy(), Qt::NoFocus);

  // Out at the bottom left: moved up and right.
  hint->ShowAt(QRect(QPoint(area.left() - 30, area.bottom() - 10), size), "x");
  EXPECT_EQ(hint->geometry(), QRect(QPoint(area.left(), area.bottom() + 1 - size.height()), size));
}

TEST(FastHintWindowTest, PaintsABlackBorderAndItsTextOnTheTooltipBackground) {
  QWidget owner;
  TFastHintWindow hint(&owner);
  const QString text = "10pm - 11pm\n12.5";
  const QSize extent = hint.TextExtent(text);
  // Two lines, one under the other.
  EXPECT_GE(extent.height(), 2 * hint.fontMetrics().height());
  EXPECT_GE(extent.width(), hint.fontMetrics().horizontalAdvance("10pm - 11pm"));
  hint.ShowAt(QRect(QPoint(200, 200), extent + QSize(8, 4)), text);

  const QImage image = hint.grab().toImage();
  ASSERT_EQ(image.size(), extent + QSize(8, 4));
  const QColor background = hint.palette().color(QPalette::ToolTipBase);
  const int right = image.width() - 1;
  const int bottom = image.height() - 1;
  for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom),
                              QPoint(right, bottom), QPoint(right / 2, 0)}) {
    EXPECT_EQ(image.pixelColor(corner), QColor(Qt::black)) << corner.x() << "," << corner.y();
  }
  EXPECT_EQ(image.pixelColor(1, 1), background);
  // The margin right of the text stays empty; the text itself is drawn.
  EXPECT_EQ(image.pixelColor(right - 2, bottom / 2), background);
  int textPixels = 0;
  for (int y = 2; y < bottom - 1; ++y) {
    for (int x = 2; x < right - 1; ++x) textPixels += image.pixelColor(x, y) != background;
  }
  EXPECT_GT(textPixels, 20);
}

}  // namespace
}  // namespace corvanta
