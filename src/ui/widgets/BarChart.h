// A chart of values per category (a day, say) as grouped bars: one bar a
// series in each category, each series against the left or the right value
// axis (the right one labels the left one's grid lines), a legend above and
// the categories' labels below, as many as there is room for (the last one
// always). The layout is plain arithmetic on the content and the size
// (LayOutBarChart), so it is tested and timed without painting.
//
//   TBarChartContent content;
//   content.Categories = {"10-05", "10-06"};
//   content.Series.push_back({.Name = "Earned ($)", .Color = Qt::darkGreen,
//                             .Values = {1.20, 0.85}});
//   chart->SetContent(std::move(content));
//
// User interface thread only.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/widgets/ChartAxis.h"
#include "ui/widgets/TimeChart.h"

namespace corvanta {

struct TBarSeries {
  QString Name;  // in the legend, with its unit
  QColor Color;
  TChartAxisSide Axis = TChartAxisSide::Left;
  std::vector<double> Values{};  // one a category
};

struct TBarChartContent {
  std::vector<QString> Categories{};
  std::vector<TBarSeries> Series{};
  // Decimals of the axes' labels at the least; the step may ask for more.
  int LeftDecimals = 0;
  int RightDecimals = 0;
  // Why there is nothing to plot: when set, shown in place of the chart.
  QString EmptyText{};
};

// What the layout needs of the font, so it needs no paint device.
struct TBarChartMetrics {
  int LineHeight = 0;
  std::function<int(const QString&)> TextWidth;
};

struct TBarChartLayout {
  // Empty when the size leaves no room for a plot.
  QRect Plot;
  TTickSet LeftTicks;
  TTickSet RightTicks;
  bool HasRightAxis = false;
  // Bars[series][category]; a value below zero hangs below the zero line.
  std::vector<std::vector<QRectF>> Bars;
  // Every how many categories a label is shown, counted back from the last.
  int LabelStep = 1;
};

TBarChartLayout LayOutBarChart(const TBarChartContent& content, QSize size,
                               const TBarChartMetrics& metrics);
// A tick's label: `decimals` at the least, more when the step needs them;
// in the user's regional form.
QString BarTickLabel(const TTickSet& ticks, double value, int decimals);

class TBarChart : public QWidget {
 public:
  explicit TBarChart(QWidget* parent = nullptr);

  const TBarChartContent& Content() const { return FContent; }
  const TBarChartLayout& Layout() const { return FLayout; }
  // Replaces everything shown and repaints.
  void SetContent(TBarChartContent content);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Relayout();
  void PaintLegend(QPainter& painter) const;
  void PaintAxes(QPainter& painter) const;
  void PaintCategoryLabels(QPainter& painter) const;

  TBarChartContent FContent;
  TBarChartLayout FLayout;
};

}  // namespace corvanta
