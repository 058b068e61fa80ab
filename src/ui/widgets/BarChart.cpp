/*
 * Turns values per category into bar rectangles, tick sets and a label step, and paints from that
 * stored result. SetContent and a resize both run LayOutBarChart again through Relayout, so the
 * layout follows the content and the size before the next paint. Painting pairs series and bars by
 * index and maps values with the same ValueToY as the layout, which keeps grid lines, zero line
 * and bars in step. An empty plot rectangle is the layout's sign that there are no bars to read.
 */
#include "ui/widgets/BarChart.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "common/FormatSettings.h"

namespace corvanta {

namespace {

// Space around everything, and between the parts, in pixels.
constexpr int Pad = 8;
constexpr int TickLength = 4;
constexpr int LabelGap = 3;
constexpr int SwatchWidth = 14;
constexpr int SwatchGap = 5;
constexpr int LegendSpacing = 16;
// Least free width between neighbouring category labels, so that labels which just fit do not run
// together.
constexpr int CategoryLabelSpacing = 10;
// Below these the control shows no plot.
constexpr int MinPlotWidth = 60;
constexpr int MinPlotHeight = 24;
// The share of a category's width its bars take; the rest parts the groups.
constexpr double GroupShare = 0.8;

const QColor GridColour(226, 226, 226);
const QColor FrameColour(160, 160, 160);
const QColor ZeroLineColour(120, 120, 120);

// Low maps to the row just under the plot and High to its top row, because QRect::bottom() is top
// + height - 1. For a plot from y 20 to 119 and ticks from 0 to 10, value 0 gives 120, 5 gives 70
// and 10 gives 20. High must be above Low, or the division fails.
double ValueToY(const QRect& plot, const TTickSet& ticks, double value) {
  const double span = ticks.High - ticks.Low;
  return plot.bottom() + 1 - (value - ticks.Low) / span * plot.height();
}

std::pair<double, double> Extent(const TBarChartContent& content, TChartAxisSide side) {
  // Starting at 0 and 0 keeps zero on the axis: values 3 to 5 give 0 to 5, and -4 to -2 give -4 to
  // 0. A side without series stays at 0 to 0, which FitTicks widens.
  std::pair<double, double> extent{0, 0};
  for (const TBarSeries& series : content.Series) {
    if (series.Axis != side) continue;
    for (double value : series.Values) {
      extent.first = std::min(extent.first, value);
      extent.second = std::max(extent.second, value);
    }
  }
  return extent;
}

}  // namespace

QString BarTickLabel(const TTickSet& ticks, double value, int decimals) {
  if (std::abs(value) < ticks.Step * 1e-6) value = 0;  // no "-0"
  // With decimals 0 and a step of 0.5 the step asks for one decimal, so neighbouring ticks do not
  // round to the same label.
  return QString::fromStdString(FormatFixed(value, std::max(decimals, TickDecimals(ticks.Step))));
}

TBarChartLayout LayOutBarChart(const TBarChartContent& content, QSize size,
                               const TBarChartMetrics& metrics) {
  TBarChartLayout layout;
  const int line = metrics.LineHeight;
  // The legend's row, then half a tick label above the plot.
  const int top = Pad + line + LabelGap + line / 2 + 1;
  // Leaves room for the tick mark, the gap and one line of category labels, the same offsets that
  // PaintCategoryLabels adds below the plot.
  const int bottom = size.height() - Pad - line - TickLength - LabelGap;
  // The height is settled before the width: it limits the number of ticks, and the widths of their
  // labels then decide where the plot starts and ends.
  const int maxIntervals = MaxTickIntervals(bottom - top, line);
  const auto [leftLow, leftHigh] = Extent(content, TChartAxisSide::Left);
  layout.LeftTicks = FitTicks(leftLow, leftHigh, maxIntervals);
  layout.HasRightAxis =
      std::any_of(content.Series.begin(), content.Series.end(),
                  [](const TBarSeries& series) { return series.Axis == TChartAxisSide::Right; });
  if (layout.HasRightAxis) {
    const auto [rightLow, rightHigh] = Extent(content, TChartAxisSide::Right);
    layout.RightTicks = AlignedTicks(layout.LeftTicks, rightLow, rightHigh, maxIntervals);
  }
  const auto labelWidth = [&](const TTickSet& ticks, int decimals) {
    int widest = 0;
    for (double value : TickValues(ticks)) {
      widest = std::max(widest, metrics.TextWidth(BarTickLabel(ticks, value, decimals)));
    }
    return widest;
  };
  const int left = Pad + labelWidth(layout.LeftTicks, content.LeftDecimals) + LabelGap + TickLength;
  const int right = size.width() - Pad -
                    (layout.HasRightAxis ? labelWidth(layout.RightTicks, content.RightDecimals) +
                                               LabelGap + TickLength
                                         : 0);
  // QRect's corners are inclusive, so the - 1 makes the width right - left and the height bottom -
  // top.
  layout.Plot = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  const auto categories = static_cast<int>(content.Categories.size());
  if (layout.Plot.width() < MinPlotWidth || layout.Plot.height() < MinPlotHeight ||
      categories == 0) {
    // Bars stays empty on this path, so a reader must test Plot before indexing it, as paintEvent
    // does. Returning here also keeps a category count of zero out of the division below.
    layout.Plot = QRect();
    return layout;
  }

  const double width = static_cast<double>(layout.Plot.width()) / categories;
  const auto seriesCount = static_cast<double>(std::max<size_t>(content.Series.size(), 1));
  // A plot 500 wide with 5 categories and 2 series gives categories of 100, bars of 40 and an
  // offset of 10, so the second category's bars start 110 and 150 from the left edge.
  const double barWidth = width * GroupShare / seriesCount;
  const double groupOffset = width * (1 - GroupShare) / 2;
  for (size_t s = 0; s < content.Series.size(); ++s) {
    const TBarSeries& series = content.Series[s];
    const TTickSet& ticks =
        series.Axis == TChartAxisSide::Left ? layout.LeftTicks : layout.RightTicks;
    const double zero = ValueToY(layout.Plot, ticks, 0);
    std::vector<QRectF>& bars = layout.Bars.emplace_back();
    for (int c = 0; c < categories; ++c) {
      // A series with fewer values than categories gets bars of no height for the rest, so its row
      // in Bars still has one entry a category.
      const double value = c < static_cast<int>(series.Values.size()) ? series.Values[c] : 0;
      const double x =
          layout.Plot.left() + c * width + groupOffset + static_cast<double>(s) * barWidth;
      const double y = ValueToY(layout.Plot, ticks, value);
      // For a negative value y lies below the zero line, so min and max put the corners in order
      // and the height is not negative.
      bars.push_back(
          QRectF(QPointF(x, std::min(y, zero)), QPointF(x + barWidth, std::max(y, zero))));
    }
  }

  int widestLabel = 0;
  for (const QString& category : content.Categories) {
    widestLabel = std::max(widestLabel, metrics.TextWidth(category));
  }
  // Labels up to 45 wide plus the spacing of 10, over categories 20 wide, need 55 / 20 rounded up:
  // a label at every third category.
  layout.LabelStep =
      std::max(1, static_cast<int>(std::ceil((widestLabel + CategoryLabelSpacing) / width)));
  return layout;
}

// Qt does not erase the background of an opaque widget, so paintEvent has to fill the whole
// rectangle itself.
TBarChart::TBarChart(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QSize TBarChart::sizeHint() const {
  const int line = fontMetrics().height();
  return {40 * line, 16 * line};
}

void TBarChart::SetContent(TBarChartContent content) {
  FContent = std::move(content);
  // The bars must match the new series before the next paint, which indexes both together;
  // update() just schedules that paint.
  Relayout();
  update();
}

void TBarChart::resizeEvent(QResizeEvent*) { Relayout(); }

void TBarChart::Relayout() {
  const QFontMetrics font = fontMetrics();
  // The lambda refers to the local font, which is enough because the layout keeps the measured
  // results and not the function.
  FLayout = LayOutBarChart(FContent, size(), {font.height(), [&](const QString& text) {
                                                return font.horizontalAdvance(text);
                                              }});
}

void TBarChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  // When the plot is empty for lack of room and EmptyText is not set, just the background shows.
  if (!FContent.EmptyText.isEmpty() || FLayout.Plot.isEmpty()) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(rect().adjusted(Pad, Pad, -Pad, -Pad), Qt::AlignCenter | Qt::TextWordWrap,
                     FContent.EmptyText);
    return;
  }
  PaintLegend(painter);
  // The grid goes under the bars, so the axes are painted first.
  PaintAxes(painter);
  painter.save();
  // The extra pixel lets the zero line show when zero is the lowest tick, where ValueToY gives
  // plot.bottom() + 1.
  painter.setClipRect(FLayout.Plot.adjusted(0, 0, 1, 1));
  for (size_t s = 0; s < FContent.Series.size(); ++s) {
    const QColor colour = FContent.Series[s].Color;
    for (const QRectF& bar : FLayout.Bars[s]) painter.fillRect(bar, colour);
  }
  // The zero line over the bars, where a bar turns into a cost.
  painter.setPen(ZeroLineColour);
  const int zero = qRound(ValueToY(FLayout.Plot, FLayout.LeftTicks, 0));
  painter.drawLine(FLayout.Plot.left(), zero, FLayout.Plot.right(), zero);
  // Ends the clipping, since the category labels lie below the plot.
  painter.restore();
  PaintCategoryLabels(painter);
}

void TBarChart::PaintLegend(QPainter& painter) const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  int x = FLayout.Plot.left();
  for (const TBarSeries& series : FContent.Series) {
    painter.fillRect(QRect(x, Pad + (line - SwatchWidth / 2) / 2, SwatchWidth, SwatchWidth / 2),
                     series.Color);
    x += SwatchWidth + SwatchGap;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(x, Pad, metrics.horizontalAdvance(series.Name) + 1, line),
                     Qt::AlignLeft | Qt::AlignVCenter, series.Name);
    x += metrics.horizontalAdvance(series.Name) + LegendSpacing;
  }
}

void TBarChart::PaintAxes(QPainter& painter) const {
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const QRect& plot = FLayout.Plot;
  const QColor text = palette().color(QPalette::Text);
  const std::vector<double> left = TickValues(FLayout.LeftTicks);
  const std::vector<double> right =
      FLayout.HasRightAxis ? TickValues(FLayout.RightTicks) : std::vector<double>();
  for (size_t k = 0; k < left.size(); ++k) {
    const int y = qRound(ValueToY(plot, FLayout.LeftTicks, left[k]));
    painter.setPen(GridColour);
    painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(FrameColour);
    painter.drawLine(plot.left() - TickLength, y, plot.left(), y);
    painter.setPen(text);
    const QString label = BarTickLabel(FLayout.LeftTicks, left[k], FContent.LeftDecimals);
    painter.drawText(QRect(Pad, y - line / 2, plot.left() - TickLength - LabelGap - Pad, line),
                     Qt::AlignRight | Qt::AlignVCenter, label);
    if (k < right.size()) {
      painter.setPen(FrameColour);
      painter.drawLine(plot.right(), y, plot.right() + TickLength, y);
      painter.setPen(text);
      const int x = plot.right() + TickLength + LabelGap;
      painter.drawText(QRect(x, y - line / 2, width() - x - Pad + 1, line),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       BarTickLabel(FLayout.RightTicks, right[k], FContent.RightDecimals));
    }
  }
  // Drawn after the grid, so the lighter lines do not cross the frame.
  painter.setPen(FrameColour);
  painter.drawRect(plot);
}

void TBarChart::PaintCategoryLabels(QPainter& painter) const {
  const QFontMetrics metrics = fontMetrics();
  const QRect& plot = FLayout.Plot;
  const auto categories = static_cast<int>(FContent.Categories.size());
  const double width = static_cast<double>(plot.width()) / categories;
  const int y = plot.bottom() + 1 + TickLength + LabelGap;
  // With 8 categories and a step of 3, the labels fall on indexes 7, 4 and 1.
  for (int c = categories - 1; c >= 0; c -= FLayout.LabelStep) {
    // The middle of the category is also the middle of its group of bars, as the free share is
    // split evenly on both sides.
    const int middle = qRound(plot.left() + (c + 0.5) * width);
    painter.setPen(FrameColour);
    painter.drawLine(middle, plot.bottom() + 1, middle, plot.bottom() + TickLength);
    painter.setPen(palette().color(QPalette::Text));
    const QString& label = FContent.Categories[c];
    const int labelWidth = metrics.horizontalAdvance(label) + 2;
    // Kept inside the control at either end.
    const int x = std::clamp(middle - labelWidth / 2, 0, std::max(0, this->width() - labelWidth));
    painter.drawText(QRect(x, y, labelWidth, metrics.height()), Qt::AlignCenter, label);
  }
}

}  // namespace corvanta
