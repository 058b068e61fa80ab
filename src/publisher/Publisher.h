// The publisher tells the home's other systems what the battery does: live
// readings, every decision, the guards in force. It only ever reads the
// system's state; the one way back in is the manager's mode override, and
// only a publisher whose settings allow it offers that.
//
// The composition root makes it from the [Publisher] section of the
// settings like the other roles, hands it the manager, and feeds it the
// session's events (the app's publisher view) once everything validated:
//
//   RegisterPublisherClass(TNullPublisher::StaticClassType());
//   auto publisher = PublisherFactory().CreateObjectFromSubPath(store, "Publisher");
//   publisher->SetBatteryManager(manager);
//   publisher->Start({.Version = "1.4.0", .DryRun = false});
//   publisher->PublishReading(controller);   // main thread, never waits on the network
//
// Everything here is called on the main thread.
#pragma once

#include <string>

#include "framework/BaseClass.h"
#include "framework/ClassFactory.h"
#include "management/BatteryManager.h"

namespace corvanta {

// What the publisher says about the program itself.
struct TPublisherStart {
  std::string Version;
  bool DryRun = false;
};

// The energy and money recorded: today's so far (zero before anything was
// recorded today) and every day's. Money in cents of the price source's
// currency.
struct TPublishedEnergy {
  double ExportedTodayKWh = 0;
  double ImportedTodayKWh = 0;
  double EarnedTodayCents = 0;
  double ExportedTotalKWh = 0;
  double ImportedTotalKWh = 0;
  // UTC of the local midnight that began today.
  TDateTime TodayStart = 0;
};

class TPublisher : public TFactoryObject {
 public:
  CORVANTA_CLASS(TPublisher, TFactoryObject)
  static void DescribeClass(TClassDescription<TPublisher>& c);

  // Names this installation to the outside for good (entity ids, the topic
  // prefix): 8 hex digits, made once. Kept by every publisher class, so
  // switching away and back keeps the same entities.
  const std::string& InstallationID() const { return FInstallationID; }
  void SetInstallationID(const std::string& value) { FInstallationID = value; }
  // A publisher class that names the installation makes an id when it has
  // none; true while that id is not yet in the settings file.
  bool InstallationIDIsNew() const { return FInstallationIDIsNew; }
  void InstallationIDKept() { FInstallationIDIsNew = false; }

  // The manager that overrides and "decide now" go to; not owned, null to
  // let go.
  TBatteryManager* BatteryManager() const { return FBatteryManager; }
  void SetBatteryManager(TBatteryManager* value) { FBatteryManager = value; }

  // Starts publishing; nothing is published before. Once only.
  virtual void Start(const TPublisherStart& /*start*/) {}
  // A new reading of the inverter, or its status changed.
  virtual void PublishReading(const TMainsBatteryController& /*controller*/) {}
  // The manager made a decision (its LastDecision and report are current).
  virtual void PublishDecision(const TBatteryManager& /*manager*/) {}
  // The history store has new figures.
  virtual void PublishEnergy(const TPublishedEnergy& /*energy*/) {}

 protected:
  // Makes an installation id when there is none (see InstallationIDIsNew).
  void EnsureInstallationID();
  void InternalLoadSettings(TSettingsStore& store) override;

 private:
  std::string FInstallationID;
  bool FInstallationIDIsNew = false;
  TBatteryManager* FBatteryManager = nullptr;
};

// An 8-digit lower-case hex id from the system's random source.
std::string NewInstallationID();
// Why `text` is no installation id (8 hex digits); empty when it is one, and
// for the empty text (a publisher that needs one makes it).
std::string InstallationIDProblem(const std::string& text);

class TPublisherFactory : public TFactory<TPublisher> {
 public:
  TPublisherFactory() : TFactory("TPublisherFactory") {}
};

TPublisherFactory& PublisherFactory();
void RegisterPublisherClass(TClassRef classType);

}  // namespace corvanta
