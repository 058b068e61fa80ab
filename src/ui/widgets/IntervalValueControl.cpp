/*
 * Draws one value per interval as points joined by a line, lets the user drag the points and shows
 * a small text window above them. Painting, hit testing and the text windows share the same
 * geometry methods, so they agree on where a point is. A drag changes the values at once but
 * leaves repainting to the timer, whose tick also places the windows afresh when the control has
 * moved on the screen. The scale adapts when a value is set and when a drag ends, not during one.
 * The text windows are made at the first show; until then their list is empty.
 */
#include "ui/widgets/IntervalValueControl.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "common/FormatSettings.h"
#include "ui/widgets/FastHintWindow.h"

namespace corvanta {

namespace {

constexpr int InitialIntervalCount = 5;
constexpr int InitialWidth = 400;
constexpr int InitialHeight = 300;

// A value window's last value and position before it was shown: no real
// ones equal them, so the next update shows the window. The position also
// marks the control's screen position as not yet seen.
constexpr double UnknownHintValue = -999999.0;
const QPoint NoPosition(-1, -1);

// The value axis: ticks from x 70 to 75, labels ending at x 68.
constexpr int TickLeft = 70;
constexpr int TickRight = 75;
constexpr int TickLabelRight = 68;
constexpr int AxisFontPointSize = 8;
// The interval axis: ticks 5 pixels down, captions 8 pixels below the axis.
constexpr int BoundaryTickLength = 5;
constexpr int CaptionGap = 8;
constexpr int PointDiameter = 12;

// Value windows: 4 pixels of margin beside the text, 2 above and below, and
// their tops 45 pixels above the point.
constexpr int HintMarginX = 4;
constexpr int HintMarginY = 2;
constexpr int HintRise = 45;
// The space between two neighbouring value windows when all are shown.
constexpr int HintSpacing = 10;

const QColor TickColour(128, 128, 128);
const QColor LineColour(0, 0, 255);
const QColor PointFillColour(0, 0, 255);
const QColor PointOutlineColour(0, 0, 128);

// Halves go to the even neighbour; far-off values stop at a million pixels so
// the conversion to int stays defined.
int RoundToPixel(double value) {
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(std::clamp(value, -1e6, 1e6)));
}

}  // namespace

TIntervalValueControl::TIntervalValueControl(QWidget* parent) : QWidget(parent) {
  FValues.assign(InitialIntervalCount, (FMaxValue + FMinValue) / 2);
  FLastHintPositions.assign(InitialIntervalCount, NoPosition);
  FLastHintValues.assign(InitialIntervalCount, UnknownHintValue);
  // One caption more than intervals, because captions name the boundaries and not the intervals.
  for (int caption = 1; caption <= InitialIntervalCount + 1; ++caption) {
    FIntervalCaptions << QString::number(caption);
  }
  resize(InitialWidth, InitialHeight);
  // Painting covers the whole control; Qt double-buffers it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events arrive only while a button is down, and the cursor could not
  // change over a point.
  setMouseTracking(true);
  FUpdateTimer.setInterval(UpdateIntervalMs);
  connect(&FUpdateTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  FUpdateTimer.start();
}

TIntervalValueControl::~TIntervalValueControl() {
  FUpdateTimer.stop();
  DestroyHintWindows();
}

void TIntervalValueControl::SetIntervalCount(int count) {
  // At least one interval has to remain: the geometry divides by the count, and AdjustScale reads
  // the largest element of FValues.
  count = std::clamp(count, 1, MaxIntervalCount);
  if (count == IntervalCount()) return;
  // A drag's snapshot no longer matches the intervals.
  FDraggingIndex = -1;
  FDragStartValues.clear();
  FNeedsRedraw = false;

  // Existing intervals keep their values, added ones start in the middle of the scale, and a
  // smaller count drops values from the end.
  FValues.resize(static_cast<size_t>(count), (FMaxValue + FMinValue) / 2);
  // Going from 5 intervals to 7 adds the captions "7" and "8" to the six there are.
  while (FIntervalCaptions.size() < count + 1) {
    FIntervalCaptions << QString::number(FIntervalCaptions.size() + 1);
  }
  while (FIntervalCaptions.size() > count + 1) FIntervalCaptions.removeLast();
  if (FInitialized) {
    // FHintWindows runs parallel to FValues, so it is rebuilt for the new count. CreateHintWindows
    // also resets the last positions and values, which the other branch does itself.
    DestroyHintWindows();
    CreateHintWindows();
  } else {
    FLastHintPositions.assign(static_cast<size_t>(count), NoPosition);
    FLastHintValues.assign(static_cast<size_t>(count), UnknownHintValue);
  }
  // Has to come before UpdateHints, which reads the flag that this sets.
  RecomputeShowAllHints();
  UpdateHints(false);
  update();
}

void TIntervalValueControl::SetMinValue(double value) {
  if (value == FMinValue) return;
  FMinValue = value;
  // Keeps the range from being empty or reversed: a minimum of 150 against a maximum of 100 moves
  // the maximum to 250.
  if (FMinValue >= FMaxValue) FMaxValue = FMinValue + 100;
  update();
  UpdateHints(false);
}

void TIntervalValueControl::SetMaxValue(double value) {
  if (value == FMaxValue) return;
  FMaxValue = value;
  if (FMaxValue <= FMinValue) FMinValue = FMaxValue - 100;
  update();
  UpdateHints(false);
}

void TIntervalValueControl::SetMinScaleValue(double value) {
  // The floor keeps the maximum that AdjustScale computes above zero even when the values are all
  // zero. A new limit counts from the next time AdjustScale changes the scale.
  value = std::max(value, 0.1);
  if (value == FMinScaleValue) return;
  FMinScaleValue = value;
  update();
}

void TIntervalValueControl::SetTickCount(int count) {
  // Two ticks are the least, since PaintValueAxis divides the range by the count less one.
  if (count < 3) count = 2;
  if (count == FTickCount) return;
  FTickCount = count;
  update();
}

void TIntervalValueControl::SetLinked(bool linked) {
  if (linked == FLinked) return;
  FLinked = linked;
  update();
}

double TIntervalValueControl::GetValue(int index) const {
  if (index < 0 || index >= IntervalCount()) return 0;
  return FValues[static_cast<size_t>(index)];
}

void TIntervalValueControl::SetValue(int index, double value) {
  // NaN has to be turned away here: std::max below would return it, as comparisons with it are
  // false.
  if (index < 0 || index >= IntervalCount() || !std::isfinite(value)) return;
  value = std::max(value, FMinValue);
  double& stored = FValues[static_cast<size_t>(index)];
  if (value == stored) return;
  stored = value;
  // The scale comes before UpdateHints because the windows' positions are computed from it.
  AdjustScale(false);
  update();
  UpdateHints(false);
  RaiseValuesChanged();
}

QString TIntervalValueControl::GetIntervalCaption(int index) const {
  if (index < 0 || index >= FIntervalCaptions.size()) return {};
  return FIntervalCaptions[index];
}

void TIntervalValueControl::SetIntervalCaption(int index, const QString& caption) {
  if (index < 0 || index >= FIntervalCaptions.size()) return;
  FIntervalCaptions[index] = caption;
  update();
  // The texts changed where neither value nor position did.
  MarkHintsForUpdate();
  UpdateHints(false);
}

const TFastHintWindow* TIntervalValueControl::HintWindow(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= FHintWindows.size()) return nullptr;
  return FHintWindows[static_cast<size_t>(index)];
}

// Geometry

int TIntervalValueControl::ValueToY(double value) const {
  // Without a range the formula below would divide by zero, so points go to mid-height.
  if (FMaxValue <= FMinValue) return ChartHeight() / 2 + ChartTop;
  // Screen y grows downwards, hence the 1 minus: on a scale from 0 to 100 and a chart 200 pixels
  // high, 75 lies 50 pixels below ChartTop.
  return ChartTop +
         RoundToPixel(ChartHeight() * (1 - (value - FMinValue) / (FMaxValue - FMinValue)));
}

double TIntervalValueControl::YToValue(int y) const {
  // A control squeezed to no chart height still gives a finite value.
  const double chartHeight = std::max(ChartHeight(), 1);
  const double value = FMinValue + (FMaxValue - FMinValue) * (1 - (y - ChartTop) / chartHeight);
  // Rounded to tenths, the precision the labels show: 100 pixels down a 300-pixel chart from 0 to
  // 100 is 66.67, stored as 66.7.
  return std::nearbyint(value * 10) / 10;
}

QPoint TIntervalValueControl::PointPosition(int index) const {
  // The added half puts the point in the middle of its interval: with 5 intervals over 500 pixels,
  // index 1 stands 150 pixels from ChartLeft.
  const int x = ChartLeft + RoundToPixel(ChartWidth() * (index + 0.5) / IntervalCount());
  return {x, ValueToY(GetValue(index))};
}

int TIntervalValueControl::BoundaryX(int boundary) const {
  return ChartLeft + RoundToPixel(static_cast<double>(boundary) / IntervalCount() * ChartWidth());
}

int TIntervalValueControl::PointAt(const QPoint& position) const {
  for (int index = 0; index < IntervalCount(); ++index) {
    const QPoint offset = position - PointPosition(index);
    // The first hit is taken, so where points overlap the lower index is the one dragged.
    if (std::hypot(offset.x(), offset.y()) <= HitRadius) return index;
  }
  return -1;
}

// Painting

void TIntervalValueControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The control is marked as painting opaquely, so Qt does not clear the background first and this
  // fill has to cover it.
  painter.fillRect(rect(), palette().color(backgroundRole()));
  QFont axisFont = font();
  axisFont.setPointSize(AxisFontPointSize);
  // Set before the axes are painted, since both place their labels by the painter's font metrics.
  painter.setFont(axisFont);
  PaintValueAxis(painter);
  PaintIntervalAxis(painter);
  PaintChart(painter);
}

void TIntervalValueControl::PaintValueAxis(QPainter& painter) const {
  const QFontMetrics metrics = painter.fontMetrics();
  const int textHeight = metrics.height();
  // Ticks stand at both ends of the scale: 6 ticks from 0 to 100 are 20 apart.
  const double step = (FMaxValue - FMinValue) / (FTickCount - 1);
  for (int tick = 0; tick < FTickCount; ++tick) {
    const double value = FMinValue + tick * step;
    const int y = ValueToY(value);
    painter.setPen(TickColour);
    painter.drawLine(TickLeft, y, TickRight, y);
    painter.setPen(Qt::black);
    const QString label = QString::fromStdString(FormatFixed(value, 1));
    // drawText takes the baseline, so the ascent is added to the top of a text centred on the
    // tick. Subtracting the advance aligns the labels on the right.
    painter.drawText(TickLabelRight - metrics.horizontalAdvance(label),
                     y - textHeight / 2 + metrics.ascent(), label);
  }
  painter.setPen(Qt::black);
  painter.drawLine(ChartLeft, ChartTop, ChartLeft, height() - ChartBottomMargin);
}

void TIntervalValueControl::PaintIntervalAxis(QPainter& painter) const {
  const int axisY = height() - ChartBottomMargin;
  const QFontMetrics metrics = painter.fontMetrics();
  painter.setPen(Qt::black);
  painter.drawLine(ChartLeft, axisY, width() - ChartRightMargin, axisY);
  for (int boundary = 0; boundary <= IntervalCount(); ++boundary) {
    const int x = BoundaryX(boundary);
    painter.drawLine(x, axisY, x, axisY + BoundaryTickLength);
    const QString caption = GetIntervalCaption(boundary);
    if (caption.isEmpty()) continue;
    painter.drawText(x - metrics.horizontalAdvance(caption) / 2,
                     axisY + CaptionGap + metrics.ascent(), caption);
  }
}

void TIntervalValueControl::PaintChart(QPainter& painter) const {
  QPolygon points;
  points.reserve(IntervalCount());
  for (int index = 0; index < IntervalCount(); ++index) points << PointPosition(index);

  // Switched on after both axes are painted, so their thin lines stay sharp.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(LineColour, 2));
  for (int index = 0; index + 1 < points.size(); ++index) {
    painter.drawLine(points[index], points[index + 1]);
  }
  // The points come after the lines, to cover the line ends.
  painter.setPen(QPen(PointOutlineColour, 2));
  painter.setBrush(PointFillColour);
  for (const QPoint& point : points) {
    painter.drawEllipse(QPointF(point), PointDiameter / 2.0, PointDiameter / 2.0);
  }
}

// Dragging

void TIntervalValueControl::mousePressEvent(QMouseEvent* event) {
  // A miss gives -1, which is also the value for no drag.
  FDraggingIndex = PointAt(event->position().toPoint());
  if (FDraggingIndex < 0) return;
  FDragStartValue = FValues[static_cast<size_t>(FDraggingIndex)];
  FWasLinked = FLinked || event->modifiers().testFlag(Qt::ControlModifier);
  // A linked drag moves the whole set from its starting values, so it needs a copy of them; a
  // single one does not.
  FDragStartValues = FWasLinked ? FValues : std::vector<double>{};
}

void TIntervalValueControl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  if (FDraggingIndex >= 0) {
    // Ctrl is read again at each move, so the user can switch between linked and single in
    // mid-drag.
    DragTo(position.y(), FLinked || event->modifiers().testFlag(Qt::ControlModifier));
    return;
  }
  const Qt::CursorShape shape = PointAt(position) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor;
  if (cursor().shape() != shape) setCursor(shape);
}

void TIntervalValueControl::mouseReleaseEvent(QMouseEvent*) {
  if (FDraggingIndex >= 0) EndDrag();
}

void TIntervalValueControl::DragTo(int y, bool linkedNow) {
  const double newValue = YToValue(y);
  // Pressing or releasing Ctrl starts a new phase from the values as they are.
  if (linkedNow != FWasLinked) {
    FWasLinked = linkedNow;
    // The dragged value as it stands becomes the base that later changes are measured from.
    FDragStartValue = FValues[static_cast<size_t>(FDraggingIndex)];
    if (linkedNow) FDragStartValues = FValues;
  }
  if (linkedNow) {
    const double change = newValue - FDragStartValue;
    for (size_t index = 0; index < FValues.size(); ++index) {
      // Working from the snapshot keeps the distances between values when one is held at the
      // minimum. With 20 and 50 on a minimum of 0, dragging the second to 25 gives 0 and 25;
      // dragging it back to 50 restores 20.
      FValues[index] = std::max(FDragStartValues[index] + change, FMinValue);
    }
  } else {
    FValues[static_cast<size_t>(FDraggingIndex)] = std::max(newValue, FMinValue);
  }
  // The timer repaints; painting on every mouse event would lag behind it.
  FNeedsRedraw = true;
  // Raised for each move of a drag, even one that leaves the values as they were.
  RaiseValuesChanged();
}

void TIntervalValueControl::EndDrag() {
  FNeedsRedraw = false;
  // Reset before UpdateHints, which would otherwise keep the dragged point's window up where there
  // is no room for all of them.
  FDraggingIndex = -1;
  FDragStartValues.clear();
  // Held back until the drag is over: a new scale would change the value that the pointer's
  // position stands for.
  AdjustScale(false);
  RecomputeShowAllHints();
  MarkHintsForUpdate();
  UpdateHints(false);
  update();
}

// The scale grows when the largest value comes near its top or rises above
// it, and shrinks when the largest value sits in its lower half, leaving a
// quarter of headroom; it never drops below MinScaleValue.
void TIntervalValueControl::AdjustScale(bool forced) {
  const double largest = *std::max_element(FValues.begin(), FValues.end());
  // With a maximum of 100, a largest value of 96 gives 120 and one of 40 gives 50, unless
  // MinScaleValue is higher; 60 changes nothing. A fresh scale puts the largest value at 0.8, well
  // inside both limits.
  const bool outOfRange =
      FMaxValue > 0 && (largest / FMaxValue < 0.5 || largest / FMaxValue > 0.95);
  if (forced || outOfRange) FMaxValue = std::max(FMinScaleValue, largest * 1.25);
}

void TIntervalValueControl::RaiseValuesChanged() {
  if (FOnValuesChanged) FOnValuesChanged(*this);
}

// Value windows

QString TIntervalValueControl::HintText(int index) const {
  // Passing the three texts to one arg call replaces them in a single pass, so a "%3" inside a
  // caption stays as it is.
  return QStringLiteral("%1 - %2\n%3")
      .arg(GetIntervalCaption(index), GetIntervalCaption(index + 1),
           QString::fromStdString(FormatFixed(GetValue(index), 1)));
}

QRect TIntervalValueControl::HintRect(int index) const {
  // Needs the window to exist, as its font decides the size; UpdateHints returns early while there
  // are none.
  const QSize extent = FHintWindows[static_cast<size_t>(index)]->TextExtent(HintText(index));
  const QPoint point = PointPosition(index);
  const QPoint topLeft(point.x() - extent.width() / 2 - HintMarginX, point.y() - HintRise);
  // The text windows are top-level, so the corner is converted to screen coordinates.
  return {mapToGlobal(topLeft),
          QSize(extent.width() + 2 * HintMarginX, extent.height() + 2 * HintMarginY)};
}

void TIntervalValueControl::CreateHintWindows() {
  for (int index = 0; index < IntervalCount(); ++index) {
    FHintWindows.push_back(new TFastHintWindow(this));
  }
  FLastHintPositions.assign(FValues.size(), NoPosition);
  FLastHintValues.assign(FValues.size(), UnknownHintValue);
}

void TIntervalValueControl::DestroyHintWindows() {
  // The windows are also children of the control. Deleting one takes it off the parent's list, so
  // Qt does not delete it a second time.
  for (TFastHintWindow* window : FHintWindows) delete window;
  FHintWindows.clear();
}

void TIntervalValueControl::MarkHintsForUpdate() {
  std::fill(FLastHintPositions.begin(), FLastHintPositions.end(), NoPosition);
  std::fill(FLastHintValues.begin(), FLastHintValues.end(), UnknownHintValue);
}

void TIntervalValueControl::HideHint(int index) {
  FHintWindows[static_cast<size_t>(index)]->hide();
  // Forgetting the value makes the next UpdateHints see a difference and show the window again,
  // even in the same place.
  FLastHintValues[static_cast<size_t>(index)] = UnknownHintValue;
}

void TIntervalValueControl::UpdateHints(bool forced) {
  if (FHintWindows.empty()) return;
  for (int index = 0; index < IntervalCount(); ++index) {
    // The dragged point keeps its window even when there is no room for all of them.
    const bool shows = isVisible() && (FShowAllHints || index == FDraggingIndex);
    if (!shows) {
      HideHint(index);
      continue;
    }
    const QRect rect = HintRect(index);
    const auto slot = static_cast<size_t>(index);
    // Skips the repaint when neither corner nor value has changed. Captions are not compared, so
    // code that changes them has to call MarkHintsForUpdate first.
    if (!forced && rect.topLeft() == FLastHintPositions[slot] &&
        FValues[slot] == FLastHintValues[slot]) {
      continue;
    }
    FHintWindows[slot]->ShowAt(rect, HintText(index));
    FLastHintPositions[slot] = rect.topLeft();
    FLastHintValues[slot] = FValues[slot];
  }
}

// All windows fit when each pair of neighbouring points stands at least half
// of each one's text (as one line, with the control's font, + 10) and 10
// more apart.
void TIntervalValueControl::RecomputeShowAllHints() {
  bool fit = true;
  const QFontMetrics metrics(font());
  auto halfWidth = [&](int index) {
    const QString oneLine = HintText(index).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return (metrics.horizontalAdvance(oneLine) + HintSpacing) / 2.0;
  };
  for (int index = 0; fit && index + 1 < IntervalCount(); ++index) {
    const int distance = PointPosition(index + 1).x() - PointPosition(index).x();
    // Texts 50 and 70 pixels wide have halves of 30 and 40, so their points must stand at least 80
    // apart. A single interval has no pair to check and fits.
    fit = distance >= halfWidth(index) + halfWidth(index + 1) + HintSpacing;
  }
  if (fit == FShowAllHints) return;
  FShowAllHints = fit;
  if (fit) {
    // Marks the windows but does not show them; that is left to the next UpdateHints. The other
    // branch hides them straight away.
    MarkHintsForUpdate();
  } else {
    for (size_t index = 0; index < FHintWindows.size(); ++index) HideHint(static_cast<int>(index));
  }
}

// Events that move the chart or its window

void TIntervalValueControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The width decides how far apart the points stand, so the room for the windows is judged again
  // before they are placed.
  RecomputeShowAllHints();
  UpdateHints(false);
  update();
}

void TIntervalValueControl::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Covers moves within the parent. When the window around it moves, the control gets no such
  // event, and TimerTick notices the new screen position instead.
  UpdateHints(false);
}

void TIntervalValueControl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FInitialized) return;
  FInitialized = true;
  CreateHintWindows();
  // Forced, so the maximum is fitted to the values at the first show whatever it was before: a
  // largest value of 50 gives 62.5, or MinScaleValue if that is higher.
  AdjustScale(true);
  RecomputeShowAllHints();
}

void TIntervalValueControl::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hiding ends a drag as a release would, so that no dragged index is left over when the control
  // is shown again.
  if (FDraggingIndex >= 0) EndDrag();
  for (size_t index = 0; index < FHintWindows.size(); ++index) HideHint(static_cast<int>(index));
  // Shown again, the windows are placed afresh by the next tick.
  FLastScreenPos = NoPosition;
}

void TIntervalValueControl::TimerTick() {
  if (!isVisible() || !parentWidget() || !FInitialized) return;
  const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
  const bool becameActive = appActive && !FLastAppActive;
  FLastAppActive = appActive;
  if (becameActive) {
    // Forced, because positions and values may be unchanged while the windows still have to be
    // shown again. Returning here leaves a move or a pending redraw to the next tick.
    UpdateHints(true);
    return;
  }
  const QPoint screenPos = mapToGlobal(QPoint(0, 0));
  if (screenPos != FLastScreenPos) {
    FLastScreenPos = screenPos;
    // A move takes precedence: a pending redraw keeps its flag and is done by a later tick that
    // finds the control at rest.
    UpdateHints(true);
  } else if (FNeedsRedraw) {
    FNeedsRedraw = false;
    // Repaints at once, so that the chart and the windows placed next show the same values.
    repaint();
    UpdateHints(false);
  }
}

}  // namespace corvanta
