#include "ui/frames/StandardBatteryManagerFrame.h"

#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/frames/FieldRows.h"

namespace corvanta {

TStandardBatteryManagerFrame::TStandardBatteryManagerFrame(QWidget* parent)
    : TAutoEditFrame(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* curtail = new QWidget(this);
  TFieldRows curtailRows(curtail);
  curtailRows.AddNumberEdit("Curtail Max Export Power", "CurtailMaxExportPower", "kW");

  auto* normal = new QGroupBox("Normal Mode", this);
  TFieldRows normalRows(normal);
  normalRows.AddNumberEdit("Battery Reserve", "NormalReserve", "%");
  normalRows.AddNumberEdit("Min Sell Price", "NormalMinSellPrice", "cents");
  normalRows.AddNumberEdit("Export Rate", "NormalExportRate", "kW");
  normalRows.AddNumberEdit("Min SOC Target Level", "MinSOCTargetLevel", "%");

  auto* highPrice = new QGroupBox("High Price Mode", this);
  TFieldRows highPriceRows(highPrice);
  highPriceRows.AddNumberEdit("Battery Reserve", "HighPriceReserve", "%");
  highPriceRows.AddNumberEdit("Min Sell Price", "HighPriceMinSellPrice", "cents");
  highPriceRows.AddNumberEdit("Export Rate", "HighPriceExportRate", "kW");

  // One caption column for all three, so that the boxes line up.
  const int captionWidth = std::max(
      {curtailRows.CaptionWidth(), normalRows.CaptionWidth(), highPriceRows.CaptionWidth()});
  for (TFieldRows* rows : {&curtailRows, &normalRows, &highPriceRows}) {
    rows->SetCaptionWidth(captionWidth);
  }
  // The top row's captions and edits line up with those inside the boxes.
  curtailRows.Indent(normal->contentsMargins().left() +
                     normalRows.Grid()->contentsMargins().left());
  layout->addWidget(curtail);
  layout->addWidget(normal);
  layout->addWidget(highPrice);
  layout->addStretch(1);
}

}  // namespace corvanta
