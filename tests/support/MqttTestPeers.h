// A real MQTT broker (mosquitto, tests/peers/mqtt_broker.py) on a free port
// of 127.0.0.1, and a real subscriber (paho-mqtt, mqtt_subscriber.py) that
// records what the broker hands it and publishes what a test asks:
//
//   TMqttTestBroker broker;                       // anonymous, plain TCP
//   TMqttTestSubscriber hub(broker, {"homeassistant/#", "corvanta/#"});
//   ... run the code under test against broker.Address() ...
//   auto online = hub.WaitFor([](const TMqttReceived& m) {
//     return m.Topic == "corvanta/1a2b3c4d/availability" && m.Payload == "online"; });
//   hub.Publish("homeassistant/status", "online");
//
// Both stop with their objects, and by themselves when the test process dies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace corvanta::test {

class TMqttTestBroker {
 public:
  struct TOptions {
    // A TLS listener with a certificate from a test CA (CAFile()).
    bool TLS = false;
    // A login the broker insists on; empty: anonymous.
    std::string User{};
    std::string Password{};
  };

  // Starts the broker and waits until it accepts connections;
  // std::runtime_error when it does not.
  explicit TMqttTestBroker(TOptions options);
  TMqttTestBroker() : TMqttTestBroker(TOptions{}) {}
  ~TMqttTestBroker();
  TMqttTestBroker(const TMqttTestBroker&) = delete;
  TMqttTestBroker& operator=(const TMqttTestBroker&) = delete;

  int Port() const { return FPort; }
  // "127.0.0.1:<port>".
  std::string Address() const;
  std::string CAFile() const { return FFolder.File("ca.pem"); }
  const TOptions& Options() const { return FOptions; }
  // The broker's own log.
  std::string Log() const;

  // Stops the broker, and starts it again on the same port (true once it
  // accepts connections).
  void Stop();
  bool Restart();

 private:
  TOptions FOptions;
  TTempDirectory FFolder;
  std::unique_ptr<TChildProcess> FProcess;
  int FPort = 0;
};

struct TMqttReceived {
  std::string Topic;
  std::string Payload;
  bool Retained = false;
  // Unix time (s) at which the subscriber had it.
  double ReceivedAt = 0;
};

class TMqttTestSubscriber {
 public:
  using TPredicate = std::function<bool(const TMqttReceived&)>;

  // Connects with the broker's login (and CA), subscribes to `filters` and
  // waits for the broker to confirm; std::runtime_error when it does not.
  TMqttTestSubscriber(const TMqttTestBroker& broker, const std::vector<std::string>& filters);
  ~TMqttTestSubscriber();
  TMqttTestSubscriber(const TMqttTestSubscriber&) = delete;
  TMqttTestSubscriber& operator=(const TMqttTestSubscriber&) = delete;

  // Every message received so far, oldest first.
  const std::vector<TMqttReceived>& Messages();
  // How many messages have come so far: a mark for WaitFor.
  size_t Count() { return Messages().size(); }
  // The first message from index `from` on that satisfies `wanted`, waiting
  // for it up to `timeout`.
  std::optional<TMqttReceived> WaitFor(const TPredicate& wanted, size_t from = 0,
                                       std::chrono::milliseconds timeout = Patience);
  // The last payload received on `topic`; nullopt when none came.
  std::optional<std::string> Latest(const std::string& topic);
  // Waits until the broker has confirmed the subscriptions `times` times in
  // all (again after each reconnection).
  bool WaitForSubscribed(int times, std::chrono::milliseconds timeout = Patience);
  // Hands the message to the subscriber program, which publishes it with QoS 1.
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);

 private:
  // Takes the lines printed so far, waiting up to `timeout` for the first.
  void Take(std::chrono::milliseconds timeout);

  TTempDirectory FFolder;
  std::unique_ptr<TChildProcess> FProcess;
  std::vector<TMqttReceived> FMessages;
  int FSubscribed = 0;
};

}  // namespace corvanta::test
