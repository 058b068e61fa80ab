// The manual usage editor: a modal window that shows the usage profile of a
// TManualUsageEstimator as 24 hourly values on a chart, lets the user drag
// them, shows the day's total below and writes the hours back to the
// estimator when closed with OK. Cancel, Escape or closing the window write
// nothing. The estimator belongs to the caller.
//
//   if (TManualUsageEstimatorForm::ConfigureManualUsageEstimator(estimator, this)) ...
//
// User interface thread only.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace corvanta {

class TIntervalValueControl;
class TManualUsageEstimator;

class TManualUsageEstimatorForm : public QDialog {
 public:
  static constexpr int HoursPerDay = 24;

  // Runs the editor on `estimator`; true when the user pressed OK and the
  // edited profile was written to it.
  static bool ConfigureManualUsageEstimator(TManualUsageEstimator& estimator, QWidget* parent);
  // "Total Daily Usage Estimate: 12.3 kWh", with the user's decimal separator;
  // the editor's label and the manual usage frame's read the same.
  static QString TotalUsageText(double kilowattHours);

  // The hour captions take the regional morning and afternoon designators
  // in force now.
  explicit TManualUsageEstimatorForm(QWidget* parent = nullptr);

  // Each hour's value is the estimator's expected usage over that hour in kWh.
  void LoadFrom(TManualUsageEstimator& estimator);
  // Each hour's value becomes the estimator's power (kW) over that hour.
  void SaveTo(TManualUsageEstimator& estimator) const;

  TIntervalValueControl& IntervalControl() const { return *FIntervalControl; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateTotal();

  QWidget* FPanel;
  TIntervalValueControl* FIntervalControl;
  QLabel* FTotalUsageLabel;
  QPushButton* FOK;
  QPushButton* FCancel;
};

}  // namespace corvanta
