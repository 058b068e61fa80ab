// Sizes scaled from the design resolution, and the OK/Cancel pair centred
// in its parent.
#include "ui/widgets/ControlHelpers.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

namespace corvanta {
namespace {

TEST(ControlHelpersTest, ScalePixelsScalesFromNinetySixDotsPerInchAndRounds) {
  struct TCase {
    int Pixels;
    double PixelsPerInch;
    int Expected;
  };
  const TCase cases[] = {
      {85, 96, 85}, {85, 144, 128},  // 127.5 rounds up
      {3, 120, 4},                   // 3.75
      {20, 72, 15}, {0, 192, 0},    {-10, 144, -15},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Pixels << " px at " << c.PixelsPerInch << " dpi");
    EXPECT_EQ(ScalePixels(c.Pixels, c.PixelsPerInch), c.Expected);
  }
  // The tests' screen has the design resolution.
  EXPECT_EQ(ScalePixels(85), 85);
}

TEST(ControlHelpersTest, CenterOKCancelPutsTheButtonsEitherSideOfTheMiddleAndKeepsTheirTops) {
  QWidget dialog;
  auto* ok = new QPushButton("OK", &dialog);
  auto* cancel = new QPushButton("Cancel", &dialog);
  ok->move(7, 300);
  cancel->move(9, 310);
  for (const int width : {400, 401, 1056}) {
    SCOPED_TRACE(width);
    dialog.resize(width, 350);
    CenterOKCancel(*ok, *cancel);
    EXPECT_EQ(ok->pos(), QPoint(width / 2 - 85, 300));
    EXPECT_EQ(cancel->pos(), QPoint(width / 2 + 3, 310));
  }
}

}  // namespace
}  // namespace corvanta
