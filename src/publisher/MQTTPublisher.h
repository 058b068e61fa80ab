// The publisher to an MQTT broker, made for a Home Assistant hub: every
// value on a retained state topic of its own under the topic prefix, the
// hub's discovery configs, the availability topic with the broker's will.
//
// The main thread only ever hands messages to the client, which sends them
// on its own thread; while the broker is away nothing is kept, and every
// config and state is sent afresh once it is back, and again a moment after
// the hub says it started. Live values go out on change, at most once per
// LiveInterval; the decision's values on every decision; the energy and
// earnings of today and in total whenever the history has new figures.
//
// With AllowCommands (off unless the settings file or the dialog turns it
// on) the hub gets a mode override, which can only hold the battery back
// (self consumption, or that with curtailment) and returns to Auto after
// OverrideMinutes, and a "decide now" button. A command is taken from the
// client's thread to the main thread; there it is refused, and logged, when
// it is retained (a replay), malformed, or within 5 s of the last one.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "publisher/HomeAssistantDiscovery.h"
#include "publisher/MQTTClient.h"
#include "publisher/PublishedValues.h"
#include "publisher/Publisher.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/ThreadBasedTimer.h"
#include "runtime/TimeSources.h"

namespace corvanta {

// The shortest time between two commands taken from the broker.
constexpr std::chrono::seconds CommandSpacing{5};
// The longest wait before answering the hub's start, drawn at random so
// that many publishers do not answer at once.
constexpr int LongestReannounceDelay = 5000;  // ms
// Live values are sent at least this often, changed or not, well within
// the hub's expiry.
constexpr std::chrono::seconds LiveRefreshInterval{LiveValueExpiry / 3};

class TMQTTPublisher : public TPublisher {
 public:
  CORVANTA_CLASS(TMQTTPublisher, TPublisher)
  static void DescribeClass(TClassDescription<TMQTTPublisher>& c);

  TMQTTPublisher() = default;
  ~TMQTTPublisher() override;

  // host[:port]; the port is 1883, or 8883 with TLS, when not given.
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& value) { FAddress = value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& value) { FUsername = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  bool TLS() const { return FTLS; }
  void SetTLS(bool value) { FTLS = value; }
  const std::string& CAFile() const { return FCAFile; }
  void SetCAFile(const std::string& value) { FCAFile = value; }
  // Empty: corvanta/<installation id>.
  const std::string& TopicPrefix() const { return FTopicPrefix; }
  void SetTopicPrefix(const std::string& value) { FTopicPrefix = value; }
  const std::string& DiscoveryPrefix() const { return FDiscoveryPrefix; }
  void SetDiscoveryPrefix(const std::string& value) { FDiscoveryPrefix = value; }
  bool Discovery() const { return FDiscovery; }
  void SetDiscovery(bool value) { FDiscovery = value; }
  bool AllowCommands() const { return FAllowCommands; }
  void SetAllowCommands(bool value) { FAllowCommands = value; }
  int32_t OverrideMinutes() const { return FOverrideMinutes; }
  void SetOverrideMinutes(int32_t value) { FOverrideMinutes = value; }
  // Seconds.
  int32_t LiveInterval() const { return FLiveInterval; }
  void SetLiveInterval(int32_t value) { FLiveInterval = value; }

  // The prefix in force: TopicPrefix, or corvanta/<installation id>.
  std::string EffectiveTopicPrefix() const;
  // Besides each setting's own check: a readable CA file when TLS is on.
  std::vector<TValidationProblem> ValidationProblems() const override;
  void ResetToDefaults() override;

  void Start(const TPublisherStart& start) override;
  // Says offline, disconnects, and stops the client's threads.
  void StopThreads() override;
  void PublishReading(const TMainsBatteryController& controller) override;
  void PublishDecision(const TBatteryManager& manager) override;
  void PublishEnergy(const TPublishedEnergy& energy) override;

  // Whether the broker accepted the connection (and has not lost it).
  bool Connected() const;

 protected:
  void InternalLoadSettings(TSettingsStore& store) override;

 private:
  TMQTTClientSettings ClientSettings() const;
  // Client thread.
  void OnConnected();
  void OnMessage(const TMQTTMessage& message);
  // Availability, the configs, the list of them and every state, from scratch.
  void Announce();
  // Clears the configs that `previous` (the list published last time) has
  // and this publisher no longer announces.
  void ClearDroppedConfigs(const std::string& previous);
  void ScheduleReannounce();
  // Stores the states and sends those that changed (all with `everything`).
  void SetStates(const TStates& states, bool everything = false);
  // Main thread. The live values' pace and the commands' spacing run on the
  // installed monotonic clock, as the manager's guards do.
  void HandleCommand(const TMQTTMessage& message);
  void RefuseCommand(const TMQTTMessage& message, const std::string& why) const;
  void PublishOverride();

  std::string FAddress;
  std::string FUsername;
  std::string FPassword;
  bool FTLS = false;
  std::string FCAFile;
  std::string FTopicPrefix;
  std::string FDiscoveryPrefix;
  bool FDiscovery = true;
  bool FAllowCommands = false;
  int32_t FOverrideMinutes = 60;
  int32_t FLiveInterval = 10;

  // Fixed by Start.
  TDiscoveryDevice FDevice;
  std::vector<TEntity> FEntities;
  // Guards FStates and the publishing of states, so that a state sent on
  // connecting never overtakes a newer one.
  mutable std::mutex FStateLock;
  std::map<std::string, std::string> FStates;
  std::optional<TMonotonicTime> FLivePublishedAt;
  std::optional<TMonotonicTime> FLiveRefreshedAt;
  std::optional<TMonotonicTime> FLastCommandAt;
  std::unique_ptr<TMQTTClient> FClient;
  std::unique_ptr<TThreadBasedTimer> FReannounceTimer;
  TLifetimeToken FLifetime;
};

}  // namespace corvanta
