/*
 * Builds one captioned row per editable field; each row's second string names the field, by which
 * the inherited mapping pairs control and field.
 */
#include "ui/frames/SigenergyBatteryControllerEditFrame.h"

#include "ui/frames/FieldRows.h"

namespace corvanta {

TSigenergyBatteryControllerEditFrame::TSigenergyBatteryControllerEditFrame(QWidget* parent)
    : TAutoEditFrame(parent) {
  TFieldRows rows(this);
  rows.AddTextEdit("IP Address", "Address");
  rows.AddSpinEdit("Slave Address", "SlaveAddress", 1, 247);
  rows.AddNumberEdit("Max Export Power", "MaxExportPower", "kW");
  rows.AddStretch();
}

}  // namespace corvanta
