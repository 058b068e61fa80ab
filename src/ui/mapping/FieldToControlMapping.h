// A field-to-control mapping: one setting of a component (a TField
// descriptor) paired with the control that edits it. It moves the value both
// ways and hooks the control's change handler (see ControlChangeHandler.h).
//
// The concrete kinds, one per control class, are in FieldToControlMappings.h;
// between them and this base stand three typed layers for string, 64-bit
// integer and double values. Main (user interface) thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/Exceptions.h"
#include "framework/Fields.h"
#include "ui/mapping/ControlChangeHandler.h"

namespace corvanta {

// A frame whose controls do not fit its component's fields: a field without
// a control, a control of a class without a mapping kind, a drop-down list
// whose items fit no enumeration. A programming error of the frame.
CORVANTA_DECLARE_EXCEPTION(EFieldMappingError, Exception);

// What a mapping does when the user changes its control.
enum TControlChangeAction : uint8_t {
  ccaAllow,            // the control's own handler runs
  ccaBlock,            // nothing runs
  ccaAutoUpdateField,  // the control's own handler runs, then a changed value goes to the field
};

class TFieldToControlMapping {
 public:
  using TAutoUpdatedHandler = std::function<void(TFieldToControlMapping& mapping)>;

  virtual ~TFieldToControlMapping();
  TFieldToControlMapping(const TFieldToControlMapping&) = delete;
  TFieldToControlMapping& operator=(const TFieldToControlMapping&) = delete;

  QWidget* Control() const { return FControl; }
  const TField& Field() const { return FField; }
  void SetTheObject(TBaseClass* object) { FTheObject = object; }
  TControlChangeAction ControlChangeAction() const { return FControlChangeAction; }
  void SetControlChangeAction(TControlChangeAction action) { FControlChangeAction = action; }
  // Told after a change of the control reached the field (ccaAutoUpdateField).
  void SetOnFieldValueAutoUpdated(TAutoUpdatedHandler handler) {
    FOnFieldValueAutoUpdated = std::move(handler);
  }

  // Whether the control already shows the field's value.
  virtual bool ControlValueAndFieldValueIsTheSame() const = 0;
  // Writes the field's value into the control unless it already shows it.
  // With `canKeepPreviousValue` a field without data leaves the control as
  // it is, so a value the user typed survives a refresh from an empty field.
  void FieldToControl(bool canKeepPreviousValue);
  virtual void ControlToField() = 0;

 protected:
  // `changeEvent`: the control's event that the mapping hooks, none for a
  // control whose changes nobody needs to hear of.
  TFieldToControlMapping(QWidget* control, const TField& field,
                         std::optional<TControlChangeEvent> changeEvent);

  virtual void DoFieldToControl() = 0;
  // The handler that the control had before this mapping hooked it.
  void CallOriginalOnChange() const;
  TBaseClass& Object() const;

 private:
  TControlChangeHandler GetOnControlChange() const;
  void SetOnControlChange(TControlChangeHandler handler) const;
  void OnControlChange();

  TControlChangeHandler FOriginalOnChange;
  TControlChangeAction FControlChangeAction = ccaAllow;
  TAutoUpdatedHandler FOnFieldValueAutoUpdated;
  // Guarded: a control deleted on its own leaves no dangling pointer here.
  QPointer<QWidget> FControl;
  const TField& FField;
  TBaseClass* FTheObject = nullptr;
  std::optional<TControlChangeEvent> FChangeEvent;
};

// The typed layers: the field's and the control's values as V (std::string,
// int64_t or double) and the transfers and comparison through them.
template <class V>
class TTypedFieldToControlMapping : public TFieldToControlMapping {
 public:
  virtual V GetFieldValue() const {
    if constexpr (std::is_same_v<V, std::string>) {
      return Field().AsString(Object());
    } else if constexpr (std::is_same_v<V, int64_t>) {
      return Field().AsInteger(Object());
    } else {
      return Field().AsFloat(Object());
    }
  }
  virtual V GetControlValue() const = 0;
  virtual void SetControlValue(const V& value) = 0;

  bool ControlValueAndFieldValueIsTheSame() const override {
    return GetControlValue() == GetFieldValue();
  }
  void ControlToField() override {
    if constexpr (std::is_same_v<V, std::string>) {
      Field().SetFromString(Object(), GetControlValue());
    } else if constexpr (std::is_same_v<V, int64_t>) {
      Field().SetFromInteger(Object(), GetControlValue());
    } else {
      Field().SetFromFloat(Object(), GetControlValue());
    }
  }

 protected:
  using TFieldToControlMapping::TFieldToControlMapping;
  void DoFieldToControl() override { SetControlValue(GetFieldValue()); }
};

using TStringFieldToControlMapping = TTypedFieldToControlMapping<std::string>;
using TIntegerFieldToControlMapping = TTypedFieldToControlMapping<int64_t>;
using TFloatFieldToControlMapping = TTypedFieldToControlMapping<double>;

}  // namespace corvanta
