/*
 * Builds the two connection rows and exempts the one field that has no row.
 */
#include "ui/frames/SungrowBatteryControllerEditFrame.h"

#include "ui/frames/FieldRows.h"

namespace corvanta {

TSungrowBatteryControllerEditFrame::TSungrowBatteryControllerEditFrame(QWidget* parent)
    : TAutoEditFrame(parent) {
  TFieldRows rows(this);
  rows.AddTextEdit("IP Address", "Address");
  rows.AddSpinEdit("Slave Address", "SlaveAddress", 1, 247);
  rows.AddStretch();
}

// Without this entry GetMappings would find no control for the field and throw EFieldMappingError.
void TSungrowBatteryControllerEditFrame::GetIgnoredFields(std::vector<std::string>& ignoredFields) {
  ignoredFields.push_back("MaxExportPower");
}

}  // namespace corvanta
