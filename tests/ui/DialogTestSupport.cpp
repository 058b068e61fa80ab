/*
 * Drives Qt widgets with synthetic mouse and key events, so that the widgets' own event handling
 * runs as it would for a person. Modal dialogs need a different order: the poll must be set up
 * before the call that opens the dialog, because that call blocks and only its nested event loop
 * lets the timer fire. Failures are reported through GoogleTest where they occur, and a caller
 * carries on afterwards unless it checks.
 */
#include "DialogTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

namespace corvanta::test {

namespace detail {

// Returns at once; the work is done by a 10 ms timer owned by the application, which outlives this
// call. The lambda copies its captures, so the clock is shared by pointer and time counts from
// this call.
void PollForModal(std::function<bool(QWidget*)> tryAnswer, int timeoutMs) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped first: the answer may open a nested dialog of its own.
      timer->stop();
      // False means this is not the awaited dialog, or not yet visible; polling then resumes,
      // still under the time limit.
      if (tryAnswer(modal)) {
        timer->deleteLater();
        return;
      }
      timer->start();
    }
    if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the expected modal dialog did not come up";
      // Left open, the dialog would keep its event loop running and hang the test.
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  });
  timer->start(10);
}

}  // namespace detail

void ActivateWindow(QWidget* window) {
  window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window, 5000)) << "window never became active";
}

void MoveFocusTo(QWidget* control) {
  control->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
}

void ReplaceText(QWidget* control, const QString& text) {
  MoveFocusTo(control);
  QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
  // Typing an empty text sends no keys and would leave the selected old text in place.
  if (text.isEmpty()) {
    QTest::keyClick(control, Qt::Key_Delete);
  } else {
    QTest::keyClicks(control, text);
  }
}

void ChooseItem(QWidget* control, const QString& text) {
  auto* comboBox = qobject_cast<QComboBox*>(control);
  ASSERT_NE(comboBox, nullptr);
  const int index = comboBox->findText(text);
  ASSERT_GE(index, 0) << text.toStdString() << " is not an item";
  comboBox->showPopup();
  QAbstractItemView* view = comboBox->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window(), 5000));
  const QModelIndex item = view->model()->index(index, 0);
  // Must come before the position is worked out, since scrolling moves the row.
  view->scrollTo(item);
  // The middle of the visible row: an item's own rectangle may run wider
  // than a narrow list.
  const QPoint where(view->viewport()->width() / 2, view->visualRect(item).center().y());
  ASSERT_TRUE(view->viewport()->rect().contains(where)) << "the item is out of sight";
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where);
  ASSERT_FALSE(view->isVisible()) << "the click did not pick the item";
  QCoreApplication::processEvents();
}

QWidget* Child(const QWidget* parent, const QString& name) {
  auto* child = parent->findChild<QWidget*>(name);
  // ASSERT cannot be used in a function that returns a value, so a missing control is reported and
  // null is returned.
  EXPECT_NE(child, nullptr) << "no control named " << name.toStdString();
  return child;
}

std::vector<TEditFrame<>*> FramesIn(const QWidget* parent) {
  std::vector<TEditFrame<>*> frames;
  for (QWidget* child : parent->findChildren<QWidget*>()) {
    if (auto* frame = dynamic_cast<TEditFrame<>*>(child)) frames.push_back(frame);
  }
  return frames;
}

TEditFrame<>* FrameIn(const QWidget* parent) {
  const auto frames = FramesIn(parent);
  EXPECT_EQ(frames.size(), 1u) << "edit frames in " << parent->objectName().toStdString();
  // With several frames the first is still returned, after the failure has been recorded.
  return frames.empty() ? nullptr : frames.front();
}

void ClickCheckBox(QWidget* control) {
  auto* checkBox = qobject_cast<QCheckBox*>(control);
  ASSERT_NE(checkBox, nullptr);
  QStyleOptionButton option;
  // The style works out the indicator's place from the widget's size and state, which this copies
  // in.
  option.initFrom(checkBox);
  const QRect indicator =
      checkBox->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, checkBox);
  QTest::mouseClick(checkBox, Qt::LeftButton, {}, indicator.center());
}

void ClickButton(const QWidget* parent, const QString& name) {
  auto* button = Child<QPushButton>(parent, name);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace corvanta::test
