/*
 * Hooks a control's change event for as long as the mapping lives, and decides on each change
 * whether to call the earlier handler, do nothing, or also update the field. Transfers compare
 * both values first where a needless write could set off further changes.
 */
#include "ui/mapping/FieldToControlMapping.h"

#include "common/Exceptions.h"

namespace corvanta {

TFieldToControlMapping::TFieldToControlMapping(QWidget* control, const TField& field,
                                               std::optional<TControlChangeEvent> changeEvent)
    : FControl(control), FField(field), FChangeEvent(changeEvent) {
  // The earlier handler must be read before it is replaced, or the mapping would save and call
  // itself.
  FOriginalOnChange = GetOnControlChange();
  SetOnControlChange([this] { OnControlChange(); });
}

TFieldToControlMapping::~TFieldToControlMapping() {
  // The control may have been deleted first, which clears the QPointer.
  if (FControl) SetOnControlChange(FOriginalOnChange);
}

TControlChangeHandler TFieldToControlMapping::GetOnControlChange() const {
  return FChangeEvent ? GetControlChangeHandler(FControl, *FChangeEvent) : nullptr;
}

void TFieldToControlMapping::SetOnControlChange(TControlChangeHandler handler) const {
  if (FChangeEvent) SetControlChangeHandler(FControl, *FChangeEvent, std::move(handler));
}

void TFieldToControlMapping::FieldToControl(bool canKeepPreviousValue) {
  // With the flag false, an empty field does overwrite the control.
  if (canKeepPreviousValue && !FField.HaveData(Object())) return;
  if (!ControlValueAndFieldValueIsTheSame()) DoFieldToControl();
}

void TFieldToControlMapping::CallOriginalOnChange() const {
  if (FOriginalOnChange) FOriginalOnChange();
}

TBaseClass& TFieldToControlMapping::Object() const {
  Assert(FTheObject != nullptr, "No object to map the field " + FField.FieldName() + " of");
  return *FTheObject;
}

void TFieldToControlMapping::OnControlChange() {
  switch (FControlChangeAction) {
    case ccaAllow:
      CallOriginalOnChange();
      return;
    case ccaBlock:
      return;
    case ccaAutoUpdateField:
      CallOriginalOnChange();
      // The earlier handler has run by now, so any change it made to the control is compared and
      // stored too. An equal value stops here, with no write and no notification.
      if (FTheObject && !ControlValueAndFieldValueIsTheSame()) {
        ControlToField();
        if (FOnFieldValueAutoUpdated) FOnFieldValueAutoUpdated(*this);
      }
      return;
  }
}

}  // namespace corvanta
