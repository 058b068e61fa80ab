/*
 * Finds what a class change would drop by comparing a component with a fresh default object of its
 * own class, and asks the user before it goes. The list's methods pass their call to the handlers
 * in the order they were added, and validation stops at the first problem.
 */
#include "ui/settings/FactoryObjectComboBoxHandler.h"

#include <QMessageBox>
#include <QPushButton>

namespace corvanta {

std::vector<std::string> SettingsAwayFromDefaults(const TFactoryObject& component) {
  const TClassRef classType = component.ClassType();
  // The defaults live in a second object of the same class, so the component itself is just read.
  const std::unique_ptr<TBaseClass> defaults = classType->Create();
  classType->FieldsList().ResetToDefaults(*defaults);
  std::vector<std::string> settings;
  for (const auto& field : classType->FieldsList()) {
    // A setting the class gives a reason to ignore is left out, so a change to it alone does not
    // raise the question.
    if (classType->IgnoredSettingReason(field->FieldName())) continue;
    if (!field->Same(component, *defaults)) settings.push_back(field->Caption());
  }
  return settings;
}

bool ConfirmClassChange(QWidget* parent, const QString& fromClass, const QString& toClass,
                        const std::vector<std::string>& settings) {
  QStringList names;
  for (const std::string& setting : settings) names << QString::fromStdString(setting);
  QMessageBox question(QMessageBox::Question, "Change " + fromClass + " to " + toClass,
                       "The settings of " + fromClass + " (" + names.join(", ") +
                           ") will be lost.\n\nChange to " + toClass + "?",
                       QMessageBox::NoButton, parent);
  question.setObjectName("ConfirmClassChange");
  QPushButton* change = question.addButton("Change", QMessageBox::AcceptRole);
  change->setObjectName("Change");
  QPushButton* keep = question.addButton("Keep " + fromClass, QMessageBox::RejectRole);
  keep->setObjectName("Keep");
  // Enter and Escape both mean Keep, so losing the settings takes a deliberate choice.
  question.setDefaultButton(keep);
  question.setEscapeButton(keep);
  question.exec();
  return question.clickedButton() == change;
}

void TFactoryObjectComboBoxHandlerList::EditObjects() {
  for (const auto& handler : FHandlers) handler->EditObject();
}

void TFactoryObjectComboBoxHandlerList::FramesToFields() {
  for (const auto& handler : FHandlers) handler->FrameToFields();
}

std::optional<TValidationProblem> TFactoryObjectComboBoxHandlerList::Validate() {
  for (const auto& handler : FHandlers) {
    if (auto problem = handler->Validate()) return problem;
  }
  return std::nullopt;
}

}  // namespace corvanta
