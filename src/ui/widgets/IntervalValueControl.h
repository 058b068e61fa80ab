// A line chart of one value per interval (up to 24) that the user edits by
// dragging the points up and down: one point at a time, or all together
// while Linked is set or Ctrl is held. Small value windows above the points
// show each interval's caption range and value: all of them when they fit
// side by side, else only the dragged point's, during the drag.
//
// The chart area begins 80 pixels from the left and 40 from the top and
// leaves 20 on the right and 40 below. The value axis runs from MinValue to
// MaxValue; no value goes below MinValue, and MaxValue follows the values
// (see AdjustScale in the source). During a drag the mouse events only change
// the values; a 20 ms timer repaints the chart and moves the value windows,
// which bounds the repaint rate.
//
//   auto* chart = new TIntervalValueControl(panel);
//   chart->SetIntervalCount(24);
//   chart->SetIntervalCaption(0, "12am");  // boundary 0 to IntervalCount
//   chart->SetValue(7, 1.2);
//   chart->SetOnValuesChanged([](TIntervalValueControl& c) { ... });
//
// User interface thread only.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace corvanta {

class TFastHintWindow;

class TIntervalValueControl : public QWidget {
 public:
  using TValuesChangedEvent = std::function<void(TIntervalValueControl& sender)>;

  static constexpr int MaxIntervalCount = 24;
  // The chart's margins inside the control.
  static constexpr int ChartLeft = 80;
  static constexpr int ChartTop = 40;
  static constexpr int ChartRightMargin = 20;
  static constexpr int ChartBottomMargin = 40;
  // How far from a point's centre the mouse still takes it.
  static constexpr int HitRadius = 8;
  static constexpr int UpdateIntervalMs = 20;

  explicit TIntervalValueControl(QWidget* parent = nullptr);
  ~TIntervalValueControl() override;

  int IntervalCount() const { return static_cast<int>(FValues.size()); }
  // Clamped to 1..24; values are kept by index, new intervals start halfway
  // up the scale and new boundaries are captioned with their numbers.
  void SetIntervalCount(int count);

  double MinValue() const { return FMinValue; }
  // A minimum at or above the maximum moves the maximum to minimum + 100.
  void SetMinValue(double value);
  double MaxValue() const { return FMaxValue; }
  // A maximum at or below the minimum moves the minimum to maximum - 100.
  void SetMaxValue(double value);
  // The least maximum that the scale adapts to; at least 0.1.
  double MinScaleValue() const { return FMinScaleValue; }
  void SetMinScaleValue(double value);
  // Labelled ticks on the value axis; below 3 gives 2.
  int TickCount() const { return FTickCount; }
  void SetTickCount(int count);
  // Whether a drag moves all points by the same amount.
  bool Linked() const { return FLinked; }
  void SetLinked(bool linked);

  // Indexes outside the intervals read as 0 and are ignored on writing. A
  // value below MinValue is stored as MinValue, at full precision otherwise.
  double GetValue(int index) const;
  void SetValue(int index, double value);

  // Boundary captions, index 0 to IntervalCount: caption i starts interval
  // i, caption i + 1 ends it. Outside reads as empty, writes are ignored.
  QString GetIntervalCaption(int index) const;
  void SetIntervalCaption(int index, const QString& caption);

  // Raised on every change through SetValue and on every mouse move of a drag.
  void SetOnValuesChanged(TValuesChangedEvent handler) { FOnValuesChanged = std::move(handler); }

  // The point of interval `index` and the x of boundary `boundary`, in the
  // control's coordinates.
  QPoint PointPosition(int index) const;
  int BoundaryX(int boundary) const;
  // The interval whose point lies within HitRadius of `position`, else -1.
  int PointAt(const QPoint& position) const;
  // The dragged interval, -1 when no drag runs.
  int DraggingIndex() const { return FDraggingIndex; }
  // Whether every interval's value window fits beside its neighbours'.
  bool ShowAllHints() const { return FShowAllHints; }
  // The value window of interval `index` (for inspection), once the control
  // has been shown; nullptr before and outside the intervals.
  const TFastHintWindow* HintWindow(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int ChartWidth() const { return width() - ChartLeft - ChartRightMargin; }
  int ChartHeight() const { return height() - ChartTop - ChartBottomMargin; }
  int ValueToY(double value) const;
  double YToValue(int y) const;

  // The layers in painting order, texts in the axis font that paintEvent sets.
  void PaintValueAxis(QPainter& painter) const;
  void PaintIntervalAxis(QPainter& painter) const;
  void PaintChart(QPainter& painter) const;

  void DragTo(int y, bool linkedNow);
  void EndDrag();
  void AdjustScale(bool forced);
  void RaiseValuesChanged();

  QString HintText(int index) const;
  QRect HintRect(int index) const;
  void CreateHintWindows();
  void DestroyHintWindows();
  void MarkHintsForUpdate();
  void HideHint(int index);
  void UpdateHints(bool forced);
  void RecomputeShowAllHints();
  void TimerTick();

  std::vector<double> FValues;
  double FMinValue = 0;
  double FMaxValue = 100;
  double FMinScaleValue = 1.0;
  int FTickCount = 10;
  bool FLinked = false;
  int FDraggingIndex = -1;
  double FDragStartValue = 0;
  std::vector<double> FDragStartValues;
  TValuesChangedEvent FOnValuesChanged;
  std::vector<TFastHintWindow*> FHintWindows;  // children of this control
  QStringList FIntervalCaptions;
  QTimer FUpdateTimer;
  QPoint FLastScreenPos{-1, -1};
  bool FWasLinked = false;
  bool FShowAllHints = true;
  bool FInitialized = false;
  bool FNeedsRedraw = false;
  bool FLastAppActive = true;
  std::vector<QPoint> FLastHintPositions;
  std::vector<double> FLastHintValues;
};

}  // namespace corvanta
