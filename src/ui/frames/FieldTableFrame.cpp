/*
 * Turns a list of setting names into a frame: the constructor looks each name up in the class's
 * fields and adds its row, and GetIgnoredFields reports the fields that are not in the list. Both
 * work from FRows, so a field is either shown or ignored.
 */
#include "ui/frames/FieldTableFrame.h"

#include <algorithm>

#include "common/Exceptions.h"
#include "ui/frames/FieldRows.h"

namespace corvanta {

TFieldTableFrame::TFieldTableFrame(QWidget* parent, TClassRef componentClass,
                                   std::vector<std::string> rows)
    : TAutoEditFrame(parent), FComponentClass(componentClass), FRows(std::move(rows)) {
  TFieldRows fieldRows(this);
  const TFieldsList& fields = FComponentClass->FieldsList();
  for (const std::string& name : FRows) {
    const TField* field = fields.Field(name);
    // A misspelt name in a table is reported here, when the frame is built.
    Assert(field != nullptr, FComponentClass->ClassName() + " has no setting " + name);
    fieldRows.AddFieldRow(*field);
  }
  fieldRows.AddStretch();
}

void TFieldTableFrame::GetIgnoredFields(std::vector<std::string>& ignoredFields) {
  for (const auto& field : FComponentClass->FieldsList()) {
    if (std::find(FRows.begin(), FRows.end(), field->FieldName()) == FRows.end()) {
      ignoredFields.push_back(field->FieldName());
    }
  }
}

TEditFrameFactory::TCreateFrame FieldTableFrameMaker(TClassRef componentClass,
                                                     std::vector<std::string> rows) {
  return [componentClass, rows = std::move(rows)](QWidget* owner) -> TEditFrame<>* {
    // Each call copies the rows, so one maker can build many frames.
    return WithFieldsPaired(new TFieldTableFrame(owner, componentClass, rows));
  };
}

}  // namespace corvanta
