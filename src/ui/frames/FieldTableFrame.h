// The frame of a component class whose settings need no layout of their
// own: one row per setting named in its table, in the table's order, each
// made from the field's own description (caption, unit, range, whether it
// is an API key). Settings of the class that the table leaves out are
// ignored: shown nowhere and never written back.
//
//   EditFrameFactory().Register(TAmberPriceDataSource::StaticClassType(),
//                               FieldTableFrameMaker(classType, {"APIKey", "SiteID"}));
//
// Main (user interface) thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/mapping/EditFrameFactory.h"

namespace corvanta {

class TFieldTableFrame : public TAutoEditFrame<TFactoryObject> {
 public:
  TFieldTableFrame(QWidget* parent, TClassRef componentClass, std::vector<std::string> rows);

  TClassRef FrameIsForClass() const override { return FComponentClass; }
  void GetIgnoredFields(std::vector<std::string>& ignoredFields) override;

 private:
  TClassRef FComponentClass;
  std::vector<std::string> FRows;
};

// What EditFrameFactory calls to make the frame of `componentClass` with
// those rows.
TEditFrameFactory::TCreateFrame FieldTableFrameMaker(TClassRef componentClass,
                                                     std::vector<std::string> rows);

}  // namespace corvanta
