/*
 * Lays out the account's rows by hand, each control named after its field; the delay's equal
 * bounds, 0 and 0, mean no limit.
 */
#include "ui/frames/AmberPriceDataSourceFrame.h"

#include "ui/frames/FieldRows.h"

namespace corvanta {

TAmberPriceDataSourceFrame::TAmberPriceDataSourceFrame(QWidget* parent) : TAutoEditFrame(parent) {
  TFieldRows rows(this);
  rows.AddPasswordEdit("API Key", "APIKey");
  rows.AddTextEdit("Site ID", "SiteID");
  rows.AddSpinEdit("Get Price Delay", "GetPriceDelay", 0, 0, "seconds");
  rows.AddStretch();
}

}  // namespace corvanta
