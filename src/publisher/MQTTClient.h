// One connection to an MQTT broker through libmosquitto, kept up on threads
// of its own so that no caller ever waits on the network:
// - a supervisor thread makes the connection (name look-up included) and
//   makes it again from scratch when it stays down for WatchdogPeriod, as
//   the library's own loop gives up for good on some faults (a failed name
//   look-up, a TLS error);
// - the library's loop thread reconnects, backing off from 2 s to a minute,
//   and runs the callbacks.
// The will (`availability` = offline, retained) is set before connecting.
// Publish never queues: while the broker is away it sends nothing and says
// so, and the owner publishes everything afresh in OnConnected.
//
//   TMQTTClient client(settings, {.OnConnected = [&] { ... client.Publish(...); },
//                                 .OnMessage = [&](TMQTTMessage m) { ... }});
//   client.Start();
//   client.Publish("corvanta/1a2b3c4d/soc", "74.5", 0, true);
//   client.Stop();   // offline, disconnect, the loop stopped, the handle gone
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace corvanta {

constexpr int MQTTDefaultPort = 1883;
constexpr int MQTTDefaultTLSPort = 8883;

struct TMQTTClientSettings {
  std::string ClientID;
  std::string Host;
  int Port = MQTTDefaultPort;
  std::string Username;
  // Never logged.
  std::string Password;
  bool TLS = false;
  // The CA that the broker's certificate must chain to; with TLS and no
  // file, the system's store.
  std::string CAFile;
  // Retained: OnlinePayload after connecting (the owner publishes it),
  // OfflinePayload as the will and on an orderly stop.
  std::string AvailabilityTopic;
  // Seconds between keep-alive pings.
  int KeepAlive = 30;
  // A connection down this long is made again from scratch.
  std::chrono::seconds WatchdogPeriod{120};
};

constexpr const char* OnlinePayload = "online";
constexpr const char* OfflinePayload = "offline";
// How long an orderly stop waits for the broker to take the "offline".
constexpr std::chrono::seconds GoodbyeTimeout{2};

struct TMQTTMessage {
  std::string Topic;
  std::string Payload;
  // Sent by the broker from its store: an old message, not a new one.
  bool Retained = false;
};

struct TMQTTClientEvents {
  // The broker accepted the connection. Loop thread: never block.
  std::function<void()> OnConnected;
  // A message on a subscribed topic, copied. Loop thread: never block.
  std::function<void(const TMQTTMessage&)> OnMessage;
};

class TMQTTClient {
 public:
  TMQTTClient(TMQTTClientSettings settings, TMQTTClientEvents events);
  // Stop, unless it ran.
  ~TMQTTClient();
  TMQTTClient(const TMQTTClient&) = delete;
  TMQTTClient& operator=(const TMQTTClient&) = delete;

  // Starts connecting; returns at once.
  void Start();
  // Publishes `offline` when connected, then disconnects and stops every
  // thread of the client. Waits only for the library's loop to end (a
  // connection attempt in progress may take its time-out).
  void Stop();

  // Hands the message to the loop thread; false (nothing kept) while not
  // connected. Any thread.
  bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain);
  // Any thread; subscriptions are made afresh in OnConnected.
  bool Subscribe(const std::string& filter, int qos);
  bool Connected() const { return FConnected; }
  // How many connections the broker accepted so far.
  int ConnectionCount() const { return FConnectionCount; }

 private:
  static void ConnectCallback(mosquitto* handle, void* self, int result);
  static void DisconnectCallback(mosquitto* handle, void* self, int result);
  static void MessageCallback(mosquitto* handle, void* self, const mosquitto_message* message);
  static void PublishCallback(mosquitto* handle, void* self, int messageID);
  void Supervise();
  // A new handle with every option set, connecting; null (logged) when the
  // library refuses an option.
  mosquitto* Connect();
  // Ends the handle's connection and loop and destroys it.
  void Close(mosquitto* handle, bool sayOffline);
  void ReportFault(const std::string& text);

  const TMQTTClientSettings FSettings;
  const TMQTTClientEvents FEvents;
  // Guards FHandle and the calls made on it from outside the loop thread.
  mutable std::mutex FHandleLock;
  mosquitto* FHandle = nullptr;
  std::atomic<bool> FConnected{false};
  std::atomic<int> FConnectionCount{0};
  // Since when the connection has been down (or being made); the watchdog's
  // measure, meaningless while connected.
  std::atomic<std::chrono::steady_clock::rep> FDownSince{0};
  // The faults logged since the last good connection: a broker that keeps
  // refusing is logged once, not at every retry nor at every fresh start.
  std::mutex FFaultLock;
  std::set<std::string> FLoggedFaults;
  // The goodbye's message id while Close waits for the broker to take it.
  std::mutex FGoodbyeLock;
  std::condition_variable FGoodbyeTaken;
  int FGoodbyeID = -1;
  bool FGoodbyeAcknowledged = false;
  std::mutex FSupervisorLock;
  std::condition_variable FSupervisorWake;
  bool FStopping = false;
  std::thread FSupervisor;
};

}  // namespace corvanta
