/*
 * Plots series, levels, bands and a marker over a span of time and shows a hint with the values
 * under the pointer. SetContent stores the content and calls Relayout, which derives the legend
 * rows, both tick sets and the plot rectangle FPlot; the paint methods only read these, so they
 * must be up to date before a repaint. TimeToX and ValueToY turn content into pixels, and XToTime
 * turns the pointer back into a time. FHoverPosition, set while the pointer is over the plot, ties
 * the mouse events to PaintHover and SetContent. An empty FPlot stops the plot's painting and the
 * hover alike.
 */
#include "ui/widgets/TimeChart.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "common/FormatSettings.h"
#include "ui/widgets/FastHintWindow.h"

namespace corvanta {

namespace {

// Space around everything, and between the parts, in pixels.
constexpr int Pad = 8;
// Relayout reserves room with these same constants that the paint methods place things by, so a
// size changed in one place must follow in the other.
constexpr int TickLength = 4;
constexpr int LabelGap = 3;
constexpr int SwatchWidth = 18;
constexpr int SwatchGap = 5;
constexpr int LegendSpacing = 16;
// Added to a label's width when TimeStep asks how much room a time label takes.
constexpr int TimeLabelSpacing = 18;
// Below these the control shows no plot.
constexpr int MinPlotWidth = 60;
constexpr int MinPlotHeight = 24;
// The hint window: its margins around the text, and its offset from the pointer.
constexpr int HintMarginX = 4;
constexpr int HintMarginY = 2;
constexpr int HintOffset = 16;

const QColor GridColour(226, 226, 226);
const QColor FrameColour(160, 160, 160);
const QColor ZeroLineColour(150, 150, 150);
const QColor MarkerColour(40, 40, 40);
const QColor HoverColour(120, 120, 120);
constexpr int FillAlpha = 90;

// A series' colour as its filled area shows it.
QColor FillColour(QColor colour) {
  colour.setAlpha(FillAlpha);
  return colour;
}

// The text of time 0 also serves as the model for a time label's width in TimeStep and Relayout.
QString TimeText(TDateTime time) { return QString::fromStdString(FormatDateTime("hh:nn", time)); }

// The sample in force at `time`: for steps the one whose [Start, End) holds
// it, for a line the last that starts at or before it.
const TChartSample* SampleAt(const TChartSeries& series, TDateTime time) {
  const auto& samples = series.Samples;
  // The search needs the samples sorted by Start. It finds the first one that starts after the
  // time, so the candidate is the one before: with starts 1, 2 and 3 and time 2 it stops at 3 and
  // yields 2.
  auto after = std::upper_bound(samples.begin(), samples.end(), time,
                                [](TDateTime t, const TChartSample& s) { return t < s.Start; });
  if (after == samples.begin()) return nullptr;
  const TChartSample& sample = *std::prev(after);
  // End is exclusive, so a time in a gap between steps has no sample. A line's samples are points,
  // and their End is not looked at.
  if (series.Style != TChartSeriesStyle::Line && time >= sample.End) return nullptr;
  return &sample;
}

// Many points per pixel column reduced to the first, lowest, highest and last
// of each column, which draws the same line.
QPolygonF Thinned(const QPolygonF& points) {
  // Short lists gain nothing from thinning, and the check also keeps points[0] below from reading
  // an empty list.
  if (points.size() < 8) return points;
  QPolygonF thinned;
  thinned.reserve(points.size());
  int column = static_cast<int>(std::floor(points[0].x()));
  QPointF first = points[0], low = points[0], high = points[0], last = points[0];
  // Adds the collected column to the result, leaving out points that equal the first. Heights 5,
  // 9, 2, 6 in one column come out as 5, 2, 9, 6, which still covers the column's full vertical
  // extent.
  auto flush = [&] {
    thinned << first;
    if (low.y() < high.y()) {
      if (low != first) thinned << low;
      if (high != first) thinned << high;
    } else {
      if (high != first) thinned << high;
      if (low != first) thinned << low;
    }
    // A column with a single point adds it once. There is a back() to compare with because the
    // first point has just been added.
    if (last != thinned.back()) thinned << last;
  };
  for (qsizetype k = 1; k < points.size(); ++k) {
    const QPointF& p = points[k];
    const int pColumn = static_cast<int>(std::floor(p.x()));
    if (pColumn != column) {
      // A point in another column closes the current one and becomes first, lowest, highest and
      // last of its own.
      flush();
      column = pColumn;
      first = low = high = last = p;
      continue;
    }
    if (p.y() < low.y()) low = p;
    if (p.y() > high.y()) high = p;
    last = p;
  }
  // No later point closes the last column, so it is added here.
  flush();
  return thinned;
}

}  // namespace

TTimeChart::TTimeChart(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background before painting, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events would arrive only while a button is held, and the hint would not
  // follow the pointer.
  setMouseTracking(true);
  Relayout();
}

TTimeChart::~TTimeChart() = default;

// The layout is renewed before the hover test because the new content may move the plot or remove
// it under a resting pointer.
void TTimeChart::SetContent(TTimeChartContent content) {
  FContent = std::move(content);
  Relayout();
  update();
  // An open hint shows the new values.
  if (FHoverPosition && FPlot.contains(*FHoverPosition)) {
    ShowHint(*FHoverPosition);
  } else {
    HideHint();
  }
}

// The first series of that name wins. The pointer leads into FContent, so it must not be kept
// across the next SetContent.
const TChartSeries* TTimeChart::FindSeries(const QString& name) const {
  for (const TChartSeries& series : FContent.Series) {
    if (series.Name == name) return &series;
  }
  return nullptr;
}

// A title is what makes the right axis exist: without one it gets no labels and no room beside the
// plot.
bool TTimeChart::HasRightAxis() const { return !FContent.RightAxis.Title.isEmpty(); }

const TTickSet& TTimeChart::Ticks(TChartAxisSide side) const {
  return side == TChartAxisSide::Left ? FLeftTicks : FRightTicks;
}

std::pair<double, double> TTimeChart::AxisRange(TChartAxisSide side) const {
  return {Ticks(side).Low, Ticks(side).High};
}

// Start falls on the plot's left edge and End one pixel past FPlot.right(). Times outside the span
// give positions outside the plot, which callers clip or skip. An empty or reversed span puts
// everything on the left edge instead of dividing by zero.
double TTimeChart::TimeToX(TDateTime time) const {
  const double span = FContent.End - FContent.Start;
  if (!(span > 0)) return FPlot.left();
  return FPlot.left() + (time - FContent.Start) / span * FPlot.width();
}

// The inverse of TimeToX; without a plot there is nothing to divide by and the answer is Start.
TDateTime TTimeChart::XToTime(double x) const {
  if (FPlot.width() <= 0) return FContent.Start;
  return FContent.Start + (x - FPlot.left()) / FPlot.width() * (FContent.End - FContent.Start);
}

// Low lies on the lower edge, bottom() + 1, and High on the top. In a plot 100 high with bottom()
// 119 and ticks from 0 to 50, value 25 gives 120 - 0.5 * 100 = 70. The ticks must have High above
// Low.
double TTimeChart::ValueToY(TChartAxisSide side, double value) const {
  const TTickSet& ticks = Ticks(side);
  return FPlot.bottom() + 1 - (value - ticks.Low) / (ticks.High - ticks.Low) * FPlot.height();
}

QString TTimeChart::TickLabel(TChartAxisSide side, double value) const {
  // The decimals follow the step and not the value, so the labels of one axis agree in form. The
  // tolerance is relative to the step because tick values can carry a rounding residue instead of
  // an exact 0.
  const double step = Ticks(side).Step;
  if (std::abs(value) < step * 1e-6) value = 0;  // no "-0"
  return QString::fromStdString(FormatFixed(value, TickDecimals(step)));
}

// The step between time labels in days, the unit of the time axis: a step of 60 minutes comes back
// as 60 / 1440, about 0.0417.
double TTimeChart::TimeStep() const {
  const int labelWidth = fontMetrics().horizontalAdvance(TimeText(0)) + TimeLabelSpacing;
  return TimeStepMinutes((FContent.End - FContent.Start) * 24 * 60, FPlot.width(), labelWidth) /
         (24.0 * 60);
}

// The entries stand in the order series, levels, bands, which is also their order on screen.
std::vector<TTimeChart::TLegendEntry> TTimeChart::LegendEntries() const {
  std::vector<TLegendEntry> entries;
  for (const TChartSeries& series : FContent.Series) {
    if (series.Style == TChartSeriesStyle::FilledSteps) {
      entries.push_back({series.Name, FillColour(series.Color), TLegendEntry::Fill});
    } else {
      entries.push_back({series.Name, series.Color, TLegendEntry::Line});
    }
  }
  for (const TChartLevel& level : FContent.Levels) {
    entries.push_back({level.Name, level.Color, TLegendEntry::Dashed});
  }
  for (const TChartBand& band : FContent.Bands) {
    // Bands that share a name get one entry, so three bands called "Night" are listed once. A
    // filled series of the same name counts as listed too, and a band without a name gets no
    // entry.
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const TLegendEntry& e) {
      return e.Kind == TLegendEntry::Fill && e.Name == band.Name;
    });
    if (!listed && !band.Name.isEmpty())
      entries.push_back({band.Name, band.Color, TLegendEntry::Fill});
  }
  return entries;
}

// The order of the steps matters: the legend's rows set the top of the plot, its height limits the
// number of ticks, and the tick labels' widths then set the left and right sides.
void TTimeChart::Relayout() {
  FLegendRows.clear();
  // Nothing to plot: no plot area, so nothing to hover either.
  if (!FContent.EmptyText.isEmpty()) {
    FPlot = QRect();
    return;
  }
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();

  // Legend rows, as many as the width needs.
  const int available = width() - 2 * Pad;
  int x = 0;
  for (TLegendEntry& entry : LegendEntries()) {
    const int entryWidth = SwatchWidth + SwatchGap + metrics.horizontalAdvance(entry.Name);
    // An entry wraps when it no longer fits: with 200 pixels available, 120 used and an entry of
    // 70, 120 + 16 + 70 is too wide. One wider than a whole row still gets a row to itself and is
    // not wrapped again.
    if (FLegendRows.empty() || (x > 0 && x + LegendSpacing + entryWidth > available)) {
      FLegendRows.emplace_back();
      x = 0;
    } else if (x > 0) {
      x += LegendSpacing;
    }
    FLegendRows.back().push_back(std::move(entry));
    x += entryWidth;
  }
  FLegendTop = Pad;
  int top = Pad + static_cast<int>(FLegendRows.size()) * line;
  // One more row for the axis titles, if there are any; PaintLegend places them directly below the
  // legend's rows.
  if (!FContent.LeftAxis.Title.isEmpty() || HasRightAxis()) top += line + LabelGap;
  // Room for half of the top tick label above the plot.
  top += line / 2 + 1;
  // Leaves room below for the tick marks and one row of time labels: a height of 300 and a text
  // line of 16 give 300 - 8 - 16 - 4 - 3 = 269.
  const int bottom = height() - Pad - line - TickLength - LabelGap;
  const int plotHeight = bottom - top;

  // The data's extent on each axis, with 0 always in view.
  std::pair<double, double> extent[2] = {{0, 0}, {0, 0}};
  // Both extents start as 0 to 0 and can only widen, so values from 3 to 7 give 0 to 7, and values
  // from -2 to 5 stay -2 to 5.
  auto include = [&](TChartAxisSide side, double value) {
    auto& [low, high] = extent[side == TChartAxisSide::Left ? 0 : 1];
    low = std::min(low, value);
    high = std::max(high, value);
  };
  for (const TChartSeries& series : FContent.Series) {
    for (const TChartSample& sample : series.Samples) {
      // What lies outside the shown span must not stretch the scale. A line's sample counts by its
      // point in time, a step as soon as part of it overlaps the span.
      const bool inView = series.Style == TChartSeriesStyle::Line
                              ? sample.Start >= FContent.Start && sample.Start <= FContent.End
                              : sample.End > FContent.Start && sample.Start < FContent.End;
      if (inView) include(series.Axis, sample.Value);
    }
  }
  // Levels widen the extent too, so a fitted scale reaches them even when the series stay far
  // below.
  for (const TChartLevel& level : FContent.Levels) include(level.Axis, level.Value);

  // Ticks on round numbers, about two lines of text apart; the right axis
  // shares the left one's grid lines unless either range is fixed.
  const int maxIntervals = MaxTickIntervals(plotHeight, line);
  const auto& leftRange = FContent.LeftAxis.Range;
  const auto& rightRange = FContent.RightAxis.Range;
  FLeftTicks = leftRange ? FixedTicks(leftRange->first, leftRange->second, maxIntervals)
                         : FitTicks(extent[0].first, extent[0].second, maxIntervals);
  // Ticks can be aligned only with a left axis that was itself fitted. PaintGrid repeats this
  // choice in rightShares, and the two must agree.
  if (rightRange) {
    FRightTicks = FixedTicks(rightRange->first, rightRange->second, maxIntervals);
  } else if (leftRange) {
    FRightTicks = FitTicks(extent[1].first, extent[1].second, maxIntervals);
  } else {
    FRightTicks = AlignedTicks(FLeftTicks, extent[1].first, extent[1].second, maxIntervals);
  }
  // Kept for PaintGrid, since aligning with a left axis that goes below zero can give the right
  // axis negative ticks that its data does not need.
  FRightGoesBelowZero = extent[1].first < 0;

  // Tick labels' widths set the plot's sides.
  auto labelWidth = [&](TChartAxisSide side) {
    int widest = 0;
    for (double value : TickValues(Ticks(side))) {
      widest = std::max(widest, metrics.horizontalAdvance(TickLabel(side, value)));
    }
    return widest;
  };
  const int left = Pad + labelWidth(TChartAxisSide::Left) + LabelGap + TickLength;
  FRightLabelWidth = HasRightAxis() ? labelWidth(TChartAxisSide::Right) : 0;
  // With no right axis, half a time label stays free beside the plot, so that a label centred on
  // the right edge fits.
  const int timeLabelHalf = metrics.horizontalAdvance(TimeText(0)) / 2;
  const int right =
      width() - Pad - (HasRightAxis() ? FRightLabelWidth + LabelGap + TickLength : timeLabelHalf);
  // QRect includes both corner pixels, hence the - 1. The outer edges are therefore right() + 1
  // and bottom() + 1, which is how the rest of the code writes them.
  FPlot = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  // Too small a plot becomes an empty rectangle, which contains no pointer position and ends
  // paintEvent early.
  if (FPlot.width() < MinPlotWidth || FPlot.height() < MinPlotHeight) FPlot = QRect();
}

void TTimeChart::resizeEvent(QResizeEvent*) { Relayout(); }

void TTimeChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Covers every pixel, as the opaque paint attribute set in the constructor demands.
  painter.fillRect(rect(), palette().color(QPalette::Base));
  if (!FContent.EmptyText.isEmpty()) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(rect().adjusted(Pad, Pad, -Pad, -Pad), Qt::AlignCenter | Qt::TextWordWrap,
                     FContent.EmptyText);
    return;
  }
  if (FPlot.isEmpty()) return;
  PaintLegend(painter);
  PaintBands(painter);
  PaintGrid(painter);
  painter.save();
  // Line series are handed over with their points outside the time span, and values may exceed a
  // fixed range; the clip cuts both at the plot's edge.
  painter.setClipRect(FPlot);
  painter.setRenderHint(QPainter::Antialiasing);
  // Filled series first, so the lines stay on top of them.
  for (const TChartSeries& series : FContent.Series) {
    if (series.Style == TChartSeriesStyle::FilledSteps) PaintSeries(painter, series);
  }
  for (const TChartSeries& series : FContent.Series) {
    if (series.Style != TChartSeriesStyle::FilledSteps) PaintSeries(painter, series);
  }
  PaintLevels(painter);
  PaintHover(painter);
  // Ends the clip and the antialiasing before the marker, whose caption may need more width than
  // the plot has beside the line.
  painter.restore();
  PaintMarker(painter);
}

void TTimeChart::PaintLegend(QPainter& painter) const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const QColor text = palette().color(QPalette::Text);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  int y = FLegendTop;
  for (const auto& row : FLegendRows) {
    int x = Pad;
    const int middle = y + line / 2;
    for (const TLegendEntry& entry : row) {
      switch (entry.Kind) {
        case TLegendEntry::Fill: {
          painter.fillRect(QRect(x, middle - line / 3, SwatchWidth, 2 * (line / 3)), entry.Color);
          QColor outline = entry.Color;
          // The entry's colour is translucent like the area it stands for, so the outline takes it
          // at full strength and a little darker.
          outline.setAlpha(255);
          painter.setPen(QPen(outline.darker(115), 1));
          // The half pixel puts the one-pixel pen on pixel centres, which keeps the antialiased
          // outline sharp.
          painter.drawRect(
              QRectF(x + 0.5, middle - line / 3 + 0.5, SwatchWidth - 1, 2 * (line / 3) - 1));
          break;
        }
        case TLegendEntry::Line:
          painter.setPen(QPen(entry.Color, 2));
          painter.drawLine(QPointF(x, middle), QPointF(x + SwatchWidth, middle));
          break;
        case TLegendEntry::Dashed:
          painter.setPen(QPen(entry.Color, 2, Qt::DashLine));
          painter.drawLine(QPointF(x, middle), QPointF(x + SwatchWidth, middle));
          break;
      }
      x += SwatchWidth + SwatchGap;
      painter.setPen(text);
      const int textWidth = metrics.horizontalAdvance(entry.Name);
      painter.drawText(QRect(x, y, textWidth, line), Qt::AlignLeft | Qt::AlignVCenter, entry.Name);
      x += textWidth + LegendSpacing;
    }
    y += line;
  }
  // The axes' titles, each over its own axis, on the row above the plot.
  const int titleTop = FLegendTop + static_cast<int>(FLegendRows.size()) * line;
  // Less than half the width each, so two long titles cannot meet: at a width of 400 each gets
  // 184, the left one ending at 192 and the right one starting at 208.
  const int half = (width() - 2 * Pad) / 2 - Pad;
  painter.setPen(text);
  if (!FContent.LeftAxis.Title.isEmpty()) {
    painter.drawText(QRect(Pad, titleTop, half, line), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(FContent.LeftAxis.Title, Qt::ElideRight, half));
  }
  if (HasRightAxis()) {
    painter.drawText(QRect(width() - Pad - half, titleTop, half, line),
                     Qt::AlignRight | Qt::AlignVCenter,
                     metrics.elidedText(FContent.RightAxis.Title, Qt::ElideRight, half));
  }
  painter.restore();
}

void TTimeChart::PaintBands(QPainter& painter) const {
  for (const TChartBand& band : FContent.Bands) {
    // Bands are painted before the clip is set, so they are cut to the plot here. A band wholly
    // outside ends up with right <= left and is skipped.
    const double left = std::max<double>(TimeToX(band.Start), FPlot.left());
    const double right = std::min<double>(TimeToX(band.End), FPlot.right() + 1);
    if (right <= left) continue;
    painter.fillRect(QRectF(left, FPlot.top(), right - left, FPlot.height()), band.Color);
  }
}

void TTimeChart::PaintGrid(QPainter& painter) const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const QColor text = palette().color(QPalette::Text);

  // Value grid and the left axis's labels; the right axis labels the same
  // lines when it shares them.
  const TTickSet& ticks = FLeftTicks;
  const bool rightShares = HasRightAxis() && !FContent.LeftAxis.Range && !FContent.RightAxis.Range;
  for (double value : TickValues(ticks)) {
    // ValueToY gives the edge below a pixel row, and the - 1 picks the row itself: the lowest
    // value at edge 120 is drawn on row 119, the plot's last.
    const int y = qRound(ValueToY(TChartAxisSide::Left, value)) - 1;
    // Zero stands out only on an axis that goes below it; otherwise it is simply the bottom grid
    // line.
    const bool zero = std::abs(value) < ticks.Step * 1e-6 && ticks.Low < 0;
    painter.setPen(zero ? ZeroLineColour : GridColour);
    painter.drawLine(FPlot.left(), y, FPlot.right(), y);
    painter.setPen(FrameColour);
    painter.drawLine(FPlot.left() - TickLength, y, FPlot.left() - 1, y);
    painter.setPen(text);
    painter.drawText(QRect(Pad, y - line / 2, FPlot.left() - TickLength - LabelGap - Pad, line),
                     Qt::AlignRight | Qt::AlignVCenter, TickLabel(TChartAxisSide::Left, value));
  }
  if (HasRightAxis()) {
    // The right axis adds tick marks and labels but no grid lines of its own. With a fixed range
    // on either side its ticks may fall between the left axis's lines.
    for (double value : TickValues(FRightTicks)) {
      // Below zero only where the data goes there.
      if (rightShares && value < -FRightTicks.Step * 1e-6 && !FRightGoesBelowZero) continue;
      const int y = qRound(ValueToY(TChartAxisSide::Right, value)) - 1;
      painter.setPen(FrameColour);
      painter.drawLine(FPlot.right() + 1, y, FPlot.right() + TickLength, y);
      painter.setPen(text);
      painter.drawText(
          QRect(FPlot.right() + TickLength + LabelGap + 1, y - line / 2, FRightLabelWidth, line),
          Qt::AlignLeft | Qt::AlignVCenter, TickLabel(TChartAxisSide::Right, value));
    }
  }

  // Time grid: labelled times on round steps of the local day.
  const double step = TimeStep();
  // Rounds up to a whole step counted from midnight: with hourly steps a start at 10:20 gives
  // 11:00. The small subtraction keeps a start at 10:00 that computes to a hair over 10 steps from
  // skipping to 11:00.
  const double first = std::ceil(FContent.Start / step - 1e-9) * step;
  const int labelTop = FPlot.bottom() + 1 + TickLength + LabelGap;
  int lastLabelRight = -1;
  // Adding the step repeatedly gathers rounding errors, and the tolerance keeps a grid line that
  // falls on End.
  for (double time = first; time <= FContent.End + step * 1e-6; time += step) {
    const int x = qRound(TimeToX(time));
    if (x < FPlot.left() || x > FPlot.right() + 1) continue;
    painter.setPen(GridColour);
    painter.drawLine(x, FPlot.top(), x, FPlot.bottom());
    painter.setPen(FrameColour);
    painter.drawLine(x, FPlot.bottom() + 1, x, FPlot.bottom() + TickLength);
    const QString label = TimeText(time);
    const int labelWidth = metrics.horizontalAdvance(label);
    // Moves a label at either end inward, so that it is not cut off by the control's edge.
    const int labelLeft = std::clamp(x - labelWidth / 2, 0, width() - labelWidth);
    // A label too close to the one before is dropped while its grid line and tick stay. After a
    // label that ends at 100, one starting at 103 is left out and one at 104 is drawn.
    if (labelLeft <= lastLabelRight + LabelGap) continue;
    painter.setPen(text);
    painter.drawText(QRect(labelLeft, labelTop, labelWidth, line), Qt::AlignCenter, label);
    lastLabelRight = labelLeft + labelWidth;
  }
  painter.setPen(FrameColour);
  // A one-pixel outline reaches one pixel beyond the rectangle's size, so the smaller rectangle
  // ends exactly on the plot's last column and row.
  painter.drawRect(FPlot.adjusted(0, 0, -1, -1));
}

void TTimeChart::PaintSeries(QPainter& painter, const TChartSeries& series) const {
  const double plotLeft = FPlot.left();
  const double plotRight = FPlot.right() + 1;
  if (series.Style == TChartSeriesStyle::Line) {
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(series.Samples.size()));
    // Points outside the span are kept, so the line runs on to the plot's edge instead of stopping
    // at the last point inside.
    for (const TChartSample& sample : series.Samples) {
      points << QPointF(TimeToX(sample.Start), ValueToY(series.Axis, sample.Value));
    }
    painter.setPen(QPen(series.Color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(Thinned(points));
    return;
  }

  // Steps: one outline per run of touching samples.
  const double baseline = std::clamp(ValueToY(series.Axis, 0), static_cast<double>(FPlot.top()),
                                     static_cast<double>(FPlot.bottom() + 1));
  const QColor fill = FillColour(series.Color);
  const QPen pen(series.Color, series.Style == TChartSeriesStyle::FilledSteps ? 1.5 : 2,
                 Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  QPolygonF outline;
  // Paints the collected run and empties it for the next; an empty run does nothing. The fill is
  // closed along the baseline, which is the zero line or, when a fixed range leaves 0 out, the
  // nearer plot edge. The outline is drawn separately, so the run's ends and the baseline get no
  // line.
  auto finishRun = [&] {
    if (outline.isEmpty()) return;
    if (series.Style == TChartSeriesStyle::FilledSteps) {
      QPolygonF area = outline;
      area.prepend(QPointF(outline.front().x(), baseline));
      area << QPointF(outline.back().x(), baseline);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawPolygon(area);
      painter.setBrush(Qt::NoBrush);
    }
    painter.setPen(pen);
    painter.drawPolyline(outline);
    outline.clear();
  };
  double runEnd = 0;
  for (const TChartSample& sample : series.Samples) {
    if (sample.End <= FContent.Start || sample.Start >= FContent.End) continue;
    const double x0 = std::max(TimeToX(sample.Start), plotLeft);
    const double x1 = std::min(TimeToX(sample.End), plotRight);
    const double y = ValueToY(series.Axis, sample.Value);
    // A gap of more than half a pixel starts a new run: after an end at 100, a step starting at
    // 100.3 joins on and one at 101 does not.
    if (!outline.isEmpty() && std::abs(x0 - runEnd) > 0.5) finishRun();
    // Two points per step make the polyline draw the riser between neighbours: height 70 from 50
    // to 100, then 40 from 100 to 150, becomes (50, 70), (100, 70), (100, 40), (150, 40).
    outline << QPointF(x0, y) << QPointF(x1, y);
    runEnd = x1;
  }
  finishRun();
}

void TTimeChart::PaintLevels(QPainter& painter) const {
  for (const TChartLevel& level : FContent.Levels) {
    // The half pixel moves the line from the edge between two rows to the centre of the row above,
    // where a grid line of the same value lies.
    const double y = ValueToY(level.Axis, level.Value) - 0.5;
    painter.setPen(QPen(level.Color, 1.5, Qt::DashLine));
    painter.drawLine(QPointF(FPlot.left(), y), QPointF(FPlot.right() + 1, y));
  }
}

void TTimeChart::PaintMarker(QPainter& painter) const {
  if (!FContent.Marker) return;
  const double x = TimeToX(FContent.Marker->Time);
  // A marker exactly on Start or End may land slightly outside through rounding and is still
  // shown; one further out is not.
  if (x < FPlot.left() - 0.5 || x > FPlot.right() + 1.5) return;
  painter.save();
  painter.setPen(QPen(MarkerColour, 2));
  // Keeps the full two-pixel line inside the plot at both ends of the span.
  const double lineX = std::clamp(x, FPlot.left() + 1.0, static_cast<double>(FPlot.right()));
  painter.drawLine(QPointF(lineX, FPlot.top()), QPointF(lineX, FPlot.bottom() + 1));
  const QString& caption = FContent.Marker->Caption;
  if (!caption.isEmpty()) {
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(caption);
    QRect box(0, FPlot.top() + 3, textWidth + 2 * HintMarginX, metrics.height() + 2);
    // Right of the line when it fits, else left of it.
    if (lineX + 3 + box.width() <= FPlot.right()) {
      box.moveLeft(qRound(lineX) + 3);
    } else {
      box.moveRight(qRound(lineX) - 3);
    }
    painter.setPen(MarkerColour);
    // Nearly opaque white keeps the caption readable over whatever the series have drawn there.
    painter.setBrush(QColor(255, 255, 255, 225));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawText(box, Qt::AlignCenter, caption);
  }
  painter.restore();
}

void TTimeChart::PaintHover(QPainter& painter) const {
  if (!FHoverPosition) return;
  // The centre of the pointer's pixel column, since the painter is antialiasing here.
  const double x = FHoverPosition->x() + 0.5;
  painter.setPen(QPen(HoverColour, 1, Qt::DotLine));
  painter.drawLine(QPointF(x, FPlot.top()), QPointF(x, FPlot.bottom()));
}

QString TTimeChart::HintText(TDateTime time) const {
  QStringList lines;
  QString when = TimeText(time);
  // The heading is the interval of the first step series that has a sample at this time: at 10:20
  // within a step from 10 to 11 it reads 10:00 to 11:00. With lines alone, or in a gap, it is the
  // time itself.
  for (const TChartSeries& series : FContent.Series) {
    if (series.Style == TChartSeriesStyle::Line) continue;
    if (const TChartSample* sample = SampleAt(series, time)) {
      when = TimeText(sample->Start) + QString::fromUtf8("\u2013") + TimeText(sample->End);
      break;
    }
  }
  lines << when;
  for (const TChartSeries& series : FContent.Series) {
    const TChartSample* sample = SampleAt(series, time);
    // A series without a sample at this time gets no line in the hint.
    if (!sample) continue;
    const TChartAxis& axis =
        series.Axis == TChartAxisSide::Left ? FContent.LeftAxis : FContent.RightAxis;
    QString value = QString::fromStdString(FormatFixed(sample->Value, axis.Decimals));
    if (!axis.Unit.isEmpty()) value += ' ' + axis.Unit;
    lines << series.Name + ": " + value;
  }
  for (const TChartBand& band : FContent.Bands) {
    // End is exclusive, so where one band ends and the next begins only the latter is named.
    if (time >= band.Start && time < band.End) {
      lines << (band.Caption.isEmpty() ? band.Name : band.Caption);
    }
  }
  return lines.join('\n');
}

void TTimeChart::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  if (!FPlot.contains(position)) {
    HideHint();
    return;
  }
  // Stored for PaintHover and for SetContent, which renews the hint while the pointer rests.
  FHoverPosition = position;
  update();
  ShowHint(position);
}

void TTimeChart::leaveEvent(QEvent*) { HideHint(); }

// Besides closing the hint this forgets the hover position; otherwise the next SetContent could
// open a hint for a hidden control.
void TTimeChart::hideEvent(QHideEvent*) { HideHint(); }

void TTimeChart::ShowHint(const QPoint& position) {
  // Created at the first hover and reused afterwards, with this control as its parent.
  if (!FHint) FHint = new TFastHintWindow(this);
  const QString text = HintText(XToTime(position.x()));
  const QSize size = FHint->TextExtent(text) + QSize(2 * HintMarginX, 2 * HintMarginY);
  QPoint place = position + QPoint(HintOffset, HintOffset);
  // Left of the pointer where the right side has no room, so it does not
  // cover what lies ahead.
  if (place.x() + size.width() > width()) place.setX(position.x() - HintOffset - size.width());
  FHint->ShowAt(QRect(mapToGlobal(place), size), text);
}

void TTimeChart::HideHint() {
  // Repaints only if a hover line was showing, so moving the pointer about outside the plot costs
  // no repaints.
  if (FHoverPosition) {
    FHoverPosition.reset();
    update();
  }
  // There is no hint window until the first hover.
  if (FHint) FHint->hide();
}

}  // namespace corvanta
