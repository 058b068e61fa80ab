// The manual usage editor: hour captions in the user's own am/pm words, the
// hours read from the estimator, the day's total, the buttons' places, and
// OK writing the edited hours while Cancel, Escape and closing write nothing.
#include "ui/frames/ManualUsageEstimatorForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>

#include "WidgetTestSupport.h"
#include "common/FormatSettings.h"
#include "estimation/ManualUsageEstimator.h"
#include "ui/widgets/IntervalValueControl.h"

namespace corvanta {
namespace {

// The tests reach the form in two ways: directly, to check what it displays, and through the modal
// ConfigureManualUsageEstimator, to check what is written back. Estimator data is a list of steps,
// each a second of the day and the watts from then on, while the chart holds one kWh value per
// hour.
class ManualUsageEstimatorFormTest : public ::testing::Test {
 protected:
  // Format settings outlive a test, so they are put back even after a failed assertion; otherwise
  // a comma separator or changed am/pm words would reach the next test.
  void TearDown() override { SetFormatSettings(TFormatSettings::Invariant()); }

  static QString TotalText(const TManualUsageEstimatorForm& form) {
    return form.findChild<QLabel*>("TotalUsageLabel")->text();
  }

  // Runs `action` on the editor once ConfigureManualUsageEstimator shows it.
  static void WhenEditorShown(std::function<void(TManualUsageEstimatorForm&)> action) {
    // ConfigureManualUsageEstimator returns only after the editor closes, so the action has to be
    // queued before that call. The timer then fires inside the dialog's own event loop. Both
    // captures are copies because this function has returned by then.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
      auto* form = dynamic_cast<TManualUsageEstimatorForm*>(QApplication::activeModalWidget());
      // The value windows exist only once the chart has been shown, and the first show also
      // rescales the chart. Acting earlier would use point positions that are about to change.
      if (!form || !form->IntervalControl().HintWindow(0)) return;
      // Stopped before the action runs, since events processed inside the action could otherwise
      // fire the timer again and repeat it. The timer is still emitting its signal here, hence
      // deleteLater.
      poll->stop();
      poll->deleteLater();
      action(*form);
    });
    poll->start();
  }

  // Drags hour `hour` to `value` kWh on the editor's scale.
  static void DragHour(TIntervalValueControl& chart, int hour, double value) {
    // Position and scale are read afresh for each drag, because releasing the previous one may
    // have changed the scale.
    const QPoint point = chart.PointPosition(hour);
    const double chartHeight = chart.height() - 80;
    // Inverts the chart's mapping for a minimum of 0, with margins of 40 pixels above and below.
    // In a chart 400 high with a maximum of 1, 0.3 gives 40 + 320 × 0.7 = 264, and 1.2 gives -24,
    // above the widget, which a drag may reach. The drag rounds to one decimal, which absorbs the
    // pixel rounding.
    const int y = 40 + static_cast<int>(std::lround(chartHeight * (1 - value / chart.MaxValue())));
    test::PressAt(chart, point);
    test::DragTo(chart, {point.x(), y});
    test::ReleaseAt(chart, {point.x(), y});
  }
};

TEST_F(ManualUsageEstimatorFormTest, HoursAreCaptionedWithTheUsersMorningAndAfternoonWords) {
  TFormatSettings settings = TFormatSettings::Invariant();
  settings.TimeAMString = "vm";
  settings.TimePMString = "nm";
  SetFormatSettings(settings);
  const TManualUsageEstimatorForm form;
  const TIntervalValueControl& chart = form.IntervalControl();
  // 24 intervals have 25 boundaries; the last is midnight again and reads like the first.
  const std::pair<int, const char*> captions[] = {
      {0, "12vm"}, {1, "1vm"}, {11, "11vm"}, {12, "12nm"}, {13, "1nm"}, {23, "11nm"}, {24, "12vm"}};
  for (const auto& [boundary, caption] : captions) {
    EXPECT_EQ(chart.GetIntervalCaption(boundary), caption) << "boundary " << boundary;
  }
  EXPECT_EQ(chart.IntervalCount(), 24);
  EXPECT_EQ(chart.MinValue(), 0);
  EXPECT_EQ(chart.MaxValue(), 50);
  EXPECT_EQ(chart.TickCount(), 11);
  EXPECT_EQ(form.windowTitle(), "Configure Manual Usage Estimator");
  EXPECT_EQ(form.size(), QSize(1056, 658));  // the tests' screen has the design resolution
}

TEST_F(ManualUsageEstimatorFormTest, LoadsEachHoursUsageAndShowsTheDaysTotal) {
  struct TCase {
    char DecimalSeparator;
    const char* Total;
  };
  // The sum is 13.75, shown with one decimal and the separator from the format settings.
  const TCase cases[] = {{'.', "Total Daily Usage Estimate: 13.8 kWh"},
                         {',', "Total Daily Usage Estimate: 13,8 kWh"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DecimalSeparator);
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = c.DecimalSeparator;
    SetFormatSettings(settings);
    TManualUsageEstimator estimator;
    // 500 W all day but 1.2 kW from 07:00 to 08:00 and 2.6 kW from 09:00 to 09:30:
    // 11 + 1.2 + 1.55 kWh.
    estimator.SetData("0,500|25200,1200|28800,500|32400,2600|34200,500");
    TManualUsageEstimatorForm form;
    form.LoadFrom(estimator);
    const TIntervalValueControl& chart = form.IntervalControl();
    for (int hour = 0; hour < 24; ++hour) {
      // Hour 9 is split between two steps: half an hour at 2.6 kW and half at 0.5 kW give 1.3 +
      // 0.25.
      const double expected = hour == 7 ? 1.2 : hour == 9 ? 1.55 : 0.5;
      EXPECT_NEAR(chart.GetValue(hour), expected, 1e-6) << "hour " << hour;
    }
    EXPECT_EQ(TotalText(form), c.Total);
  }
}

TEST_F(ManualUsageEstimatorFormTest, TheTotalFollowsEveryChange) {
  TManualUsageEstimator estimator;
  estimator.SetData("0,500");
  TManualUsageEstimatorForm form;
  form.LoadFrom(estimator);
  EXPECT_EQ(TotalText(form), "Total Daily Usage Estimate: 12.0 kWh");
  form.IntervalControl().SetValue(3, 2.5);
  // Hour 3 rises from 0.5 to 2.5, adding 2 to the 12.0 of 24 equal hours.
  EXPECT_EQ(TotalText(form), "Total Daily Usage Estimate: 14.0 kWh");

  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TIntervalValueControl& chart = form.IntervalControl();
  // Read after showing, as the first show fits the scale to the values and moves the points.
  const QPoint point = chart.PointPosition(5);
  test::PressAt(chart, point);
  test::DragTo(chart, {point.x(), chart.height() + 100});  // far below: 0
  // Checked before the release: the total follows the drag itself, losing the 0.5 of hour 5.
  EXPECT_EQ(TotalText(form), "Total Daily Usage Estimate: 13.5 kWh");
  test::ReleaseAt(chart, {point.x(), chart.height() + 100});
}

TEST_F(ManualUsageEstimatorFormTest, TheButtonsStayCentredBelowTheChartAsTheWindowResizes) {
  TManualUsageEstimatorForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* ok = form.findChild<QPushButton*>("OK");
  auto* cancel = form.findChild<QPushButton*>("Cancel");
  const auto* panel = form.findChild<QWidget*>("Panel1");
  const auto* label = form.findChild<QLabel*>("TotalUsageLabel");
  for (const QSize size : {QSize(1056, 658), QSize(801, 500), QSize(1400, 900)}) {
    SCOPED_TRACE(size.width());
    form.resize(size);
    QApplication::processEvents();
    // Integer division: a width of 801 puts OK at 315 and Cancel at 403.
    EXPECT_EQ(ok->x(), size.width() / 2 - 85);
    EXPECT_EQ(cancel->x(), size.width() / 2 + 3);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    // Below the panel, inside the window, side by side without overlapping.
    EXPECT_GE(ok->y(), panel->geometry().bottom());
    // QRect's bottom is the last row inside the rectangle, hence height - 1.
    EXPECT_LE(ok->geometry().bottom(), size.height() - 1);
    EXPECT_LT(ok->geometry().right(), cancel->x());
    // The chart fills the panel above the total.
    const QRect chart = form.IntervalControl().geometry();
    EXPECT_EQ(chart.width(), size.width());
    EXPECT_LE(chart.bottom(), label->y());
    EXPECT_GE(label->geometry().bottom(), panel->height() - 10);
  }
}

TEST_F(ManualUsageEstimatorFormTest, OKWritesEveryHourToTheEstimator) {
  TManualUsageEstimator estimator;
  estimator.SetData("0,500");
  WhenEditorShown([](TManualUsageEstimatorForm& form) {
    // Values of at most 0.5 give a scale up to 1 kW; 1.2 lies above it.
    EXPECT_DOUBLE_EQ(form.IntervalControl().MaxValue(), 1);
    // 1.2 lies above the scale, so the release raises the maximum to 1.2 × 1.25 = 1.5 before the
    // next drag.
    DragHour(form.IntervalControl(), 7, 1.2);
    DragHour(form.IntervalControl(), 22, 0.3);
    QTest::mouseClick(form.findChild<QPushButton*>("OK"), Qt::LeftButton);
  });
  EXPECT_TRUE(TManualUsageEstimatorForm::ConfigureManualUsageEstimator(estimator, nullptr));
  // Equal neighbouring hours merge into one step, so 24 hours become five entries. Hour 7 starts
  // at 7 × 3600 = 25200 and hour 22 at 79200; each is followed by a step back to 500 W.
  EXPECT_EQ(estimator.Data(), "0,500|25200,1200|28800,500|79200,300|82800,500");
}

TEST_F(ManualUsageEstimatorFormTest, CancelEscapeAndClosingLeaveTheEstimatorUnchanged) {
  const std::pair<const char*, std::function<void(TManualUsageEstimatorForm&)>> closings[] = {
      {"Cancel",
       [](TManualUsageEstimatorForm& form) {
         QTest::mouseClick(form.findChild<QPushButton*>("Cancel"), Qt::LeftButton);
       }},
      {"Escape", [](TManualUsageEstimatorForm& form) { QTest::keyClick(&form, Qt::Key_Escape); }},
      {"close", [](TManualUsageEstimatorForm& form) { form.close(); }},
  };
  for (const auto& [name, closeEditor] : closings) {
    SCOPED_TRACE(name);
    TManualUsageEstimator estimator;
    estimator.SetData("0,500|21600,800");
    WhenEditorShown([closeEditor](TManualUsageEstimatorForm& form) {
      DragHour(form.IntervalControl(), 3, 0.9);
      // Shows that the edit reached the chart, so unchanged data afterwards means it was discarded
      // and not that the drag missed.
      ASSERT_NEAR(form.IntervalControl().GetValue(3), 0.9, 1e-9);
      closeEditor(form);
    });
    EXPECT_FALSE(TManualUsageEstimatorForm::ConfigureManualUsageEstimator(estimator, nullptr));
    // Had the edit been written, hour 3 would appear as a 900 W step at 10800.
    EXPECT_EQ(estimator.Data(), "0,500|21600,800");
  }
}

}  // namespace
}  // namespace corvanta
