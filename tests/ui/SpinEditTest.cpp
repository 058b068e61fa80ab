// The integer spin box: equal bounds mean no limit, values from code are
// clamped, a typed value beyond the bounds is clamped when the box loses
// the focus, and the arrows stop at the bounds.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <limits>

#include "DialogTestSupport.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {
namespace {

TEST(SpinEditTest, ValuesFromCodeAreClampedToTheBoundsUnlessTheyAreEqual) {
  struct TCase {
    int Min, Max;
    int64_t Given;
    int Expected;
  };
  const TCase cases[] = {
      {1, 247, 0, 1},       {1, 247, 300, 247},
      {1, 247, 100, 100},   {10, 90, 95, 90},
      {0, 0, -5000, -5000}, {0, 0, 1000000000, 1000000000},
      {5, 5, 123, 123},     {0, 0, int64_t{1} << 40, std::numeric_limits<int>::max()},
  };
  for (const TCase& c : cases) {
    TSpinEdit spinEdit;
    spinEdit.SetBounds(c.Min, c.Max);
    spinEdit.SetValue(c.Given);
    EXPECT_EQ(spinEdit.Value(), c.Expected) << c.Min << ".." << c.Max << " given " << c.Given;
    EXPECT_EQ(spinEdit.text(), QString::number(c.Expected));
  }
}

// The value is set before the bounds, so SetBounds itself has to raise 0 to 1 and refresh the
// text, without a further SetValue.
TEST(SpinEditTest, NewBoundsClampTheValueShown) {
  TSpinEdit spinEdit;
  spinEdit.SetValue(0);
  spinEdit.SetBounds(1, 247);
  EXPECT_EQ(spinEdit.text(), "1");
}

// The second field is there to take the focus, since a typed value is corrected on leaving the
// box. FWindow owns the layout and both fields, so the raw pointers stay valid as long as the
// fixture does and need no delete.
class SpinEditFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&FWindow);
    FSpinEdit = new TSpinEdit(&FWindow);
    FSpinEdit->SetBounds(10, 90);
    FSpinEdit->SetValue(50);
    FOther = new QLineEdit(&FWindow);
    layout->addWidget(FSpinEdit);
    layout->addWidget(FOther);
    FWindow.show();
    // Widgets get the keyboard focus only in an active window, so this has to come before a test
    // moves the focus.
    test::ActivateWindow(&FWindow);
  }
  QWidget FWindow;
  TSpinEdit* FSpinEdit = nullptr;
  QLineEdit* FOther = nullptr;
};

TEST_F(SpinEditFocusTest, ATypedValueBeyondTheBoundsIsClampedWhenTheFocusLeaves) {
  test::ReplaceText(FSpinEdit, "95");
  EXPECT_EQ(FSpinEdit->text(), "95") << "what the user typed stays while typing";
  EXPECT_EQ(FSpinEdit->Value(), 90) << "but never reads beyond the bounds";
  test::MoveFocusTo(FOther);
  EXPECT_EQ(FSpinEdit->text(), "90");

  // The same path at the lower end: 3 lies below 10, so leaving the box rewrites it to 10.
  test::ReplaceText(FSpinEdit, "3");
  test::MoveFocusTo(FOther);
  EXPECT_EQ(FSpinEdit->text(), "10");
  EXPECT_EQ(FSpinEdit->Value(), 10);
}

TEST_F(SpinEditFocusTest, TextThatIsNoNumberReadsAsTheLowerBound) {
  // A lone minus sign has no digits yet. Value() is read while the text is still there, before any
  // change of focus could correct it.
  test::ReplaceText(FSpinEdit, "-");
  EXPECT_EQ(FSpinEdit->Value(), 10);
}

TEST_F(SpinEditFocusTest, ArrowsStopAtTheBounds) {
  FSpinEdit->SetValue(89);
  test::MoveFocusTo(FSpinEdit);
  QTest::keyClick(FSpinEdit, Qt::Key_Up);
  QTest::keyClick(FSpinEdit, Qt::Key_Up);
  EXPECT_EQ(FSpinEdit->Value(), 90);
  EXPECT_EQ(FSpinEdit->text(), "90");
  FSpinEdit->SetValue(11);
  // From 11 the first press reaches 10, and the other two must change nothing.
  for (int i = 0; i < 3; ++i) QTest::keyClick(FSpinEdit, Qt::Key_Down);
  EXPECT_EQ(FSpinEdit->text(), "10");

  FSpinEdit->SetBounds(0, 0);
  FSpinEdit->SetValue(0);
  QTest::keyClick(FSpinEdit, Qt::Key_Down);
  EXPECT_EQ(FSpinEdit->Value(), -1) << "no limit";
}

}  // namespace
}  // namespace corvanta
