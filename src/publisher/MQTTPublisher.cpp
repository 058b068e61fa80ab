/*
 * Turns the battery manager's readings, decisions and energy totals into retained MQTT states,
 * announces them to the hub and takes commands back. The Publish methods end in SetStates, which
 * remembers the last payload per key in FStates and sends what changed; Announce sends the configs
 * and all of FStates again after each connection or hub restart. FStateLock keeps the two from
 * interleaving. Messages arrive on the client's loop thread, and whatever touches the manager or
 * the timer is queued for the main thread. Start must fix FDevice and FEntities before the client
 * runs, since the callbacks read them without a lock.
 */
#include "publisher/MQTTPublisher.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "battery/TCPConnection.h"
#include "runtime/Logging.h"

namespace corvanta {

namespace {

// Both the key of the override's state and, with "/set" added, its command topic.
constexpr const char* ModeKey = "mode";
constexpr const char* DecideKey = "decide";
// The button's payload.
constexpr const char* PressPayload = "PRESS";
// The list of config topics announced last, so a later publisher knows
// which it no longer announces.
constexpr const char* EntityListKey = "entities";
// What the hub sends on <discovery prefix>/status when it has come up.
constexpr const char* HubOnlinePayload = "online";

std::string AddressProblem(const std::string& text) { return TCPAddressProblem(text); }

// A command's payload as the log may show it: short, one line, no control bytes.
std::string LoggablePayload(const std::string& payload) {
  // The replacement below keeps the length, so a shorter text at the end can only mean a cut. The
  // cast to unsigned keeps UTF-8 bytes from counting as negative and so as control bytes: "ON" and
  // a line feed show as 'ON?', while an accented letter stays.
  std::string shown = CutText(payload, 40);
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
  return "'" + shown + "'" + (shown.size() < payload.size() ? "..." : "");
}

}  // namespace

CORVANTA_DEFINE_CLASS(TMQTTPublisher)

void TMQTTPublisher::DescribeClass(TClassDescription<TMQTTPublisher>& c) {
  c.TypeStr("MQTT").TypeDescription("MQTT (Home Assistant)");
  c.Property("Address", &T::Address, &T::SetAddress)
      .Caption("Broker Address")
      .Help("the MQTT broker: host name or IP address, optional :port (1883, or 8883 with TLS)")
      .Required()
      .Check(AddressProblem);
  c.Property("Username", &T::Username, &T::SetUsername).Help("the broker login; empty: none");
  c.Property("Password", &T::Password, &T::SetPassword)
      .Help("the broker login's password; give - to read it from standard input")
      .Credential();
  c.Property("TLS", &T::TLS, &T::SetTLS)
      .Default(false)
      .Caption("Use TLS")
      .Help("encrypt the connection; the broker's certificate is always checked");
  c.Property("CAFile", &T::CAFile, &T::SetCAFile)
      .Caption("CA File")
      .Help("with TLS: the CA certificate (PEM) that the broker's certificate must chain to");
  c.Property("TopicPrefix", &T::TopicPrefix, &T::SetTopicPrefix)
      .Caption("Topic Prefix")
      .Help("where the states are published; empty: corvanta/<installation id>")
      .Check([](const std::string& text) {
        // Empty passes here because EffectiveTopicPrefix replaces it; TopicPrefixProblem by itself
        // refuses an empty text, as it does for the discovery prefix below.
        return text.empty() ? "" : TopicPrefixProblem("Topic Prefix", text);
      });
  c.Property("DiscoveryPrefix", &T::DiscoveryPrefix, &T::SetDiscoveryPrefix)
      .Default("homeassistant")
      .Caption("Discovery Prefix")
      .Help("where Home Assistant looks for discovery configs")
      .Check([](const std::string& text) { return TopicPrefixProblem("Discovery Prefix", text); });
  c.Property("Discovery", &T::Discovery, &T::SetDiscovery)
      .Default(true)
      .Help("announce every value to Home Assistant");
  c.Property("AllowCommands", &T::AllowCommands, &T::SetAllowCommands)
      .Default(false)
      .Caption("Allow Commands")
      .Help("take a mode override (never a forced export) and \"decide now\" from the broker");
  c.Property("OverrideMinutes", &T::OverrideMinutes, &T::SetOverrideMinutes)
      .Default(60)
      .Range(1, 24 * 60)
      .Unit("min")
      .Caption("Override Lasts")
      .Help("how long a mode override holds before the rules decide again");
  c.Property("LiveInterval", &T::LiveInterval, &T::SetLiveInterval)
      .Default(10)
      .Range(1, 3600)
      .Unit("s")
      .Caption("Live Values Every")
      .Help("the shortest time between two publications of the live values");
}

// The timer and client callbacks capture `this`, so their threads must end before any member is
// destroyed. Running it again after an earlier stop does no harm.
TMQTTPublisher::~TMQTTPublisher() { StopThreads(); }

void TMQTTPublisher::ResetToDefaults() {
  TPublisher::ResetToDefaults();
  // Ensured after a reset and after a load alike, as the topics, the unique ids and the client id
  // are all built from it.
  EnsureInstallationID();
}

void TMQTTPublisher::InternalLoadSettings(TSettingsStore& store) {
  TPublisher::InternalLoadSettings(store);
  EnsureInstallationID();
}

std::string TMQTTPublisher::EffectiveTopicPrefix() const {
  // With installation id 1a2b3c4d and no prefix set, the states go under corvanta/1a2b3c4d.
  return FTopicPrefix.empty() ? "corvanta/" + InstallationID() : FTopicPrefix;
}

std::vector<TValidationProblem> TMQTTPublisher::ValidationProblems() const {
  std::vector<TValidationProblem> problems = TPublisher::ValidationProblems();
  if (FTLS) {
    // Stricter than the client, which would take the system's store when no file is given. The
    // test is only that the file opens; its contents are not looked at here.
    if (FCAFile.empty()) {
      problems.push_back({"CAFile", "Please enter CA File: the CA certificate for TLS"});
    } else if (!std::ifstream(FCAFile).good()) {
      problems.push_back({"CAFile", "CA File " + FCAFile + " cannot be read"});
    }
  }
  return problems;
}

TMQTTClientSettings TMQTTPublisher::ClientSettings() const {
  // The default port follows TLS: an address without a port gets 1883, or 8883 with TLS.
  const TTCPAddress address =
      ParseTCPAddress(FAddress, FTLS ? MQTTDefaultTLSPort : MQTTDefaultPort);
  // The process id keeps two processes of one installation apart: a broker drops the older
  // connection when a second one comes with the same client id. FDevice must be filled already, as
  // the availability topic is taken from it.
  return {.ClientID = "corvanta-" + InstallationID() + "-" + std::to_string(getpid()),
          .Host = address.Host,
          .Port = address.Port,
          .Username = FUsername,
          .Password = FPassword,
          .TLS = FTLS,
          .CAFile = FCAFile,
          .AvailabilityTopic = AvailabilityTopic(FDevice)};
}

void TMQTTPublisher::Start(const TPublisherStart& start) {
  // StopThreads leaves FClient in place, so this also turns away a start after a stop.
  if (FClient) return;
  const TBatteryManager* manager = BatteryManager();
  const TMainsBatteryController* controller = manager ? manager->MainsBatteryController() : nullptr;
  FDevice = {.InstallationID = InstallationID(),
             .TopicPrefix = EffectiveTopicPrefix(),
             .Model = controller ? controller->TypeDescription() : "",
             .Version = start.Version};
  const TGridPriceDataSource* prices = manager ? manager->GridPriceDataSource() : nullptr;
  // Without a price source the currency is empty, and the earnings entities are left out.
  FEntities = PublishedEntities(FAllowCommands, prices ? prices->CurrencyCode() : "");
  // FClient does not exist yet, so these states are only stored; the first Announce sends them.
  SetStates({{"dry_run", OnOff(start.DryRun)}});
  if (FAllowCommands) PublishOverride();
  FReannounceTimer = std::make_unique<TThreadBasedTimer>("TMQTTPublisher.ReannounceTimer");
  FReannounceTimer->SetEventFireMethod(efm_TimerThread);
  FReannounceTimer->SetOnTimer([this](TThreadBasedTimer& timer) {
    // Makes the timer fire once for each ScheduleReannounce. Announce then runs on the timer's
    // thread, not on the main one.
    timer.SetEnabled(false);
    Announce();
  });
  FClient = std::make_unique<TMQTTClient>(
      ClientSettings(),
      TMQTTClientEvents{.OnConnected = [this] { OnConnected(); },
                        .OnMessage = [this](const TMQTTMessage& message) { OnMessage(message); }});
  LogMessage("MQTT: publishing under " + FDevice.TopicPrefix + " to " + FAddress +
                 (FAllowCommands ? "; commands allowed" : ""),
             log_Normal);
  // Last, because OnConnected may run on the loop thread at once and uses FClient, FDevice,
  // FEntities and FStates.
  FClient->Start();
}

void TMQTTPublisher::StopThreads() {
  // Nothing queued from the client's thread may reach a publisher going away.
  FLifetime.Invalidate();
  if (FReannounceTimer) FReannounceTimer->SetEnabled(false);
  // Once this returns, the loop thread has ended and no callback runs. The client object is kept,
  // so a late SetStates still finds it and its Publish merely returns false.
  if (FClient) FClient->Stop();
  FReannounceTimer.reset();
}

bool TMQTTPublisher::Connected() const { return FClient && FClient->Connected(); }

void TMQTTPublisher::OnConnected() {
  const TDiscoveryDevice& device = FDevice;
  // Made again on each connection, since the client's clean session leaves none at the broker.
  FClient->Subscribe(FDiscoveryPrefix + "/status", 1);
  // A will from an earlier connection that the broker let go late.
  FClient->Subscribe(AvailabilityTopic(device), 1);
  // Before the new list goes out, so the broker hands back the old one.
  FClient->Subscribe(StateTopic(device, EntityListKey), 1);
  if (FAllowCommands) {
    FClient->Subscribe(StateTopic(device, std::string(ModeKey) + "/set"), 1);
    FClient->Subscribe(StateTopic(device, std::string(DecideKey) + "/set"), 1);
  }
  Announce();
}

void TMQTTPublisher::Announce() {
  // Held for the whole burst: SetStates stores and sends under the same lock, so an older value
  // from this loop cannot go out after a newer one.
  std::lock_guard lock(FStateLock);
  FClient->Publish(AvailabilityTopic(FDevice), OnlinePayload, 1, true);
  // Stays empty with discovery off, and is published all the same, so that the stored list matches
  // what is announced.
  nlohmann::json announced = nlohmann::json::array();
  if (FDiscovery) {
    for (const TEntity& entity : FEntities) {
      const std::string topic = ConfigTopic(FDiscoveryPrefix, FDevice, entity);
      FClient->Publish(topic, DiscoveryConfig(FDevice, entity), 1, true);
      announced.push_back(topic);
    }
  }
  FClient->Publish(StateTopic(FDevice, EntityListKey), announced.dump(), 1, true);
  for (const auto& [key, payload] : FStates) {
    FClient->Publish(StateTopic(FDevice, key), payload, 1, true);
  }
}

void TMQTTPublisher::OnMessage(const TMQTTMessage& message) {
  const TDiscoveryDevice& device = FDevice;
  if (message.Topic == FDiscoveryPrefix + "/status") {
    // The hub came up and may have missed earlier announcements. This is the loop thread, so the
    // timer is left to the main thread; FLifetime drops the call if the publisher has stopped by
    // then.
    if (message.Payload == HubOnlinePayload) {
      QueueForMainThread([this] { ScheduleReannounce(); }, FLifetime);
    }
  } else if (message.Topic == AvailabilityTopic(device)) {
    // Only "offline" is answered, so the "online" sent here does not come back as a reason for
    // another. On an orderly stop the client's own "offline" may return too, but its handle is
    // already cleared and Publish sends nothing.
    if (message.Payload == OfflinePayload) {
      FClient->Publish(AvailabilityTopic(device), OnlinePayload, 1, true);
    }
  } else if (message.Topic == StateTopic(device, EntityListKey)) {
    // Only the stored list is the previous one; a live copy is this one's own.
    if (message.Retained) ClearDroppedConfigs(message.Payload);
  } else {
    // Decided on the main thread, where the manager lives.
    QueueForMainThread([this, message] { HandleCommand(message); }, FLifetime);
  }
}

void TMQTTPublisher::ClearDroppedConfigs(const std::string& previous) {
  // Parsing without exceptions gives a discarded value on bad or empty text, which is not an
  // array, so nothing is cleared.
  const nlohmann::json list = nlohmann::json::parse(previous, nullptr, false);
  if (!list.is_array()) return;
  std::vector<std::string> current;
  // With discovery off nothing is current, so every config of this installation in the old list is
  // removed. With it on, an old list of A and B and a current one of A clears only B.
  if (FDiscovery) {
    for (const TEntity& entity : FEntities) {
      current.push_back(ConfigTopic(FDiscoveryPrefix, FDevice, entity));
    }
  }
  for (const nlohmann::json& item : list) {
    if (!item.is_string()) continue;
    const std::string topic = item.get<std::string>();
    // Only configs of this installation's entities, whatever the list says.
    if (topic.find("/corvanta_" + FDevice.InstallationID + "_") == std::string::npos) continue;
    if (std::find(current.begin(), current.end(), topic) != current.end()) continue;
    // An empty retained config removes the entity from the hub.
    FClient->Publish(topic, "", 1, true);
  }
}

void TMQTTPublisher::ScheduleReannounce() {
  // StopThreads destroys the timer.
  if (!FReannounceTimer) return;
  static thread_local std::mt19937 random{std::random_device{}()};
  FReannounceTimer->SetEnabled(false);
  // The random delay keeps several publishers on one hub from all announcing in the same moment
  // after it restarts. Another "online" during the wait draws a new delay.
  FReannounceTimer->SetInterval(
      std::uniform_int_distribution<int>(1, LongestReannounceDelay)(random));
  FReannounceTimer->SetEnabled(true);
}

void TMQTTPublisher::SetStates(const TStates& states, bool everything) {
  std::lock_guard lock(FStateLock);
  for (const auto& [key, payload] : states) {
    // A new key is always sent. A known one is sent when its payload differs or `everything` is
    // set: "74.5" twice in a row goes out once, but again on a refresh.
    auto [entry, added] = FStates.try_emplace(key, payload);
    if (!added) {
      if (!everything && entry->second == payload) continue;
      entry->second = payload;
    }
    // The result can be ignored: while disconnected nothing is sent, but the value is in FStates
    // and the next Announce sends it.
    if (FClient) FClient->Publish(StateTopic(FDevice, key), payload, 0, true);
  }
}

void TMQTTPublisher::PublishReading(const TMainsBatteryController& controller) {
  const TGridPriceDataSource* prices =
      BatteryManager() ? BatteryManager()->GridPriceDataSource() : nullptr;
  // Ahead of the interval check below, so a problem shows with the reading that reveals it and
  // does not wait for the live values' turn.
  SetStates(ProblemStates(controller, prices, UTCNow()));
  const TMonotonicTime now = MonotonicNow();
  // With an interval of 10 s and a reading every 4 s, those at 0 and 12 s are published and those
  // at 4 and 8 s are skipped.
  if (FLivePublishedAt && now - *FLivePublishedAt < std::chrono::seconds(FLiveInterval)) return;
  // Now and then unchanged values are sent too; a steady value would otherwise go silent and the
  // hub would show it as unknown after LiveValueExpiry. The first reading always counts as a
  // refresh.
  const bool refresh = !FLiveRefreshedAt || now - *FLiveRefreshedAt >= LiveRefreshInterval;
  FLivePublishedAt = now;
  if (refresh) FLiveRefreshedAt = now;
  SetStates(LiveStates(controller), refresh);
}

void TMQTTPublisher::PublishDecision(const TBatteryManager& manager) {
  SetStates(DecisionStates(manager));
  if (const TMainsBatteryController* controller = manager.MainsBatteryController()) {
    SetStates(ProblemStates(*controller, manager.GridPriceDataSource(), UTCNow()));
  }
  // Picks up an override that changed by some other way than a command from the broker.
  if (FAllowCommands) PublishOverride();
}

void TMQTTPublisher::PublishEnergy(const TPublishedEnergy& energy) {
  SetStates(EnergyStates(energy));
}

void TMQTTPublisher::PublishOverride() {
  const TBatteryManager* manager = BatteryManager();
  // Without a manager there is no override to read, so the state is the automatic mode.
  SetStates({{ModeKey, EnumValueToString(manager ? manager->ModeOverride() : moAuto)}});
}

void TMQTTPublisher::RefuseCommand(const TMQTTMessage& message, const std::string& why) const {
  LogWarning("MQTT: the command " + LoggablePayload(message.Payload) + " on " + message.Topic +
             " is refused: " + why);
}

// Runs on the main thread for any message that OnMessage did not handle itself. The checks go from
// the general to the particular, and a refused command changes nothing, not even FLastCommandAt,
// so it does not use up the spacing for a good one.
void TMQTTPublisher::HandleCommand(const TMQTTMessage& message) {
  const std::string modeTopic = StateTopic(FDevice, std::string(ModeKey) + "/set");
  const std::string decideTopic = StateTopic(FDevice, std::string(DecideKey) + "/set");
  TBatteryManager* manager = BatteryManager();
  if (!FAllowCommands) return RefuseCommand(message, "commands are not allowed");
  if (message.Topic != modeTopic && message.Topic != decideTopic) {
    return RefuseCommand(message, "no such command");
  }
  // A retained command was sent some time ago, not now: a replay.
  if (message.Retained) return RefuseCommand(message, "it is retained (an old command)");
  if (!manager || !manager->Enabled()) return RefuseCommand(message, "nothing decides now");
  const TMonotonicTime now = MonotonicNow();
  // One spacing serves both topics: a button press also holds back a mode change that follows too
  // soon.
  if (FLastCommandAt && now - *FLastCommandAt < CommandSpacing) {
    return RefuseCommand(
        message, "at most one command every " + std::to_string(CommandSpacing.count()) + " s");
  }
  if (message.Topic == decideTopic) {
    if (message.Payload != PressPayload) return RefuseCommand(message, "not a button press");
    FLastCommandAt = now;
    LogMessage("MQTT: decide now", log_Normal);
    manager->ProcessInputData();
    return;
  }
  const std::vector<std::string>& options = ModeOverrideOptions();
  const auto option = std::find(options.begin(), options.end(), message.Payload);
  if (option == options.end()) return RefuseCommand(message, "not a mode override option");
  FLastCommandAt = now;
  // The position in the list is the enumerator's value, so ModeOverrideOptions must keep the order
  // of TModeOverride from 0: the third option becomes value 2. Reordering one without the other
  // would set the wrong mode.
  const auto mode = static_cast<TModeOverride>(option - options.begin());
  const std::string was = EnumValueToString(manager->ModeOverride());
  LogMessage("MQTT: mode override " + was + " -> " + *option +
                 (mode == moAuto ? "" : " for " + std::to_string(FOverrideMinutes) + " min"),
             log_Normal);
  manager->SetModeOverride(mode, "MQTT", std::chrono::minutes(FOverrideMinutes));
  // Echoes what is in force, also when the pass had nothing new to say.
  PublishOverride();
}

}  // namespace corvanta
