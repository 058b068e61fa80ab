/*
 * Builds the rows in the order they appear, each tied by its second string to a field of the
 * component; a field left without a matching control makes the pairing throw.
 */
#include "ui/frames/SolcastPowerEstimatorEditFrame.h"

#include "ui/frames/FieldRows.h"

namespace corvanta {

TSolcastPowerEstimatorEditFrame::TSolcastPowerEstimatorEditFrame(QWidget* parent)
    : TAutoEditFrame(parent) {
  TFieldRows rows(this);
  rows.AddPasswordEdit("API Key", "APIKey");
  rows.AddTextEdit("Resource ID 1", "ResourceID1");
  rows.AddTextEdit("Array Name 1", "ArrayName1");
  rows.AddTextEdit("Resource ID 2", "ResourceID2");
  rows.AddTextEdit("Array Name 2", "ArrayName2");
  rows.AddSpinEdit("Percentile", "Percentile", 10, 90);
  rows.AddStretch();
}

}  // namespace corvanta
