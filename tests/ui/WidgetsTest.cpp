// The small controls and dialogs of the settings user interface: the
// list-only drop-down list, the page control, the button list and the generic
// button dialog.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cmath>

#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "ui/widgets/ButtonList.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/GenericDialog.h"
#include "ui/widgets/MyComboBox.h"
#include "ui/widgets/PageControlEx.h"

namespace corvanta {
namespace {

// The objects are plain ints because only their addresses are compared. They are declared before
// the combo box, so they are destroyed after it and its item pointers never dangle.
class MyComboBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FComboBox.AddItemWithObject("Sigenergy", &FFirst);
    FComboBox.AddItemWithObject("Sungrow", &FSecond);
    FComboBox.addItem("Without object");
  }
  int FFirst = 1;
  int FSecond = 2;
  TMyComboBox FComboBox;
};

TEST_F(MyComboBoxTest, ItemsCarryTheirObjects) {
  EXPECT_EQ(FComboBox.ItemObject(0), &FFirst);
  EXPECT_EQ(FComboBox.ItemObject(1), &FSecond);
  // Row 2 exists but was added without an object, 3 is one past the end, and -1 is the index Qt
  // uses for no selection. All three give null, so callers need no range check first.
  EXPECT_EQ(FComboBox.ItemObject(2), nullptr);
  EXPECT_EQ(FComboBox.ItemObject(3), nullptr);
  EXPECT_EQ(FComboBox.ItemObject(-1), nullptr);
}

TEST_F(MyComboBoxTest, IsListOnlyAndIgnoresBackspace) {
  EXPECT_FALSE(FComboBox.isEditable());
  EXPECT_EQ(FComboBox.lineEdit(), nullptr);
  FComboBox.setCurrentIndex(1);
  // The event is built here instead of using keyClick, so that its accepted flag can be read
  // afterwards. Qt creates events accepted, so a false flag shows that the combo box refused it.
  // Index 1 is selected beforehand so that a jump to the first item would show.
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\b");
  QApplication::sendEvent(&FComboBox, &backspace);
  EXPECT_FALSE(backspace.isAccepted()) << "Backspace goes on to the parent, unused";
  EXPECT_EQ(FComboBox.currentIndex(), 1);

  // Other keys still work: Home picks the first item.
  QTest::keyClick(&FComboBox, Qt::Key_Home);
  EXPECT_EQ(FComboBox.currentIndex(), 0);
}

TEST(PageControlExTest, PagesPaintTheirOwnBackground) {
  TPageControlEx pages;
  // A plain widget doesn't fill its background, which the first check confirms, so the change seen
  // later comes from addTab. The tab control also takes ownership of the page, hence no delete.
  auto* page = new QWidget;
  EXPECT_FALSE(page->autoFillBackground());
  pages.addTab(page, "Battery");
  EXPECT_TRUE(page->autoFillBackground());
  EXPECT_EQ(page->backgroundRole(), QPalette::Window);
}

TEST(ButtonListTest, ButtonsFitTheirCaptionsAndSitCentredAtTheBottom) {
  QWidget parent;
  parent.resize(500, 200);
  std::vector<int> clicked;
  TButtonList list(&parent, {"OK", "Save Anyway", "X"},
                   [&](int index) { clicked.push_back(index); });
  ASSERT_EQ(list.Buttons().size(), 3u);

  int widths = 0;
  for (const TAutoSizeButton* button : list.Buttons()) {
    EXPECT_EQ(button->width(),
              button->fontMetrics().horizontalAdvance(button->text()) + 2 * ScalePixels(20));
    EXPECT_EQ(button->height(), ScalePixels(30));
    widths += button->width();
  }
  // Three buttons have two gaps of 10 between them, plus a margin of 30 on either side.
  EXPECT_EQ(list.RequiredWidth(), widths + 2 * ScalePixels(10) + 2 * ScalePixels(30));

  list.LayoutButtons();
  // RequiredWidth includes the side margins, so the first button starts one margin inside the
  // centred group. At scale 1 with button widths adding up to 200, the group needs 280, the first
  // button starts at 30 + 220 / 2 = 140 and the last ends at 360, which leaves 140 on the right
  // too.
  int left = ScalePixels(30) + (500 - list.RequiredWidth()) / 2;
  for (const TAutoSizeButton* button : list.Buttons()) {
    EXPECT_EQ(button->x(), left) << button->text().toStdString();
    // QRect's bottom() is the last row inside the rectangle, so one is added to get the edge;
    // right() below is treated the same way.
    EXPECT_EQ(button->geometry().bottom() + 1, 200 - ScalePixels(20));
    left += button->width() + ScalePixels(10);
  }
  // The group is centred: as much room on the left as on the right.
  const int leftRoom = list.Buttons().front()->x();
  const int rightRoom = 500 - list.Buttons().back()->geometry().right() - 1;
  // Halving an odd remainder drops a pixel, so the two sides may differ by one.
  EXPECT_LE(std::abs(leftRoom - rightRoom), 1);

  // Clicking out of order shows that the callback gets the button's own index and not a running
  // count.
  for (int index : {2, 0, 1}) QTest::mouseClick(list.Buttons()[index], Qt::LeftButton);
  EXPECT_EQ(clicked, (std::vector<int>{2, 0, 1}));
}

// ShowDialog blocks until it has an answer, so the handler that presses the button is set up
// before the call. Escape gives 0, the same answer as the first button.
TEST(GenericDialogTest, AnswersWithThePressedButtonsIndex) {
  struct TCase {
    const char* Press;  // a button caption, or "Escape"
    int Expected;
  };
  for (const TCase& c : {TCase{"Save Anyway", 1}, TCase{"OK", 0}, TCase{"Escape", 0}}) {
    test::WhenModal<TGenericDialog>([&](TGenericDialog& dialog) {
      // Wrapped in a std::string because comparing two char pointers would compare addresses, not
      // text.
      if (std::string(c.Press) == "Escape") {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        return;
      }
      for (TAutoSizeButton* button : dialog.ButtonList().Buttons()) {
        if (button->text() == c.Press) QTest::mouseClick(button, Qt::LeftButton);
      }
    });
    EXPECT_EQ(TGenericDialog::ShowDialog("Please enter Site ID", "Validation Error", 400,
                                         {"OK", "Save Anyway"}),
              c.Expected)
        << c.Press;
  }
}

TEST(GenericDialogTest, LogsTheMessageAndTheAnswer) {
  // The capture has to exist before the dialog opens, as the message is logged when it is shown
  // and the answer when it closes.
  test::TLogCapture log;
  test::WhenModal<TGenericDialog>([](TGenericDialog& dialog) {
    QTest::mouseClick(dialog.ButtonList().Buttons()[1], Qt::LeftButton);
  });
  TGenericDialog::ShowDialog("Please enter API Key", "Validation Error", 400,
                             {"OK", "Save Anyway"});
  EXPECT_EQ(log.LinesContaining("Showing Generic Dialog with message: Please enter API Key").size(),
            1u);
  EXPECT_EQ(log.LinesContaining("Response = Save Anyway").size(), 1u);
  // The count of the message line above guarantees that this loop has at least one line to check.
  for (const std::string& line : log.LinesContaining("Generic Dialog")) {
    EXPECT_NE(line.find("Debug"), std::string::npos) << line;
  }
}

TEST(GenericDialogTest, HasATitleButNoTitleBarButtons) {
  TGenericDialog dialog("Text", "Validation Error", 400, {"OK"});
  EXPECT_EQ(dialog.windowTitle(), "Validation Error");
  // CustomizeWindowHint turns off Qt's default title bar buttons; without it the platform could
  // add them back although no button flag is set.
  EXPECT_TRUE(dialog.windowFlags() & Qt::CustomizeWindowHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
}

TEST(GenericDialogTest, SizesItselfToTheTextAndTheButtons) {
  const int margin = ScalePixels(20);
  const QString longText =
      "Please enter API Key. The key is the one your retailer's web site shows under "
      "Developers; without it the prices cannot be fetched and nothing will be exported.";
  struct TCase {
    QString Text;
    int MinFormWidth;
    QStringList Buttons;
    bool Wraps;
  };
  // Each case lets another demand decide the width: the minimum of 400, a long text that has to
  // wrap within it, a button row far wider than the minimum of 50, and a line of 120 letters. Text
  // with its own line breaks isn't wrapped, so there the longest line sets the width.
  const TCase cases[] = {
      {"Please enter Site ID", 400, {"OK", "Save Anyway"}, true},
      {longText, 400, {"OK"}, true},
      {"Short", 50, {"A rather long first button", "And a second one", "Third"}, true},
      {"Line one\r\n" + QString(120, 'w') + "\r\nLine three", 400, {"OK"}, false},
  };
  for (const TCase& c : cases) {
    TGenericDialog dialog(c.Text, "Title", c.MinFormWidth, c.Buttons);
    QLabel* label = dialog.Label();
    const std::string what = c.Text.left(20).toStdString();
    EXPECT_EQ(label->wordWrap(), c.Wraps) << what;
    EXPECT_EQ(label->pos(), QPoint(margin, margin)) << what;
    EXPECT_GE(dialog.width(), ScalePixels(c.MinFormWidth)) << what;
    EXPECT_GE(dialog.width(), dialog.ButtonList().RequiredWidth()) << what;
    EXPECT_GE(dialog.width(), label->width() + 2 * margin) << what;
    // The three margins lie above the label, between label and buttons, and below the buttons,
    // which are 30 high. At scale 1 a label of height 40 gives 60 + 40 + 30 = 130.
    EXPECT_EQ(dialog.height(), 3 * margin + label->height() + ScalePixels(30)) << what;
    // The whole text fits its label, and the label stays clear of the buttons.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what;
    // With the same label, its last row is 59 and the buttons start at 80, so 59 <= 60 holds.
    EXPECT_LE(label->geometry().bottom(), dialog.ButtonList().Buttons()[0]->y() - margin) << what;
    if (c.Wraps) {
      EXPECT_EQ(label->width(), dialog.width() - 2 * margin) << what;
    } else {
      EXPECT_FALSE(label->text().contains('\r')) << "CR LF shows as plain line breaks";
      EXPECT_EQ(label->text().count('\n'), 2) << what;
      // Without wrapping, a label narrower than its size hint would cut off its longest line.
      EXPECT_GE(label->width(), label->sizeHint().width()) << what;
    }
  }
  // A long unbroken line widens the dialog beyond its minimum.
  TGenericDialog wide("Line one\r\n" + QString(120, 'w'), "Title", 400, {"OK"});
  EXPECT_GT(wide.width(), ScalePixels(400));
}

}  // namespace
}  // namespace corvanta
