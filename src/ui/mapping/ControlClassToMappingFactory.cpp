/*
 * Chooses the mapping kind for a control by looking up its runtime class in a map of creator
 * functions. The shared instance registers the standard kinds while it is being initialised, so
 * the first caller already finds them in place.
 */
#include "ui/mapping/ControlClassToMappingFactory.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimeEdit>

#include "ui/mapping/FieldToControlMappings.h"
#include "ui/widgets/MyComboBox.h"
#include "ui/widgets/SpinEdit.h"

namespace corvanta {

void TControlClassToMappingFactory::Register(const std::type_info& controlClass,
                                             TCreateMapping create) {
  // Registering a class again replaces its earlier creator.
  FMappingClasses[controlClass] = std::move(create);
}

std::unique_ptr<TFieldToControlMapping> TControlClassToMappingFactory::CreateMapping(
    QWidget* control, const TField& field) const {
  // typeid of the dereferenced pointer gives the dynamic class, so a subclass of QLineEdit does
  // not match an entry for QLineEdit. The control must not be null: typeid would throw
  // std::bad_typeid.
  const auto kind = FMappingClasses.find(typeid(*control));
  if (kind == FMappingClasses.end()) {
    throw EFieldMappingError(std::string("Unknown Control Class: ") +
                             control->metaObject()->className() +
                             " for field: " + field.FieldName());
  }
  return kind->second(control, field);
}

TControlClassToMappingFactory& ControlClassToMappingFactory() {
  // The lambda fills a local factory before the static is set, and runs once.
  static TControlClassToMappingFactory factory = [] {
    TControlClassToMappingFactory standard;
    standard.RegisterMapping<TFieldToEditMapping>();
    standard.RegisterMapping<TFieldToCheckBoxMapping>();
    standard.RegisterMapping<TFieldToMemoMapping>();
    standard.RegisterMapping<TFieldToColourPanelMapping>();
    standard.RegisterMapping<TFieldToMyComboBoxMapping>();
    standard.RegisterMapping<TFieldToMyDateTimePickerMapping>();
    standard.RegisterMapping<TFieldToMyDatePickerMapping>();
    standard.RegisterMapping<TFieldToMyTimePickerMapping>();
    standard.RegisterMapping<TFieldToTrackBarMapping>();
    standard.RegisterMapping<TFieldToSpinEditMapping>();
    return standard;
  }();
  return factory;
}

}  // namespace corvanta
