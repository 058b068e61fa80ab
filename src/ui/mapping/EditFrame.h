// Edit frames: the container of controls that edits one component in the
// settings dialog.
//
//   TEditFrame<>      the untyped frame that the dialog and the frame
//                     factory handle (C++ cannot give a class and a class
//                     template one name, so the untyped frame is the
//                     template at its default argument);
//   TEditFrame<T>     a frame for components of class T; it borrows the
//                     component it edits and never owns it;
//   TAutoEditFrame<T> a frame whose controls are named like T's fields, so
//                     that the field mapping loads, stores and validates
//                     them with no code of the frame's own.
//
// A frame is made in two steps: its constructor builds its controls, then
// AfterConstruction (virtual, so not callable from the constructor) pairs
// fields and controls. CreateEditFrame<F> does both.
//
// Frames have no meta-object of their own (moc does not read templates):
// tell them with dynamic_cast, never with qobject_cast or findChild, which
// would take any QFrame for a frame.
//
// Main (user interface) thread only.
#pragma once

#include <QFrame>
#include <optional>
#include <string>
#include <vector>

#include "common/Exceptions.h"
#include "framework/BaseClass.h"
#include "ui/mapping/FieldToControlMappingList.h"

namespace corvanta {

template <class T = TBaseClass>
class TEditFrame;

template <>
class TEditFrame<TBaseClass> : public QFrame {
 public:
  explicit TEditFrame(QWidget* parent) : QFrame(parent) { setFrameShape(QFrame::NoFrame); }

  // Runs once the whole constructor chain has built the controls.
  virtual void AfterConstruction() {}
  // Adds the names of fields that the frame edits by other means, or not at all.
  virtual void GetIgnoredFields(std::vector<std::string>&) {}
  virtual void FieldsToFrame() = 0;
  virtual void FrameToFields() = 0;
  // The component class that the frame edits.
  virtual TClassRef FrameIsForClass() const = 0;
  // Writes the controls into the component and validates it: its first
  // problem, whose field's control is then brought into view with the focus.
  virtual std::optional<TValidationProblem> ValidateFrame() = 0;
  virtual void DoFieldsToFrame() = 0;
  virtual void DoFrameToFields() = 0;
  // Edits `object`, which must be of the frame's class (or a descendant).
  virtual void EditGenericObject(TBaseClass* object) = 0;
};

template <class T>
class TEditFrame : public TEditFrame<> {
 public:
  using TComponent = T;

  explicit TEditFrame(QWidget* parent) : TEditFrame<>(parent) {}

  TClassRef FrameIsForClass() const override { return T::StaticClassType(); }
  T* FrameObject() const { return FFrameObject; }

  virtual void SetFrameObject(T* object) { FFrameObject = object; }
  // Shows the component's current values.
  virtual void EditObject(T* object) {
    SetFrameObject(object);
    DoFieldsToFrame();
  }
  void EditGenericObject(TBaseClass* object) override {
    auto* typed = dynamic_cast<T*>(object);
    Assert(typed != nullptr,
           object->ClassType()->ClassName() + " is not a " + T::StaticClassType()->ClassName());
    EditObject(typed);
  }

  // Nested transfers into the frame do nothing.
  void DoFieldsToFrame() override {
    if (FDoingFieldsToFrame) return;
    FDoingFieldsToFrame = true;
    try {
      FieldsToFrame();
    } catch (...) {
      FDoingFieldsToFrame = false;
      throw;
    }
    FDoingFieldsToFrame = false;
  }
  // Nothing while values are going into the controls: the controls' change
  // events must not write half-shown values back.
  void DoFrameToFields() override {
    if (!FDoingFieldsToFrame) FrameToFields();
  }

 private:
  bool FDoingFieldsToFrame = false;
  T* FFrameObject = nullptr;
};

template <class T>
class TAutoEditFrame : public TEditFrame<T> {
 public:
  explicit TAutoEditFrame(QWidget* parent) : TEditFrame<T>(parent) {}

  TFieldToControlMappingList& FieldToControlMappingList() { return FFieldToControlMappingList; }
  const std::vector<std::string>& IgnoredFields() const { return FIgnoredFields; }

  void AfterConstruction() override {
    this->GetIgnoredFields(FIgnoredFields);
    FFieldToControlMappingList.GetMappings(this, this->FrameIsForClass()->FieldsList(),
                                           FIgnoredFields);
  }
  void SetFrameObject(T* object) override {
    TEditFrame<T>::SetFrameObject(object);
    FFieldToControlMappingList.SetTheObject(object);
  }
  void FieldsToFrame() override { FFieldToControlMappingList.FieldsToControls(false); }
  // Skipped when every change already goes to its field as it happens.
  void FrameToFields() override {
    if (FFieldToControlMappingList.ControlChangeAction() != ccaAutoUpdateField) {
      FFieldToControlMappingList.ControlsToFields();
    }
  }
  std::optional<TValidationProblem> ValidateFrame() override {
    Assert(this->FrameObject() != nullptr, "ValidateFrame before EditObject");
    this->FrameToFields();
    std::optional<TValidationProblem> problem = this->FrameObject()->ValidationProblem();
    if (problem) {
      FFieldToControlMappingList.MakeControlActiveForField(
          this->FrameObject()->FieldsList().Field(problem->FieldName));
    }
    return problem;
  }

 private:
  // Members go before the QWidget base deletes the controls, so the
  // mappings put the controls' own handlers back while the controls live.
  std::vector<std::string> FIgnoredFields;
  TFieldToControlMappingList FFieldToControlMappingList;
};

}  // namespace corvanta
