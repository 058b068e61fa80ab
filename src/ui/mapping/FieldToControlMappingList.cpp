/*
 * Pairs a component's fields with the controls of a frame by name, then moves values between them
 * as a group. GetMappings builds the pairs; the object may be set before or after it, but must be
 * set before values are transferred. Object and change action are kept here as well as in each
 * mapping, so that late additions receive them. An automatic field update comes back from its
 * mapping to the list, which tells its listener and may refresh the controls.
 */
#include "ui/mapping/FieldToControlMappingList.h"

#include <QCheckBox>
#include <optional>

#include "common/StrUtils.h"
#include "ui/mapping/ControlClassToMappingFactory.h"
#include "ui/mapping/ControlSearch.h"
#include "ui/mapping/FieldToControlMappings.h"

namespace corvanta {
namespace {

bool ContainsName(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& candidate : names) {
    if (SameText(candidate, name)) return true;
  }
  return false;
}

QWidget* ControlNamed(QWidget* owner, const std::string& name) {
  return GetControlWithName(owner, QString::fromStdString(name));
}

struct TCheckBoxMatch {
  QCheckBox* CheckBox;
  bool Inverted;
};

// The check box for `name` (with `prefix`): named for it, else named for its
// opposite, which then maps inverted. A control named for the opposite must
// be a check box.
std::optional<TCheckBoxMatch> FindCheckBox(QWidget* owner, const std::string& prefix,
                                           const std::string& name) {
  // For a set field "Days" and member "Monday" this tries "DaysMonday", then "Monday". A plain
  // boolean has an empty prefix, so both tries are the same name. A control of another class is
  // passed over here, not refused.
  for (const std::string& straight : {prefix + name, name}) {
    if (auto* box = qobject_cast<QCheckBox*>(ControlNamed(owner, straight))) {
      return TCheckBoxMatch{box, false};
    }
  }
  std::vector<std::string> opposites;
  // "NotVisible" with an empty prefix looks for "Visible": the box shows the opposite of the
  // field.
  if (StartsText("Not", name)) opposites.push_back(prefix + name.substr(3));
  if (StartsText("Dont", name)) opposites.push_back(prefix + name.substr(4));
  // The reverse case: the field "Visible" looks for "NotVisible", then "DontVisible". Unlike the
  // straight names, opposites are tried only with the prefix.
  opposites.push_back(prefix + "Not" + name);
  opposites.push_back(prefix + "Dont" + name);
  for (const std::string& opposite : opposites) {
    QWidget* control = ControlNamed(owner, opposite);
    if (!control) continue;
    auto* box = qobject_cast<QCheckBox*>(control);
    Assert(box != nullptr,
           "Expected QCheckBox for " + name + " but got " + control->metaObject()->className());
    return TCheckBoxMatch{box, true};
  }
  return std::nullopt;
}

EFieldMappingError NoControlFor(const std::string& name) {
  return EFieldMappingError("Unable to find control for field: " + name);
}

}  // namespace

TFieldToControlMappingList::~TFieldToControlMappingList() {
  // Last made first, so a control mapped twice ends with its first handler.
  while (!FMappings.empty()) FMappings.pop_back();
}

void TFieldToControlMappingList::GetMappings(QWidget* ownerControl, const TFieldsList& fields,
                                             const std::vector<std::string>& ignoredFields) {
  for (const auto& field : fields) {
    // Tested before any search, so an ignored field stays unmapped even if a control bears its
    // name.
    if (ContainsName(ignoredFields, field->FieldName())) continue;
    if (field->GetIsSet()) {
      MapSetMembers(ownerControl, *field, ignoredFields);
      continue;
    }
    // A boolean gets this search first because it allows inverted names. Without a match it falls
    // through to the general lookup, where a control of its own name can be mapped by class.
    if (dynamic_cast<const TBooleanField*>(field.get())) {
      if (auto match = FindCheckBox(ownerControl, "", field->FieldName())) {
        // The -1 stands where a set field passes its member number.
        Add(std::make_unique<TFieldToCheckBoxMapping>(match->CheckBox, *field, -1,
                                                      match->Inverted));
        continue;
      }
    }
    QWidget* control = ControlNamed(ownerControl, field->FieldName());
    if (control) {
      // "All" among the ignored names only excuses fields that lack a control; those that have one
      // are still mapped. Set members do not get this exemption, as MapSetMembers handles them
      // separately.
      Add(ControlClassToMappingFactory().CreateMapping(control, *field));
    } else if (!SameText(field->FieldName(), "OrderBy") && !ContainsName(ignoredFields, "All")) {
      throw NoControlFor(field->FieldName());
    }
  }
}

void TFieldToControlMappingList::MapSetMembers(QWidget* owner, const TField& field,
                                               const std::vector<std::string>& ignoredFields) {
  const std::string& name = field.FieldName();
  // Both bounds are included. Each member gets a mapping of its own, all sharing one field, so a
  // set with members 0 to 6 yields up to seven check boxes.
  for (int64_t member = field.GetMinValue(); member <= field.GetMaxValue(); ++member) {
    const std::string suffix = field.GetEnumStringsNoPrefix(member);
    // A single member is ignored by its joined name, such as "DaysMonday"; naming just the field
    // skips the whole set earlier, in GetMappings.
    if (ContainsName(ignoredFields, name + suffix) || StartsText("Unused", suffix)) continue;
    const auto match = FindCheckBox(owner, name, suffix);
    if (!match) throw NoControlFor(name + suffix);
    Add(std::make_unique<TFieldToCheckBoxMapping>(match->CheckBox, field, static_cast<int>(member),
                                                  match->Inverted));
  }
}

void TFieldToControlMappingList::Add(std::unique_ptr<TFieldToControlMapping> mapping) {
  mapping->SetTheObject(FTheObject);
  mapping->SetControlChangeAction(FControlChangeAction);
  // The callback holds this list's address, so the list must stay in place while its mappings
  // live.
  mapping->SetOnFieldValueAutoUpdated([this](TFieldToControlMapping&) { FieldValueAutoUpdated(); });
  FMappings.push_back(std::move(mapping));
}

void TFieldToControlMappingList::SetTheObject(TBaseClass* object) {
  FTheObject = object;
  for (const auto& mapping : FMappings) mapping->SetTheObject(object);
}

void TFieldToControlMappingList::SetControlChangeAction(TControlChangeAction action) {
  FControlChangeAction = action;
  for (const auto& mapping : FMappings) mapping->SetControlChangeAction(action);
}

void TFieldToControlMappingList::FieldsToControls(bool canKeepPreviousValues) {
  // Writing a control can fire its change event, which may update a field and ask for another
  // refresh; the flag ends that recursion. It is cleared on exceptions too, or later refreshes
  // would be skipped.
  if (FDoingFieldsToControls) return;
  FDoingFieldsToControls = true;
  try {
    for (const auto& mapping : FMappings) mapping->FieldToControl(canKeepPreviousValues);
  } catch (...) {
    FDoingFieldsToControls = false;
    throw;
  }
  FDoingFieldsToControls = false;
}

void TFieldToControlMappingList::ControlsToFields() {
  // Writes every mapped field without comparing first. If one transfer throws, the fields before
  // it already have their new values.
  for (const auto& mapping : FMappings) mapping->ControlToField();
}

TFieldToControlMapping* TFieldToControlMappingList::GetFieldToControlMappingForField(
    const void* field) const {
  for (const auto& mapping : FMappings) {
    // With an object set, the field's descriptor decides whether the pointer means it; without
    // one, only the descriptor's own address matches. The first hit wins, so for a set field that
    // is the first mapped member's check box.
    const bool same =
        FTheObject ? mapping->Field().IsThisField(field, *FTheObject) : &mapping->Field() == field;
    if (same) return mapping.get();
  }
  return nullptr;
}

void TFieldToControlMappingList::MakeControlActiveForField(const void* field) const {
  // A field without a mapping, such as an ignored one, leaves the focus where it is.
  if (TFieldToControlMapping* mapping = GetFieldToControlMappingForField(field)) {
    MakeControlActive(mapping->Control());
  }
}

void TFieldToControlMappingList::FieldValueAutoUpdated() {
  // The listener runs before the refresh, so changes it makes to other fields are shown as well.
  // The refresh passes false, so emptied fields also reach their controls.
  if (FOnFieldValueAutoUpdated) FOnFieldValueAutoUpdated();
  if (FDoFieldsToControlsOnFieldValueAutoUpdated) FieldsToControls(false);
}

}  // namespace corvanta
