#include "ui/frames/ManualUsageEstimatorFrame.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/frames/ManualUsageEstimatorForm.h"

namespace corvanta {

TManualUsageEstimatorFrame::TManualUsageEstimatorFrame(QWidget* parent)
    : TAutoEditFrame(parent), FTotalUsageLabel(new QLabel(this)) {
  FTotalUsageLabel->setObjectName("TotalUsageLabel");
  auto* configure = new QPushButton("Configure", this);
  configure->setObjectName("ConfigureManualUsageEstimator");
  connect(configure, &QPushButton::clicked, this,
          &TManualUsageEstimatorFrame::ConfigureManualUsageEstimatorClick);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FTotalUsageLabel);
  layout->addWidget(configure, 0, Qt::AlignLeft);
  layout->addStretch(1);
}

void TManualUsageEstimatorFrame::GetIgnoredFields(std::vector<std::string>& ignoredFields) {
  ignoredFields.push_back("Data");
}

void TManualUsageEstimatorFrame::FieldsToFrame() {
  TAutoEditFrame::FieldsToFrame();
  UpdateTotalUsageLabel();
}

void TManualUsageEstimatorFrame::ConfigureManualUsageEstimatorClick() {
  // The editor writes into the dialog's own copy only on OK; the total is
  // shown afresh either way.
  TManualUsageEstimatorForm::ConfigureManualUsageEstimator(*FrameObject(), this);
  UpdateTotalUsageLabel();
}

void TManualUsageEstimatorFrame::UpdateTotalUsageLabel() {
  // The editor's own total of the same hours: the two never disagree.
  const double total = TManualUsageEstimator::DailyUsage(FrameObject()->HourlyPowers());
  FTotalUsageLabel->setText(TManualUsageEstimatorForm::TotalUsageText(total));
}

}  // namespace corvanta
