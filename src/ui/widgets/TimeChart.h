// A chart of values over a stretch of time: series drawn as steps, filled
// steps or lines against a left and an optional right value axis, dashed
// horizontal levels, shaded time bands, one marked instant with a caption,
// and a legend above. Hovering over the plot shows what is in force at the
// mouse's time in a small window beside the pointer.
//
// The chart knows only times and numbers; whoever fills it names the series
// and the axes. Its whole content is replaced at once, so a refresh costs one
// layout and one paint, and the axes' ranges are worked out then.
//
//   TTimeChartContent content;
//   content.Start = now;
//   content.End = now + 0.5;
//   content.LeftAxis = {.Title = "Price (c/kWh)", .Unit = "c/kWh", .Decimals = 1};
//   content.Series.push_back({.Name = "Sell price", .Color = Qt::blue,
//                             .Samples = {{now, now + 1.0 / 48, 12.5}}});
//   chart->SetContent(std::move(content));
//
// User interface thread only.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "common/DateUtils.h"
#include "ui/widgets/ChartAxis.h"

namespace corvanta {

class TFastHintWindow;

enum class TChartAxisSide { Left, Right };
enum class TChartSeriesStyle { Steps, FilledSteps, Line };

// A value over [Start, End); a line joins the values at their Start times.
struct TChartSample {
  TDateTime Start = 0;
  TDateTime End = 0;
  double Value = 0;
};

struct TChartSeries {
  QString Name;  // in the legend and the hover text
  QColor Color;
  TChartSeriesStyle Style = TChartSeriesStyle::Steps;
  TChartAxisSide Axis = TChartAxisSide::Left;
  std::vector<TChartSample> Samples;  // in time order
};

// A horizontal line across the plot; its name (with the value, as the filler
// words it) is in the legend.
struct TChartLevel {
  QString Name;
  double Value = 0;
  QColor Color;
  TChartAxisSide Axis = TChartAxisSide::Left;
};

// A shaded stretch of time. Bands of one name share a legend entry; the
// hover text shows the caption of the bands under the pointer (the name when
// it has none).
struct TChartBand {
  TDateTime Start = 0;
  TDateTime End = 0;
  QColor Color;
  QString Name;
  QString Caption;
};

// A vertical line at one instant with a caption at its top.
struct TChartMarker {
  TDateTime Time = 0;
  QString Caption;
};

struct TChartAxis {
  // With the unit, "Price (c/kWh)"; a right axis without a title is not drawn.
  QString Title;
  // After values in the hover text.
  QString Unit;
  int Decimals = 1;
  // A fixed range; without one the axis covers 0 and every series and level
  // on it, on round numbers.
  std::optional<std::pair<double, double>> Range;
};

struct TTimeChartContent {
  TDateTime Start = 0;
  TDateTime End = 0;
  TChartAxis LeftAxis;
  TChartAxis RightAxis;
  std::vector<TChartSeries> Series;
  std::vector<TChartLevel> Levels;
  std::vector<TChartBand> Bands;
  std::optional<TChartMarker> Marker;
  // Why there is nothing to plot ("No prices yet"): when set, the control
  // shows this text in place of the axes, the legend and the data.
  QString EmptyText;
};

class TTimeChart : public QWidget {
 public:
  explicit TTimeChart(QWidget* parent = nullptr);
  ~TTimeChart() override;

  const TTimeChartContent& Content() const { return FContent; }
  // Replaces everything shown and repaints.
  void SetContent(TTimeChartContent content);

  // The series of that name; nullptr when there is none.
  const TChartSeries* FindSeries(const QString& name) const;

  // The range an axis shows, on round numbers (the right one lines its ticks
  // up with the left one's grid).
  std::pair<double, double> AxisRange(TChartAxisSide side) const;
  // The plot's rectangle inside the control; empty when the control is too
  // small to draw a plot.
  QRect PlotArea() const { return FPlot; }
  // Positions in the control's coordinates.
  double TimeToX(TDateTime time) const;
  TDateTime XToTime(double x) const;
  double ValueToY(TChartAxisSide side, double value) const;

  // What hovering at `time` shows: the time (the stretch of the first step
  // series' sample there, else the instant), each series' value in force
  // with its axis's unit, and the bands there.
  QString HintText(TDateTime time) const;
  // The hover window, once the pointer has been over the plot.
  const TFastHintWindow* HintWindow() const { return FHint; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct TLegendEntry {
    QString Name;
    QColor Color;
    enum { Line, Fill, Dashed } Kind;
  };

  // Ranges, ticks, legend rows and the plot's rectangle, from the content
  // and the control's size.
  void Relayout();
  std::vector<TLegendEntry> LegendEntries() const;
  bool HasRightAxis() const;
  const TTickSet& Ticks(TChartAxisSide side) const;
  QString TickLabel(TChartAxisSide side, double value) const;
  double TimeStep() const;

  void PaintLegend(QPainter& painter) const;
  void PaintGrid(QPainter& painter) const;
  void PaintBands(QPainter& painter) const;
  void PaintSeries(QPainter& painter, const TChartSeries& series) const;
  void PaintLevels(QPainter& painter) const;
  void PaintMarker(QPainter& painter) const;
  void PaintHover(QPainter& painter) const;

  void ShowHint(const QPoint& position);
  void HideHint();

  TTimeChartContent FContent;
  TTickSet FLeftTicks;
  TTickSet FRightTicks;
  // Whether a series on the right axis has values below zero.
  bool FRightGoesBelowZero = false;
  int FRightLabelWidth = 0;
  QRect FPlot;
  int FLegendTop = 0;
  std::vector<std::vector<TLegendEntry>> FLegendRows;
  // Where the pointer is over the plot, while it is.
  std::optional<QPoint> FHoverPosition;
  TFastHintWindow* FHint = nullptr;  // a child of this control
};

}  // namespace corvanta
