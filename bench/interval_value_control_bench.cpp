// The interval chart under a drag and a full paint, at the usage editor's
// size (1056 x 658) with its 24 points, on Qt's offscreen platform.
//
// DragOf2000Moves/P: a press, 2,000 mouse moves each followed by one pass of
// the event loop (so the 20 ms timer runs whenever it is due, as it would
// between a real mouse's events), and a release; P microseconds of sleep
// between moves (0: as fast as the loop takes them; 500: a fast mouse, which
// lets the timer tick some fifty times). Counters: the paints during the
// drag, and the ticks that its duration allows (one per 20 ms, plus one).
// Target: the whole drag under 200 ms of CPU.
// FullPaint: one paint of the chart into an image. Target: median under 2 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <chrono>
#include <thread>

#include "ui/widgets/IntervalValueControl.h"

namespace corvanta {
namespace {

constexpr int EditorWidth = 1056;
constexpr int EditorHeight = 658;
constexpr int DragMoves = 2000;

// A household day in kW, hour by hour.
constexpr double Profile[24] = {0.35, 0.3, 0.3, 0.3, 0.3, 0.4, 0.9, 1.6, 1.3, 0.7, 0.5, 0.5,
                                0.6,  0.5, 0.5, 0.6, 0.9, 1.8, 2.4, 2.2, 1.6, 1.1, 0.7, 0.45};

class TPaintCounter : public QObject {
 public:
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Count;
    return false;
  }
};

// The chart in a shown window, filled with the profile.
struct TShownChart {
  QWidget Window;
  TIntervalValueControl* Chart;

  TShownChart() : Chart(new TIntervalValueControl(&Window)) {
    Window.resize(EditorWidth, EditorHeight);
    Chart->setGeometry(0, 0, EditorWidth, EditorHeight);
    Chart->SetIntervalCount(24);
    for (int hour = 0; hour < 24; ++hour) Chart->SetValue(hour, Profile[hour]);
    Window.show();
    for (int pass = 0; pass < 20; ++pass) QApplication::processEvents();
  }
};

void Send(QWidget& widget, QEvent::Type type, QPoint position, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(position), QPointF(widget.mapToGlobal(position)), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

void DragOf2000Moves(benchmark::State& state) {
  TShownChart shown;
  TIntervalValueControl& chart = *shown.Chart;
  TPaintCounter paints;
  chart.installEventFilter(&paints);
  const QPoint start = chart.PointPosition(18);
  const std::chrono::microseconds pause(state.range(0));
  double totalPaints = 0;
  double totalAllowed = 0;
  for (auto _ : state) {
    paints.Count = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    Send(chart, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int move = 0; move < DragMoves; ++move) {
      // Up and down over a third of the chart.
      const int offset = (move % 400 < 200 ? move % 200 : 200 - move % 200) - 100;
      Send(chart, QEvent::MouseMove, start + QPoint(move % 5, offset), Qt::NoButton,
           Qt::LeftButton);
      QApplication::processEvents();
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    const int dragPaints = paints.Count;
    const double allowed = static_cast<double>(elapsed.elapsed()) / 20 + 1;
    Send(chart, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
    state.PauseTiming();
    // Back to the same values for the next round.
    for (int hour = 0; hour < 24; ++hour) chart.SetValue(hour, Profile[hour]);
    QApplication::processEvents();
    state.ResumeTiming();
    if (dragPaints > allowed) {
      state.SkipWithError("more paints than timer ticks during the drag");
      break;
    }
    totalPaints += dragPaints;
    totalAllowed += allowed;
  }
  state.counters["paints"] = benchmark::Counter(totalPaints, benchmark::Counter::kAvgIterations);
  state.counters["ticks"] = benchmark::Counter(totalAllowed, benchmark::Counter::kAvgIterations);
}
BENCHMARK(DragOf2000Moves)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

void FullPaint(benchmark::State& state) {
  TIntervalValueControl chart;
  chart.resize(EditorWidth, EditorHeight);
  chart.SetIntervalCount(24);
  for (int hour = 0; hour < 24; ++hour) chart.SetValue(hour, Profile[hour]);
  QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    chart.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(FullPaint)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvanta

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
