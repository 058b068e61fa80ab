// The mappings of one frame: pairs every field of a component class with the
// control of the same name inside the frame, and moves all values at once.
// Owns its mappings; destroying it puts the controls' own change handlers
// back. Main (user interface) thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/FieldsList.h"
#include "ui/mapping/FieldToControlMapping.h"

namespace corvanta {

class TFieldToControlMappingList {
 public:
  TFieldToControlMappingList() = default;
  ~TFieldToControlMappingList();
  TFieldToControlMappingList(const TFieldToControlMappingList&) = delete;
  TFieldToControlMappingList& operator=(const TFieldToControlMappingList&) = delete;

  // Pairs each field of `fields`, in order, with its control inside
  // `ownerControl`, skipping the names in `ignoredFields` (compared without
  // regard to case). A Boolean field takes a check box named for it or for
  // its opposite (NotX, DontX), a set field one check box per member named
  // field + member; any other field the control of its own name, mapped by
  // the control's class. EFieldMappingError "Unable to find control for
  // field: <name>" for a field without a control, unless it is "OrderBy" or
  // `ignoredFields` holds "All".
  void GetMappings(QWidget* ownerControl, const TFieldsList& fields,
                   const std::vector<std::string>& ignoredFields);
  // Takes the list's object and change action, and reports to the list.
  void Add(std::unique_ptr<TFieldToControlMapping> mapping);

  size_t Count() const { return FMappings.size(); }
  TFieldToControlMapping& operator[](size_t index) const { return *FMappings[index]; }

  // Also every mapping's.
  void SetTheObject(TBaseClass* object);
  TControlChangeAction ControlChangeAction() const { return FControlChangeAction; }
  // Also every mapping's.
  void SetControlChangeAction(TControlChangeAction action);
  // Told when a control's change reached its field (ccaAutoUpdateField).
  void SetOnFieldValueAutoUpdated(std::function<void()> handler) {
    FOnFieldValueAutoUpdated = std::move(handler);
  }
  // Whether every control is refreshed after such an update.
  void SetDoFieldsToControlsOnFieldValueAutoUpdated(bool value) {
    FDoFieldsToControlsOnFieldValueAutoUpdated = value;
  }
  bool DoingFieldsToControls() const { return FDoingFieldsToControls; }

  // FieldToControl on every mapping in order; a nested call does nothing.
  void FieldsToControls(bool canKeepPreviousValues);
  void ControlsToFields();

  // The first mapping of `field`: the descriptor itself, or the address of
  // the member that it reaches in the object (TField::IsThisField).
  TFieldToControlMapping* GetFieldToControlMappingForField(const void* field) const;
  // Brings the field's control into view and gives it the focus.
  void MakeControlActiveForField(const void* field) const;

 private:
  void FieldValueAutoUpdated();
  void MapBooleanOrControl(QWidget* owner, const TField& field);
  void MapSetMembers(QWidget* owner, const TField& field,
                     const std::vector<std::string>& ignoredFields);

  std::vector<std::unique_ptr<TFieldToControlMapping>> FMappings;
  TBaseClass* FTheObject = nullptr;
  TControlChangeAction FControlChangeAction = ccaAllow;
  std::function<void()> FOnFieldValueAutoUpdated;
  bool FDoFieldsToControlsOnFieldValueAutoUpdated = false;
  bool FDoingFieldsToControls = false;
};

}  // namespace corvanta
