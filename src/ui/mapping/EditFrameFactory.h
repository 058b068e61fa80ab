// The registry of edit frames, keyed by the exact component class that each
// frame edits. One instance, EditFrameFactory(), filled at program start
// (RegisterEditFrames) and read-only after. Main (user interface) thread only.
#pragma once

#include <functional>
#include <map>

#include "ui/mapping/EditFrame.h"

namespace corvanta {

// `frame`, just made, once its fields are paired; deleted again when pairing
// fails, so a frame is never left half made.
template <class F>
F* WithFieldsPaired(F* frame) {
  try {
    frame->AfterConstruction();
  } catch (...) {
    delete frame;
    throw;
  }
  return frame;
}

// A new frame of class F, owned by `owner`, with its fields paired.
template <class F>
F* CreateEditFrame(QWidget* owner) {
  return WithFieldsPaired(new F(owner));
}

class TEditFrameFactory {
 public:
  using TCreateFrame = std::function<TEditFrame<>*(QWidget* owner)>;

  // Registers F under the component class it edits, F::TComponent.
  template <class F>
  void RegisterEditFrame() {
    Register(F::TComponent::StaticClassType(), &CreateEditFrame<F>);
  }
  void Register(TClassRef componentClass, TCreateFrame create);
  bool HasFrameFor(TClassRef componentClass) const;

  // Null for a null component. Otherwise a new frame for the component's
  // exact class (one must be registered: an assertion), owned by `owner`
  // and filling it. The frame does not show the component yet (EditObject).
  TEditFrame<>* CreateFrame(const TBaseClass* component, QWidget* owner) const;

 private:
  std::map<TClassRef, TCreateFrame> FFrameClasses;
};

TEditFrameFactory& EditFrameFactory();

}  // namespace corvanta
