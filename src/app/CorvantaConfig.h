// The composition root: the five working components and the publisher that
// tells the home's hub about them, built from the settings file by type
// name, wired to one another, validated, written back. It owns the
// components: it stops all their threads before it destroys any, then
// destroys them in field order (publisher first, then the manager).
//
// Everything here runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "battery/MainsBatteryController.h"
#include "estimation/PowerEstimator.h"
#include "framework/SettingStores.h"
#include "management/BatteryManager.h"
#include "prices/GridPriceDataSource.h"
#include "publisher/Publisher.h"

namespace corvanta {

// The sections of the settings file, one per component.
constexpr const char* csBatteryManager = "BatteryManager";
constexpr const char* csPriceDataSource = "PriceDataSource";
constexpr const char* csGenerationEstimator = "GenerationEstimator";
constexpr const char* csUsageEstimator = "UsageEstimator";
constexpr const char* csMainsBatteryController = "BatteryController";
constexpr const char* csPublisher = "Publisher";
constexpr const char* SettingsFileName = "Settings.ini";

// Registers every component class with its role's factory, once per
// process, in the program's fixed order (which is each factory's order).
void RegisterComponentClasses();

// Which component refused to validate, and why.
struct TValidationFailure {
  std::string Section;
  TValidationProblem Problem;
};

class TCorvantaConfig {
 public:
  TCorvantaConfig() = default;
  ~TCorvantaConfig() { DestroyComponents(); }
  TCorvantaConfig(const TCorvantaConfig&) = delete;
  TCorvantaConfig& operator=(const TCorvantaConfig&) = delete;

  // The components, owned here and borrowed by everyone else; null before
  // the settings are loaded. ReplaceComponent is the one way to change them.
  TBatteryManager* BatteryManager() const { return FBatteryManager.get(); }
  TGridPriceDataSource* GridPriceDataSource() const { return FGridPriceDataSource.get(); }
  TPowerEstimator* GenerationEstimator() const { return FGenerationEstimator.get(); }
  TPowerEstimator* UsageEstimator() const { return FUsageEstimator.get(); }
  TMainsBatteryController* MainsBatteryController() const { return FMainsBatteryController.get(); }
  TPublisher* Publisher() const { return FPublisher.get(); }

  // Reads the settings file (never creating or changing it); EFileError when
  // it exists but cannot be read.
  void LoadSettings();
  // Replaces every component with one made from its section of `store`: the
  // class its "Type" names, or the role's default class.
  void LoadSettings(const TSettingsStore& store);
  // Writes every component to the settings file, replacing it atomically;
  // EFileError leaves the old file as it was.
  void WriteSettings();
  // Erases each component's section in `store` and writes it afresh. A
  // publisher that was never set up (the null one, with no installation id)
  // writes no section, so a file from before the role is written as it was.
  void WriteSettings(TSettingsStore& store);
  // Writes an installation id that the publisher made while loading into
  // the settings file's [Publisher] section, and nothing else, so that it
  // holds from now on; nothing when there is none. EFileError as WriteSettings.
  void KeepNewInstallationID();
  // Every setting that does not validate: manager, price source,
  // controller, generation and usage estimator, publisher, in that order, a section's
  // Type first. A stored API key that cannot be decrypted says so, and how
  // to mend it, instead of asking for the key.
  std::vector<TValidationFailure> ValidationFailures() const;
  // The first of ValidationFailures; nothing when everything validates.
  std::optional<TValidationFailure> ValidationFailure() const;
  // The Types the last LoadSettings found naming no class of their role:
  // "Type=sungrow is not a known battery controller; did you mean Sungrow?
  // (known: Sigenergy, Sungrow)". Matching is exact, so such a section is
  // loaded as the role's default class, which must not run in its place:
  // each is also a validation problem.
  const std::vector<TValidationFailure>& TypeProblems() const { return FTypeProblems; }

  // What the last LoadSettings found in the file that cannot take effect as
  // written, one line each: a stored value that does not convert or that
  // its setting's check refuses (the default or what it converted to is
  // used), and the settings file's own parse warnings ("Settings.ini line
  // 7: ..."). Loading went on by the usual rules.
  const std::vector<std::string>& LoadWarnings() const { return FLoadWarnings; }
  // The credentials ("Section.Field") that the last LoadSettings found
  // stored but could not decrypt, so they read as empty.
  const std::vector<std::string>& UnreadableCredentials() const { return FUnreadableCredentials; }
  // Hands the price source, the estimators and the controller to the
  // manager, and the manager to the publisher.
  void ConnectComponents();

  // Stops every component's threads in field order, waiting for each, and
  // disables the manager: no worker or timer thread is left to run into a
  // component while another is destroyed.
  void StopComponents();
  // StopComponents, then destroys the components in field order, clearing
  // each slot first.
  void DestroyComponents();

  // The section names in file order.
  static const std::vector<std::string>& Sections();
  // What a section's component is, for messages: "battery controller".
  static std::string RoleName(const std::string& section);
  // A section's name as the file writes it, for the name given in any case;
  // the name unchanged when there is no such section.
  static std::string SectionName(const std::string& section);
  // The classes a section takes, in their role's order (the default one is
  // the first whose DefaultType is true); empty for an unknown section.
  static const std::vector<TClassRef>& SectionClasses(const std::string& section);
  // The component of a section (name compared ignoring case); null for none.
  TFactoryObject* ComponentOf(const std::string& section) const;
  // Replaces a section's component by a new one, with its defaults, of the
  // role's class whose type string is `typeStr`; false, with nothing
  // changed, when there is none. The old component's threads are stopped
  // before it is destroyed. On a root whose components are connected, the
  // manager lets go of all four before the old component goes and is
  // connected again afterwards (a new manager gets the other four), so it
  // never points at a destroyed component. A manager that was enabled is
  // disabled first and stays so: the new component has only its defaults,
  // which need not validate; enable the manager again once Validate passes.
  bool ReplaceComponent(const std::string& section, const std::string& typeStr);

  // The settings file as a store, read now; EFileError as LoadSettings.
  std::unique_ptr<TSettingsStore> GetSettingsStore() const;

 private:
  // The manager lets go of the other four.
  void DisconnectComponents();
  // Notes in FLoadWarnings and FUnreadableCredentials what `component`,
  // just loaded from `section` of `store`, could not take as written.
  void CheckLoaded(const TSettingsStore& store, const std::string& section,
                   const std::vector<TClassRef>& knownClasses, const TFactoryObject& component);

  std::unique_ptr<TBatteryManager> FBatteryManager;
  std::unique_ptr<TGridPriceDataSource> FGridPriceDataSource;
  std::unique_ptr<TPowerEstimator> FGenerationEstimator;
  std::unique_ptr<TPowerEstimator> FUsageEstimator;
  std::unique_ptr<TMainsBatteryController> FMainsBatteryController;
  std::unique_ptr<TPublisher> FPublisher;
  // ConnectComponents has handed the current components to the manager.
  bool FConnected = false;
  std::vector<std::string> FLoadWarnings;
  std::vector<TValidationFailure> FTypeProblems;
  std::vector<std::string> FUnreadableCredentials;
};

}  // namespace corvanta
