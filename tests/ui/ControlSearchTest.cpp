// Finding controls by name inside a frame, and bringing one into view with
// the focus.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DialogTestSupport.h"
#include "ui/mapping/ControlSearch.h"

namespace corvanta {
namespace {

// Checks name lookup in small widget trees, and bringing a control to the front through nested tab
// widgets. Each widget the tests look up gets its object name from one template as it is created,
// and its parent, where given, owns it. The activation tests share a fixture whose target lies two
// tab levels deep while the focus starts on the first outer page, so a page switch or a focus move
// shows up as a changed index or focus widget.
template <class W>
W* Make(QWidget* parent, const QString& name) {
  auto* widget = new W(parent);
  widget->setObjectName(name);
  return widget;
}

TEST(ControlSearchTest, FindsByNameWithoutRegardToCaseInsideGroups) {
  QWidget frame;
  Make<QLabel>(&frame, "Caption");
  auto* group = Make<QGroupBox>(&frame, "Group");
  auto* apiKey = Make<QLineEdit>(group, "APIKey");
  auto* siteId = Make<QLineEdit>(&frame, "SiteID");

  EXPECT_EQ(GetControlWithName(&frame, "apikey"), apiKey) << "nested in a group box";
  EXPECT_EQ(GetControlWithName(&frame, "APIKEY"), apiKey);
  EXPECT_EQ(GetControlWithName(&frame, "siteid"), siteId);
  EXPECT_EQ(GetControlWithName(&frame, "Group"), group);
  EXPECT_EQ(GetControlWithName(&frame, "PartnerID"), nullptr);
  EXPECT_EQ(GetControlWithName(&frame, ""), nullptr) << "unnamed controls match nothing";
}

TEST(ControlSearchTest, SearchesDepthFirstInChildOrder) {
  QWidget frame;
  auto* first = Make<QGroupBox>(&frame, "First");
  auto* nested = Make<QLineEdit>(first, "Target");
  // Matches too, and sits one level higher than the nested edit, so a breadth-first search would
  // return this one instead.
  Make<QLineEdit>(&frame, "target");
  EXPECT_EQ(GetControlWithName(&frame, "TARGET"), nested)
      << "the first child's subtree comes before a later sibling";

  QWidget other;
  auto* outer = Make<QGroupBox>(&other, "Box");
  Make<QLineEdit>(outer, "Box");
  EXPECT_EQ(GetControlWithName(&other, "box"), outer) << "a matching child wins over its content";
}

class MakeControlActiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&FWindow);
    FTabs = new QTabWidget(&FWindow);
    layout->addWidget(FTabs);
    // Has no parent yet; addTab reparents it into the tab widget, which then owns it.
    FFirstEdit = Make<QLineEdit>(nullptr, "FirstEdit");
    FTabs->addTab(FFirstEdit, "First");
    auto* second = new QWidget;
    auto* group = new QGroupBox("Group", second);
    (new QVBoxLayout(second))->addWidget(group);
    FInnerTabs = new QTabWidget(group);
    (new QVBoxLayout(group))->addWidget(FInnerTabs);
    // The first page added becomes current, so the page with the deep edit starts hidden at index
    // 1.
    FInnerTabs->addTab(new QLabel("Inner one"), "Inner one");
    auto* innerPage = new QWidget;
    FDeepEdit = Make<QLineEdit>(innerPage, "DeepEdit");
    FLabel = Make<QLabel>(innerPage, "Label");
    FInnerTabs->addTab(innerPage, "Inner two");
    FTabs->addTab(second, "Second");
    FWindow.show();
    // hasFocus() is true only in an active window, so activation comes before any focus check.
    test::ActivateWindow(&FWindow);
    FFirstEdit->setFocus();
  }

  // Owns the whole widget tree; the pointers below are only views into it.
  QWidget FWindow;
  QTabWidget* FTabs = nullptr;
  QTabWidget* FInnerTabs = nullptr;
  QLineEdit* FFirstEdit = nullptr;
  QLineEdit* FDeepEdit = nullptr;
  QLabel* FLabel = nullptr;
};

TEST_F(MakeControlActiveTest, BringsEveryPageHoldingTheControlToTheFrontAndFocusesIt) {
  ASSERT_EQ(FTabs->currentIndex(), 0);
  ASSERT_EQ(FInnerTabs->currentIndex(), 0);
  MakeControlActive(FDeepEdit);
  EXPECT_EQ(FTabs->currentIndex(), 1);
  EXPECT_EQ(FInnerTabs->currentIndex(), 1);
  EXPECT_EQ(FWindow.focusWidget(), FDeepEdit);
  EXPECT_TRUE(FDeepEdit->hasFocus());
}

TEST_F(MakeControlActiveTest, LeavesEverythingAloneForALabel) {
  // The label shares the deep edit's hidden page, so a page switch would move the outer index from
  // 0 to 1.
  MakeControlActive(FLabel);
  EXPECT_EQ(FTabs->currentIndex(), 0);
  EXPECT_EQ(FWindow.focusWidget(), FFirstEdit);
}

}  // namespace
}  // namespace corvanta
