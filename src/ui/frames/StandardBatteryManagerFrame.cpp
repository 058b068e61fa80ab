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
  const TFieldsList& fields = TStandardBatteryManager::StaticClassType()->FieldsList();
  // Each row as its field describes it.
  const auto addRows = [&fields](TFieldRows& rows, std::initializer_list<const char*> names) {
    for (const char* name : names) rows.AddFieldRow(*fields.Field(name));
  };
  addRows(curtailRows, {"CurtailMaxExportPower"});

  auto* normal = new QGroupBox("Normal Mode", this);
  TFieldRows normalRows(normal);
  addRows(normalRows,
          {"NormalReserve", "NormalMinSellPrice", "NormalExportRate", "MinSOCTargetLevel"});

  auto* highPrice = new QGroupBox("High Price Mode", this);
  TFieldRows highPriceRows(highPrice);
  addRows(highPriceRows, {"HighPriceReserve", "HighPriceMinSellPrice", "HighPriceExportRate"});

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
