/*
 * Lays out the account's rows by hand in display order; the object names, not the captions, tie
 * the controls to their fields.
 */
#include "ui/frames/LocalVoltsPriceDataSourceEditFrame.h"

#include "ui/frames/FieldRows.h"

namespace corvanta {

TLocalVoltsPriceDataSourceEditFrame::TLocalVoltsPriceDataSourceEditFrame(QWidget* parent)
    : TAutoEditFrame(parent) {
  TFieldRows rows(this);
  rows.AddPasswordEdit("API Key:", "APIKey");
  rows.AddTextEdit("Partner ID:", "PartnerID");
  rows.AddSpinEdit("Get Price Delay", "GetPriceDelay", 0, 0, "seconds");
  rows.AddStretch();
}

}  // namespace corvanta
