#include "publisher/MQTTPublisher.h"

#include <gtest/gtest.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "HttpsTestServer.h"
#include "LoopbackPorts.h"
#include "MqttTestPeers.h"
#include "TestSupport.h"
#include "ValuesController.h"
#include "app/CorvantaConfig.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using test::TMqttReceived;
using test::TMqttTestBroker;
using test::TMqttTestSubscriber;

// Generous: brokers, subscribers and reconnections on a shared machine.
constexpr auto Patience = std::chrono::milliseconds(60s);
const std::string ID = "1a2b3c4d";
const std::string Prefix = "corvanta/" + ID;

// A manager whose passes the test counts; the mode override is the base
// class's own.
class TCountingManager : public TBatteryManager {
 public:
  int Passes = 0;

 protected:
  float GetAvailableEnergy() const override { return 0; }
  void InternalProcessInputData() override {
    ++Passes;
    FLastDecision.emplace().Command = TBatteryCommand::Create(bmSelfConsumption, 5);
  }
};

auto OnTopic(const std::string& topic) {
  return [topic](const TMqttReceived& m) { return m.Topic == topic; };
}
auto Message(const std::string& topic, const std::string& payload) {
  return
      [topic, payload](const TMqttReceived& m) { return m.Topic == topic && m.Payload == payload; };
}
bool IsConfig(const TMqttReceived& m) {
  return m.Topic.starts_with("homeassistant/") && m.Topic.ends_with("/config");
}

class MQTTPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterComponentClasses();
    MockTimeSource().SetTimeMovesForward(false);
    MockTimeSource().SetDateTime(EncodeDateTime(2026, 12, 18, 9, 0, 0));
    FController.Set(74.5f, 10, 5, 3.25f, 2.5f, -1.75f, 0.5f, 1.125f);
    FController.SetLastReadingTime(UTCNow());
    FManager.SetOnUpdate([this](TBaseClass&) {
      if (FPublisher) FPublisher->PublishDecision(FManager);
    });
  }
  void TearDown() override {
    if (FPublisher) FPublisher->StopThreads();
    FManager.SetEnabled(false);
    FManager.StopThreads();
    SetTimeSource(nullptr);
  }

  std::unique_ptr<TMQTTPublisher> MakePublisher(const TMqttTestBroker& broker, bool allowCommands) {
    auto publisher = std::make_unique<TMQTTPublisher>();
    publisher->ResetToDefaults();
    publisher->SetInstallationID(ID);
    publisher->SetAddress(broker.Address());
    publisher->SetAllowCommands(allowCommands);
    publisher->SetBatteryManager(&FManager);
    return publisher;
  }
  void StartPublisher(const TMqttTestBroker& broker, bool allowCommands = false) {
    if (FPublisher) FPublisher->StopThreads();
    FPublisher = MakePublisher(broker, allowCommands);
    FPublisher->PublishReading(FController);
    FPublisher->Start({.Version = "9.8.7", .DryRun = false});
  }

  // The first message from `from` on that `wanted` accepts, running the
  // main thread's queue meanwhile (commands and re-announcing go through it).
  std::optional<TMqttReceived> Await(TMqttTestSubscriber& hub,
                                     const TMqttTestSubscriber::TPredicate& wanted, size_t from = 0,
                                     std::chrono::milliseconds timeout = Patience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      ProcessMainThreadQueue();
      if (auto found = hub.WaitFor(wanted, from, 100ms)) return found;
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }
  bool AwaitLog(const test::TLogCapture& log, const std::string& text) {
    return test::Eventually(
        [&] {
          ProcessMainThreadQueue();
          return !log.LinesContaining(text).empty();
        },
        Patience);
  }

  test::TValuesController FController;
  TCountingManager FManager;
  std::unique_ptr<TMQTTPublisher> FPublisher;
};

// On connecting: online, every config, every state, all retained, so a hub
// that subscribes later has them; numbers with a full stop although the
// program runs under a locale with a decimal comma.
TEST_F(MQTTPublisherTest, EverythingIsAnnouncedRetainedOnConnecting) {
  const test::TScopedLocale german("de_DE.UTF-8");
  TMqttTestBroker broker;
  TMqttTestSubscriber hub(broker, {"homeassistant/#", Prefix + "/#"});
  StartPublisher(broker);
  ASSERT_TRUE(Await(hub, Message(Prefix + "/availability", "online")));
  const size_t entities = PublishedEntities(false, "").size();
  ASSERT_TRUE(test::Eventually(
      [&] {
        std::set<std::string> configs;
        for (const TMqttReceived& m : hub.Messages()) {
          if (IsConfig(m)) configs.insert(m.Topic);
        }
        return configs.size() == entities;
      },
      Patience));
  ASSERT_TRUE(Await(hub, OnTopic(Prefix + "/soc")));

  // A hub that subscribes now gets all of it from the broker's store.
  TMqttTestSubscriber late(broker, {"homeassistant/#", Prefix + "/#"});
  ASSERT_TRUE(late.WaitFor(OnTopic(Prefix + "/load_power"), 0, Patience));
  std::set<std::string> uniqueIDs;
  for (const TMqttReceived& m : late.Messages()) {
    EXPECT_TRUE(m.Retained) << m.Topic;
    if (!IsConfig(m)) continue;
    const nlohmann::json config = nlohmann::json::parse(m.Payload, nullptr, false);
    ASSERT_TRUE(config.is_object()) << m.Topic << ": " << m.Payload;
    EXPECT_TRUE(uniqueIDs.insert(config.value("unique_id", "")).second) << m.Topic;
    EXPECT_EQ(config.at("device").at("sw_version"), "9.8.7");
  }
  EXPECT_EQ(uniqueIDs.size(), entities);
  for (const char* key : {"soc", "capacity", "solar_power", "inverter_power", "grid_power",
                          "battery_power", "load_power"}) {
    const std::string payload = late.Latest(Prefix + "/" + key).value_or("missing");
    double value = 0;
    const auto [end, error] =
        std::from_chars(payload.data(), payload.data() + payload.size(), value);
    EXPECT_TRUE(error == std::errc() && end == payload.data() + payload.size())
        << key << "=" << payload;
  }
  EXPECT_EQ(late.Latest(Prefix + "/soc"), "74.5");
  EXPECT_EQ(late.Latest(Prefix + "/grid_power"), "-1.75");
  EXPECT_EQ(late.Latest(Prefix + "/availability"), "online");
}

// Offline when it stops in order; the broker's will when the process dies
// is the service test's (a process that can be killed).
TEST_F(MQTTPublisherTest, AnOrderlyStopSaysOffline) {
  TMqttTestBroker broker;
  TMqttTestSubscriber hub(broker, {Prefix + "/availability"});
  StartPublisher(broker);
  ASSERT_TRUE(Await(hub, Message(Prefix + "/availability", "online")));
  const size_t mark = hub.Count();
  FPublisher->StopThreads();
  EXPECT_TRUE(hub.WaitFor(Message(Prefix + "/availability", "offline"), mark, Patience))
      << broker.Log();
  TMqttTestSubscriber late(broker, {Prefix + "/availability"});
  const auto stored = late.WaitFor(OnTopic(Prefix + "/availability"), 0, Patience);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Payload, "offline");
  EXPECT_TRUE(stored->Retained);
}

// A broker that restarts has forgotten everything (no persistence): the
// publisher reconnects by itself and sends it all again, with the values
// as they are now.
TEST_F(MQTTPublisherTest, ABrokerThatRestartsGetsEverythingAgain) {
  TMqttTestBroker broker;
  StartPublisher(broker);
  ASSERT_TRUE(test::Eventually([&] { return FPublisher->Connected(); }, Patience));
  broker.Stop();
  ASSERT_TRUE(test::Eventually([&] { return !FPublisher->Connected(); }, Patience));
  // While the broker is away the values change; nothing is kept for it.
  MockTimeSource().IncrementMockDateTime(1);
  FController.Set(61.5f, 10, 5, 3.25f, 2.5f, -1.75f, 0.5f, 1.125f);
  FController.SetLastReadingTime(UTCNow());
  FPublisher->PublishReading(FController);
  ASSERT_TRUE(broker.Restart());

  TMqttTestSubscriber hub(broker, {"homeassistant/#", Prefix + "/#"});
  ASSERT_TRUE(Await(hub, Message(Prefix + "/soc", "61.5"), 0, 120s)) << broker.Log();
  EXPECT_TRUE(Await(hub, Message(Prefix + "/availability", "online")));
  EXPECT_TRUE(Await(hub, OnTopic("homeassistant/sensor/corvanta_" + ID + "_soc/config")));
}

// The hub says it started: configs and states again, within 5 s.
TEST_F(MQTTPublisherTest, TheHubsStartBringsTheConfigsAgain) {
  TMqttTestBroker broker;
  TMqttTestSubscriber hub(broker, {"homeassistant/#", Prefix + "/#"});
  StartPublisher(broker);
  const std::string socConfig = "homeassistant/sensor/corvanta_" + ID + "_soc/config";
  ASSERT_TRUE(Await(hub, OnTopic(socConfig)));
  ASSERT_TRUE(Await(hub, OnTopic(Prefix + "/soc")));
  const size_t mark = hub.Count();
  hub.Publish("homeassistant/status", "online");
  EXPECT_TRUE(Await(hub, OnTopic(socConfig), mark, 5s + Patience));
  EXPECT_TRUE(Await(hub, Message(Prefix + "/soc", "74.5"), mark));
}

// Entities that the next publisher no longer has are removed from the hub
// with an empty retained config; the others stay.
TEST_F(MQTTPublisherTest, EntitiesDroppedByAReloadAreCleared) {
  TMqttTestBroker broker;
  TMqttTestSubscriber hub(broker, {"homeassistant/#"});
  const std::string select = "homeassistant/select/corvanta_" + ID + "_mode/config";
  const std::string button = "homeassistant/button/corvanta_" + ID + "_decide/config";
  StartPublisher(broker, true);
  ASSERT_TRUE(Await(hub, OnTopic(button)));
  const size_t mark = hub.Count();
  StartPublisher(broker, false);
  for (const std::string& topic : {select, button}) {
    EXPECT_TRUE(Await(hub, Message(topic, ""), mark)) << topic;
  }
  for (const TMqttReceived& m : hub.Messages()) {
    if (m.Payload.empty()) {
      EXPECT_TRUE(m.Topic == select || m.Topic == button) << m.Topic;
    }
  }
  TMqttTestSubscriber late(broker, {"homeassistant/#"});
  ASSERT_TRUE(
      late.WaitFor(OnTopic("homeassistant/sensor/corvanta_" + ID + "_soc/config"), 0, Patience));
  EXPECT_FALSE(late.Latest(select)) << "nothing retained for it any more";
}

// Without AllowCommands nothing is subscribed: a command changes nothing
// and is not even seen.
TEST_F(MQTTPublisherTest, CommandsAreIgnoredWhileNotAllowed) {
  test::TLogCapture log(log_Debug);
  TMqttTestBroker broker;
  TMqttTestSubscriber hub(broker, {"homeassistant/#", Prefix + "/#"});
  FManager.SetEnabled(true);
  StartPublisher(broker, false);
  ASSERT_TRUE(Await(hub, Message(Prefix + "/availability", "online")));
  const int passes = FManager.Passes;
  hub.Publish(Prefix + "/mode/set", "Self Consumption");
  hub.Publish(Prefix + "/decide/set", "PRESS");
  // On one connection the broker keeps the order: once the hub's start is
  // answered, the commands before it would have arrived.
  const size_t mark = hub.Count();
  hub.Publish("homeassistant/status", "online");
  ASSERT_TRUE(Await(hub, IsConfig, mark, 5s + Patience));
  ProcessMainThreadQueue();
  EXPECT_EQ(FManager.ModeOverride(), moAuto);
  EXPECT_EQ(FManager.Passes, passes);
  EXPECT_TRUE(log.LinesContaining("MQTT: mode override").empty());
  EXPECT_FALSE(hub.Latest(Prefix + "/mode")) << "no override to show";
}

// With AllowCommands: a replayed (retained), unknown or malformed command
// is refused and logged, one command in 5 s at most, an accepted override
// echoes what is in force and runs out after OverrideMinutes.
TEST_F(MQTTPublisherTest, CommandsAreCheckedSpacedAndTheOverrideRunsOut) {
  test::TLogCapture log(log_Debug);
  TMqttTestBroker broker;
  TMqttTestSubscriber hub(broker, {Prefix + "/#"});
  const std::string modeSet = Prefix + "/mode/set";
  const std::string decideSet = Prefix + "/decide/set";
  // Left on the broker before the program started: a replay when it comes.
  hub.Publish(modeSet, "Self Consumption", true);
  ASSERT_TRUE(Await(hub, Message(modeSet, "Self Consumption")));
  FManager.SetEnabled(true);
  StartPublisher(broker, true);
  ASSERT_TRUE(AwaitLog(log, "is refused: it is retained"));
  EXPECT_EQ(FManager.ModeOverride(), moAuto);
  hub.Publish(modeSet, "", true);  // cleared, as a careful hub would

  const struct {
    std::string Topic;
    std::string Payload;
    std::string Why;
  } refused[] = {
      {modeSet, "Force Export", "not a mode override option"},
      {modeSet, "self consumption", "not a mode override option"},
      {modeSet, "Self Consumption\n", "not a mode override option"},
      {modeSet, "{\"mode\":\"Auto\"}", "not a mode override option"},
      {decideSet, "now", "not a button press"},
  };
  for (const auto& c : refused) {
    log.Clear();
    hub.Publish(c.Topic, c.Payload);
    EXPECT_TRUE(AwaitLog(log, "is refused: " + c.Why)) << c.Payload;
    EXPECT_EQ(FManager.ModeOverride(), moAuto) << c.Payload;
  }

  const int passes = FManager.Passes;
  hub.Publish(modeSet, "Self Consumption With Curtailment");
  ASSERT_TRUE(Await(hub, Message(Prefix + "/mode", "Self Consumption With Curtailment")));
  EXPECT_EQ(FManager.ModeOverride(), moSelfConsumptionWithCurtailment);
  EXPECT_EQ(FManager.Passes, passes + 1) << "it takes effect at once";
  EXPECT_EQ(log.LinesContaining(
                   "MQTT: mode override Auto -> Self Consumption With Curtailment for 60 min")
                .size(),
            1u);

  // Within 5 s of it, on the monotonic clock, nothing more is taken.
  MockTimeSource().SetDateTime(MockTimeSource().MockDateTime() + 4 * OneSecond);
  log.Clear();
  hub.Publish(decideSet, "PRESS");
  EXPECT_TRUE(AwaitLog(log, "is refused: at most one command every 5 s"));
  EXPECT_EQ(FManager.Passes, passes + 1);
  MockTimeSource().SetDateTime(MockTimeSource().MockDateTime() + 2 * OneSecond);
  hub.Publish(decideSet, "PRESS");
  EXPECT_TRUE(test::Eventually(
      [&] {
        ProcessMainThreadQueue();
        return FManager.Passes == passes + 2;
      },
      Patience))
      << ::testing::PrintToString(log.Lines());

  // An hour after it was taken, the override is over and the hub hears so.
  MockTimeSource().SetDateTime(MockTimeSource().MockDateTime() + OneHour);
  const size_t mark = hub.Count();
  FManager.CheckCommandDeadline();
  EXPECT_EQ(FManager.ModeOverride(), moAuto);
  EXPECT_TRUE(Await(hub, Message(Prefix + "/mode", "Auto"), mark));
}

// TLS with a login: the broker's certificate is checked against the CA
// given, the login is sent, and a refused login is logged once however
// often the publisher tries again.
TEST_F(MQTTPublisherTest, TLSWithALoginAndARefusedLoginLoggedOnce) {
  TMqttTestBroker broker({.TLS = true, .User = "corvanta", .Password = "s3cret pass"});
  TMqttTestSubscriber hub(broker, {Prefix + "/availability"});
  test::TLogCapture log(log_Debug);
  FPublisher = MakePublisher(broker, false);
  FPublisher->SetTLS(true);
  FPublisher->SetCAFile(broker.CAFile());
  FPublisher->SetUsername("corvanta");
  FPublisher->SetPassword("s3cret pass");
  EXPECT_TRUE(FPublisher->ValidationProblems().empty());
  FPublisher->Start({});
  EXPECT_TRUE(Await(hub, Message(Prefix + "/availability", "online")));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
  FPublisher->StopThreads();

  log.Clear();
  FPublisher = MakePublisher(broker, false);
  FPublisher->SetTLS(true);
  FPublisher->SetCAFile(broker.CAFile());
  FPublisher->SetUsername("corvanta");
  FPublisher->SetPassword("wrong");
  FPublisher->Start({});
  // Tried again after 2 s and 8 s more: three refusals, one line.
  ASSERT_TRUE(test::Eventually(
      [&] {
        const std::string brokerLog = broker.Log();
        size_t refusals = 0;
        for (size_t at = brokerLog.find("not authorised"); at != std::string::npos;
             at = brokerLog.find("not authorised", at + 1)) {
          ++refusals;
        }
        return refusals >= 3;
      },
      Patience))
      << broker.Log();
  EXPECT_EQ(log.LinesContaining("refused the connection").size(), 1u);
  EXPECT_FALSE(FPublisher->Connected());
}

// A broker whose certificate does not chain to the CA given is never
// talked to.
TEST_F(MQTTPublisherTest, ABrokerCertificateFromAnotherCAIsRefused) {
  TMqttTestBroker broker({.TLS = true});
  test::THttpsTestServer otherCA;
  TMqttTestSubscriber hub(broker, {Prefix + "/availability"});
  FPublisher = MakePublisher(broker, false);
  FPublisher->SetTLS(true);
  FPublisher->SetCAFile(otherCA.CAFile());
  FPublisher->Start({});
  EXPECT_FALSE(hub.WaitFor(OnTopic(Prefix + "/availability"), 0, 5s));
  EXPECT_FALSE(FPublisher->Connected());
}

// Stopping never waits on a broker that does not answer, nor on one that
// is not there.
TEST_F(MQTTPublisherTest, StartingPublishingAndStoppingNeverWaitOnTheBroker) {
  test::TIdleListener silent;
  const std::string addresses[] = {"127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()),
                                   "127.0.0.1:" + std::to_string(silent.Port())};
  for (const std::string& address : addresses) {
    auto publisher = std::make_unique<TMQTTPublisher>();
    publisher->ResetToDefaults();
    publisher->SetAddress(address);
    const auto started = std::chrono::steady_clock::now();
    publisher->Start({});
    for (int i = 0; i < 1000; ++i) publisher->PublishReading(FController);
    publisher->PublishDecision(FManager);
    publisher->StopThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << address;
    EXPECT_FALSE(publisher->Connected());
  }
}

}  // namespace
}  // namespace corvanta
