/*
 * Maps component classes to functions that make their frames, and places each new frame in its
 * owner's layout. The caller still has to hand the component to the returned frame.
 */
#include "ui/mapping/EditFrameFactory.h"

#include <QVBoxLayout>

namespace corvanta {

void TEditFrameFactory::Register(TClassRef componentClass, TCreateFrame create) {
  FFrameClasses[componentClass] = std::move(create);
}

bool TEditFrameFactory::HasFrameFor(TClassRef componentClass) const {
  return FFrameClasses.count(componentClass) != 0;
}

TEditFrame<>* TEditFrameFactory::CreateFrame(const TBaseClass* component, QWidget* owner) const {
  if (!component) return nullptr;
  const auto frameClass = FFrameClasses.find(component->ClassType());
  Assert(frameClass != FFrameClasses.end(),
         "No edit frame registered for " + component->ClassType()->ClassName());
  TEditFrame<>* frame = frameClass->second(owner);
  // An existing layout is reused, so a second frame joins the first instead of replacing it.
  if (!owner->layout()) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  owner->layout()->addWidget(frame);
  // A child added to a parent that is already visible stays hidden until it is shown.
  frame->show();
  return frame;
}

TEditFrameFactory& EditFrameFactory() {
  static TEditFrameFactory factory;
  return factory;
}

}  // namespace corvanta
