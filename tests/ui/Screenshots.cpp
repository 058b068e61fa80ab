// Renders the program's windows to PNG files, each in a state that shows
// what it is for, on whatever Qt platform is in force (scripts/screenshots
// runs it on the offscreen one).
//
//   corvanta_screenshots OUTDIR [NAME...]   all windows when no NAME is given
//
// Another window: one function that returns its picture and one row in
// Screenshots below.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "WidgetTestSupport.h"
#include "common/DateUtils.h"
#include "common/FormatSettings.h"
#include "estimation/ManualUsageEstimator.h"
#include "ui/ManualUsageEstimatorForm.h"
#include "ui/widgets/FastHintWindow.h"
#include "ui/widgets/IntervalValueControl.h"

namespace corvanta {
namespace {

// A picture that does not show its subject is an error, not a file.
void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

// The window's client area with the top-level windows that it keeps over
// itself (value windows and the like) painted where they stand.
QImage Compose(QWidget& window, const std::vector<const QWidget*>& overlays) {
  QImage image = window.grab().toImage();
  QPainter painter(&image);
  const QPoint origin = window.mapToGlobal(QPoint(0, 0));
  for (const QWidget* overlay : overlays) {
    painter.drawPixmap(overlay->pos() - origin, const_cast<QWidget*>(overlay)->grab());
  }
  return image;
}

// A household day: low overnight, a morning peak and a larger evening one,
// with the 6pm point being dragged up so that its value window shows.
QImage UsageEditor() {
  TFormatSettings settings = TFormatSettings::Invariant();
  settings.TimeAMString = "am";
  settings.TimePMString = "pm";
  SetFormatSettings(settings);
  const double kilowatts[24] = {0.35, 0.3, 0.3, 0.3, 0.3, 0.4, 0.9, 1.6, 1.3, 0.7, 0.5, 0.5,
                                0.6,  0.5, 0.5, 0.6, 0.9, 1.8, 2.4, 2.2, 1.6, 1.1, 0.7, 0.45};
  TManualUsageEstimator estimator;
  for (int hour = 0; hour < 24; ++hour) {
    estimator.SetEstimatedPower(static_cast<float>(kilowatts[hour]), EncodeTime(hour, 0), 60);
  }

  TManualUsageEstimatorForm form;
  form.LoadFrom(estimator);
  form.show();
  Require(QTest::qWaitForWindowExposed(&form), "the editor was not shown");
  TIntervalValueControl& chart = form.IntervalControl();
  const int dragged = 18;
  const QPoint point = chart.PointPosition(dragged);
  test::PressAt(chart, point);
  test::DragTo(chart, point - QPoint(0, 25));
  Require(test::WaitFor([&] { return chart.HintWindow(dragged)->isVisible(); }),
          "the dragged point's value window did not show");

  std::vector<const QWidget*> hints;
  for (int index = 0; index < chart.IntervalCount(); ++index) {
    if (chart.HintWindow(index)->isVisible()) hints.push_back(chart.HintWindow(index));
  }
  QImage image = Compose(form, hints);
  test::ReleaseAt(chart, point - QPoint(0, 25));
  return image;
}

struct TScreenshot {
  const char* Name;
  std::function<QImage()> Render;
};

const std::vector<TScreenshot> Screenshots = {
    {"usage-editor", UsageEditor},
};

}  // namespace
}  // namespace corvanta

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [NAME...]\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  std::vector<std::string> wanted(argv + 2, argv + argc);
  int written = 0;
  for (const corvanta::TScreenshot& screenshot : corvanta::Screenshots) {
    if (!wanted.empty() &&
        std::find(wanted.begin(), wanted.end(), screenshot.Name) == wanted.end()) {
      continue;
    }
    const QString path = folder.filePath(QString(screenshot.Name) + ".png");
    QImage image;
    try {
      image = screenshot.Render();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", screenshot.Name, error.what());
      return 1;
    }
    if (!image.save(path)) {
      std::fprintf(stderr, "could not write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
    ++written;
  }
  if (written == 0) {
    std::fprintf(stderr, "no window by those names\n");
    return 2;
  }
  return 0;
}
