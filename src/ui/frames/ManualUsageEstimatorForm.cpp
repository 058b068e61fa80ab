/*
 * Edits an estimator's day as 24 hourly values. ConfigureManualUsageEstimator drives it: LoadFrom
 * copies the hours into the chart control, the dialog runs modally, and SaveTo writes them back
 * only after OK. In between, the chart control holds the only edited copy, and each change it
 * reports makes UpdateTotal work out the label again. The panel and buttons are in no layout of
 * the dialog, so resizeEvent places them.
 */
#include "ui/frames/ManualUsageEstimatorForm.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "common/DateUtils.h"
#include "common/FormatSettings.h"
#include "estimation/ManualUsageEstimator.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/IntervalValueControl.h"

namespace corvanta {

namespace {

// Sizes at the design resolution.
constexpr int DesignWidth = 1056;
constexpr int DesignHeight = 658;
constexpr int MinimumWidth = 480;
constexpr int MinimumHeight = 320;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
// The strip below the chart panel that holds the buttons, and the buttons'
// distance from its top.
constexpr int ButtonStripHeight = 45;
constexpr int ButtonTopInStrip = 8;
constexpr int LabelBottomMargin = 4;

// The scale's range in kW when the editor opens; it then follows the values.
constexpr double InitialMaxKilowatts = 50;
constexpr int ValueAxisTicks = 11;
constexpr int MinutesPerHour = 60;

// Hour 24, the end of the day, wraps to 0 and so gets the same midnight caption as the start.
QString HourCaption(int hour) {
  return QString::fromStdString(FormatDateTime("hampm", EncodeTime(hour % 24, 0)));
}

}  // namespace

bool TManualUsageEstimatorForm::ConfigureManualUsageEstimator(TManualUsageEstimator& estimator,
                                                              QWidget* parent) {
  TManualUsageEstimatorForm form(parent);
  form.LoadFrom(estimator);
  if (form.exec() != QDialog::Accepted) return false;
  form.SaveTo(estimator);
  return true;
}

TManualUsageEstimatorForm::TManualUsageEstimatorForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Configure Manual Usage Estimator"));

  FPanel = new QWidget(this);
  FPanel->setObjectName(QStringLiteral("Panel1"));
  FIntervalControl = new TIntervalValueControl(FPanel);
  FIntervalControl->setObjectName(QStringLiteral("FIntervalControl"));
  FTotalUsageLabel = new QLabel(FPanel);
  FTotalUsageLabel->setObjectName(QStringLiteral("TotalUsageLabel"));
  FTotalUsageLabel->setAlignment(Qt::AlignCenter);
  // This layout arranges only the inside of the panel; the chart takes all the height that the
  // label leaves.
  auto* panelLayout = new QVBoxLayout(FPanel);
  panelLayout->setContentsMargins(0, 0, 0, ScalePixels(LabelBottomMargin));
  panelLayout->addWidget(FIntervalControl, 1);
  panelLayout->addWidget(FTotalUsageLabel);

  FOK = new QPushButton(QStringLiteral("OK"), this);
  FOK->setObjectName(QStringLiteral("OK"));
  FCancel = new QPushButton(QStringLiteral("Cancel"), this);
  FCancel->setObjectName(QStringLiteral("Cancel"));
  // The buttons get only their size here; resizeEvent gives them their position.
  for (QPushButton* button : {FOK, FCancel}) {
    button->resize(ScalePixels(ButtonWidth), ScalePixels(ButtonHeight));
  }
  connect(FOK, &QPushButton::clicked, this, &QDialog::accept);
  // Escape rejects the dialog as Cancel does.
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);

  FIntervalControl->SetIntervalCount(HoursPerDay);
  FIntervalControl->SetMinValue(0);
  FIntervalControl->SetMaxValue(InitialMaxKilowatts);
  FIntervalControl->SetTickCount(ValueAxisTicks);
  FIntervalControl->SetOnValuesChanged([this](TIntervalValueControl&) { UpdateTotal(); });
  // The captions belong to the boundaries between intervals, not to the intervals: 24 hours have
  // 25 boundaries, hence the <=.
  for (int boundary = 0; boundary <= HoursPerDay; ++boundary) {
    FIntervalControl->SetIntervalCaption(boundary, HourCaption(boundary));
  }

  setMinimumSize(ScalePixels(MinimumWidth), ScalePixels(MinimumHeight));
  // The panel and both buttons must exist before the form is sized, because resizeEvent uses them
  // without a check.
  resize(ScalePixels(DesignWidth), ScalePixels(DesignHeight));
  FitToScreen(*this);
}

// HourlyPowers must return at least HoursPerDay values, since each hour is read by its index.
void TManualUsageEstimatorForm::LoadFrom(TManualUsageEstimator& estimator) {
  const std::vector<double> powers = estimator.HourlyPowers();
  for (int hour = 0; hour < HoursPerDay; ++hour) FIntervalControl->SetValue(hour, powers[hour]);
  // Sets the label here, without relying on SetValue to report a change.
  UpdateTotal();
}

// Writes all 24 hours, changed or not, each as a 60-minute span from the full hour: the value at
// index 13 covers 13:00 to 14:00. The values are narrowed from double to float on the way.
void TManualUsageEstimatorForm::SaveTo(TManualUsageEstimator& estimator) const {
  for (int hour = 0; hour < HoursPerDay; ++hour) {
    estimator.SetEstimatedPower(static_cast<float>(FIntervalControl->GetValue(hour)),
                                EncodeTime(hour, 0), MinutesPerHour);
  }
}

// Reads every hour again instead of keeping a running sum, so the total cannot drift from the
// chart.
void TManualUsageEstimatorForm::UpdateTotal() {
  std::vector<double> powers;
  for (int hour = 0; hour < HoursPerDay; ++hour) powers.push_back(FIntervalControl->GetValue(hour));
  FTotalUsageLabel->setText(TotalUsageText(TManualUsageEstimator::DailyUsage(powers)));
}

// Shows one decimal place.
QString TManualUsageEstimatorForm::TotalUsageText(double kilowattHours) {
  return QStringLiteral("Total Daily Usage Estimate: %1 kWh")
      .arg(QString::fromStdString(FormatFixed(kilowattHours, 1)));
}

// The panel fills everything above a strip of fixed height at the bottom. With no scaling, a
// height of 658 puts the strip at 613 and the buttons at 621, and they end at 646, 12 pixels above
// the lower edge. The loop sets only the vertical position and keeps x, which is left to
// CenterOKCancel.
void TManualUsageEstimatorForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int stripTop = height() - ScalePixels(ButtonStripHeight);
  FPanel->setGeometry(0, 0, width(), stripTop);
  for (QPushButton* button : {FOK, FCancel}) {
    button->move(button->x(), stripTop + ScalePixels(ButtonTopInStrip));
  }
  CenterOKCancel(*FOK, *FCancel);
}

}  // namespace corvanta
