#include "ui/frames/ManualUsageEstimatorFrame.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/FormatSettings.h"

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

void TManualUsageEstimatorFrame::ConfigureManualUsageEstimatorClick() { UpdateTotalUsageLabel(); }

void TManualUsageEstimatorFrame::UpdateTotalUsageLabel() {
  // The whole day from midnight: the profile repeats every day.
  const double total = FrameObject()->GetEstimatedEnergy(0, 1440);
  FTotalUsageLabel->setText(
      QString::fromStdString("Total Daily Usage Estimate: " + FormatFixed(total, 1) + " kWh"));
}

}  // namespace corvanta
