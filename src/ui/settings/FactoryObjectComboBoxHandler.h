// The settings dialog's handling of one component role: a type list naming
// the role's classes, a panel holding the edit frame of the chosen class,
// and the slot of the dialog's configuration that holds the component.
//
//   TFactoryObjectComboBoxHandler<>   what the dialog calls for every role
//                                     (the template at its default argument:
//                                     C++ cannot give a class and a class
//                                     template one name);
//   TFactoryObjectComboBoxHandler<T>  for the role whose classes descend
//                                     from T, with the role's factory.
//
// Choosing another class in the list replaces the slot's component by a new
// one of that class with its defaults and its frame by a new frame; when the
// old component holds settings of its own (typed or loaded, anything but its
// defaults), the user is asked first, and refusing keeps the old class with
// everything typed. Choosing the same class again keeps both. Main (user
// interface) thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CorvantaConfig.h"
#include "framework/ClassFactory.h"
#include "ui/mapping/ControlChangeHandler.h"
#include "ui/mapping/EditFrameFactory.h"
#include "ui/widgets/MyComboBox.h"

namespace corvanta {

// The captions of the settings of `component` that hold anything but their
// defaults: what a change to another class would drop.
std::vector<std::string> SettingsAwayFromDefaults(const TFactoryObject& component);
// Asks whether to change from `fromClass` to `toClass`, dropping
// `settings`; true when the user agrees.
bool ConfirmClassChange(QWidget* parent, const QString& fromClass, const QString& toClass,
                        const std::vector<std::string>& settings);

template <class T = TFactoryObject>
class TFactoryObjectComboBoxHandler;

template <>
class TFactoryObjectComboBoxHandler<TFactoryObject> {
 public:
  // `section` names the slot of `config`; its component is read with
  // ComponentOf and replaced with ReplaceComponent.
  TFactoryObjectComboBoxHandler(TMyComboBox* comboBox, QWidget* panel, TCorvantaConfig& config,
                                std::string section)
      : FComboBox(comboBox), FPanel(panel), FConfig(config), FSection(std::move(section)) {}
  virtual ~TFactoryObjectComboBoxHandler() = default;
  TFactoryObjectComboBoxHandler(const TFactoryObjectComboBoxHandler&) = delete;
  TFactoryObjectComboBoxHandler& operator=(const TFactoryObjectComboBoxHandler&) = delete;

  // Fills the type list, selects the slot component's class and shows the
  // component in a new frame.
  virtual void EditObject() = 0;
  // The frame's controls into the component's fields.
  virtual void FrameToFields() = 0;
  // The frame's first problem (see TEditFrame::ValidateFrame).
  virtual std::optional<TValidationProblem> Validate() = 0;
  // Called with each new frame once it shows the component, so the dialog
  // can fit it into its tab order and mnemonics.
  void SetOnFrameCreated(std::function<void(QWidget* frame)> handler) {
    FOnFrameCreated = std::move(handler);
  }

 protected:
  TMyComboBox* FComboBox;
  QWidget* FPanel;
  TCorvantaConfig& FConfig;
  std::string FSection;
  std::function<void(QWidget* frame)> FOnFrameCreated;
};

template <class T>
class TFactoryObjectComboBoxHandler : public TFactoryObjectComboBoxHandler<> {
 public:
  TFactoryObjectComboBoxHandler(const TFactory<T>& factory, TMyComboBox* comboBox, QWidget* panel,
                                TCorvantaConfig& config, std::string section)
      : TFactoryObjectComboBoxHandler<>(comboBox, panel, config, std::move(section)),
        FFactory(factory) {
    SetControlChangeHandler(comboBox, TControlChangeEvent::SelectionChange,
                            [this] { OnComboBoxChange(); });
  }
  ~TFactoryObjectComboBoxHandler() override {
    SetControlChangeHandler(FComboBox, TControlChangeEvent::SelectionChange, nullptr);
    delete FFrame;
  }

  T* GetObjectInstance() const { return dynamic_cast<T*>(FConfig.ComponentOf(FSection)); }
  // The slot's component replaced by a new one of `classType`, with its defaults.
  void SetObjectInstance(TClassRef classType) {
    Assert(FConfig.ReplaceComponent(FSection, classType->TypeStr()),
           classType->ClassName() + " cannot fill " + FSection);
  }
  void EditObject() override {
    FillComboBox();
    CreateFrameAndEditObject();
  }
  void FrameToFields() override {
    if (FFrame) FFrame->FrameToFields();
  }
  std::optional<TValidationProblem> Validate() override {
    if (!FFrame) return std::nullopt;
    return FFrame->ValidateFrame();
  }

  // The type list's change: a new component and frame for another class.
  void OnComboBoxChange() {
    if (FComboBox->currentIndex() == FLastComboBoxItemIndex) return;
    if (!ConfirmChange()) {
      FComboBox->setCurrentIndex(FLastComboBoxItemIndex);
      return;
    }
    // The old frame goes before the component that it edits.
    delete FFrame;
    FFrame = nullptr;
    if (auto classType = static_cast<TClassRef>(FComboBox->ItemObject(FComboBox->currentIndex()))) {
      SetObjectInstance(classType);
    }
    CreateFrameAndEditObject();
  }

  void CreateFrameAndEditObject() {
    delete FFrame;
    FFrame = EditFrameFactory().CreateFrame(GetObjectInstance(), FPanel);
    if (FFrame) FFrame->EditGenericObject(GetObjectInstance());
    if (FFrame && FOnFrameCreated) FOnFrameCreated(FFrame);
    FLastComboBoxItemIndex = FComboBox->currentIndex();
  }

 private:
  // The role's classes, sorted by description, with the item of the slot
  // component's class selected (the first item when none has it).
  void FillComboBox() {
    FComboBox->clear();
    for (const TClassDescriptionEntry& entry : FFactory.GetDescriptions(true)) {
      FComboBox->AddItemWithObject(QString::fromStdString(entry.Text), entry.Class);
    }
    const T* instance = GetObjectInstance();
    if (!instance) return;
    int selected = FComboBox->count() > 0 ? 0 : -1;
    for (int index = 0; index < FComboBox->count(); ++index) {
      if (FComboBox->ItemObject(index) == instance->ClassType()) selected = index;
    }
    FComboBox->setCurrentIndex(selected);
  }

  // Whether the change to the list's current class may drop what the old
  // component holds: nothing to drop, or the user says so.
  bool ConfirmChange() {
    T* old = GetObjectInstance();
    if (!old) return true;
    if (FFrame) FFrame->FrameToFields();
    const std::vector<std::string> settings = SettingsAwayFromDefaults(*old);
    if (settings.empty()) return true;
    return ConfirmClassChange(FComboBox->window(), FComboBox->itemText(FLastComboBoxItemIndex),
                              FComboBox->currentText(), settings);
  }

  const TFactory<T>& FFactory;
  TEditFrame<>* FFrame = nullptr;
  int FLastComboBoxItemIndex = 0;
};

// The handlers of the dialog's roles, in tab order; owns them.
class TFactoryObjectComboBoxHandlerList {
 public:
  void Add(std::unique_ptr<TFactoryObjectComboBoxHandler<>> handler) {
    FHandlers.push_back(std::move(handler));
  }
  void EditObjects();
  void FramesToFields();
  // In order: the first handler's problem; nothing when all validate.
  std::optional<TValidationProblem> Validate();
  // Destroys the handlers, and with them their frames.
  void Clear() { FHandlers.clear(); }

 private:
  std::vector<std::unique_ptr<TFactoryObjectComboBoxHandler<>>> FHandlers;
};

}  // namespace corvanta
