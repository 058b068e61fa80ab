// The registry of mapping kinds, keyed by the exact class of the control:
// a QDateEdit maps as a date although it derives from QDateTimeEdit, and a
// control of a class that nobody registered is refused. Filled with the
// standard kinds (FieldToControlMappings.h) on first use; read-only after.
// Main (user interface) thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "ui/mapping/FieldToControlMapping.h"

namespace corvanta {

class TControlClassToMappingFactory {
 public:
  using TCreateMapping =
      std::function<std::unique_ptr<TFieldToControlMapping>(QWidget* control, const TField& field)>;

  // Registers TMapping under its control class TMapping::TControl.
  template <class TMapping>
  void RegisterMapping() {
    Register(typeid(typename TMapping::TControl), [](QWidget* control, const TField& field) {
      return std::make_unique<TMapping>(control, field);
    });
  }
  void Register(const std::type_info& controlClass, TCreateMapping create);

  // A new mapping of the kind registered for the control's exact class;
  // EFieldMappingError "Unknown Control Class: <class> for field: <name>".
  std::unique_ptr<TFieldToControlMapping> CreateMapping(QWidget* control,
                                                        const TField& field) const;

 private:
  std::map<std::type_index, TCreateMapping> FMappingClasses;
};

TControlClassToMappingFactory& ControlClassToMappingFactory();

}  // namespace corvanta
