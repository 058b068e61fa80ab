/*
 * Keeps one broker connection alive and lets other threads publish and subscribe through it. Start
 * launches Supervise, which builds a libmosquitto handle in Connect, watches FConnected and
 * FDownSince, and replaces the handle when the connection stays down too long. The library's loop
 * thread runs the static callbacks, which get the client back from the user pointer, update those
 * two fields and pass events to the owner. FHandle, under FHandleLock, names the current handle;
 * it is cleared before Close, so late connect and disconnect callbacks of a retired handle are
 * ignored.
 */
#include "publisher/MQTTClient.h"

#include <mosquitto.h>

#include <utility>

#include "runtime/Logging.h"

namespace corvanta {

namespace {

using TSteady = std::chrono::steady_clock;

// Backing off 2, 8, 18 ... s, never more than a minute apart.
constexpr unsigned FirstReconnectDelay = 2;
// The wait is the first delay times the square of the attempt: 2 * 5 * 5 = 50 s at the fifth,
// while 2 * 6 * 6 = 72 at the sixth is held to 60.
constexpr unsigned LongestReconnectDelay = 60;
// How often the supervisor looks at a connection that is down.
constexpr std::chrono::seconds WatchdogStep{5};

void InitialiseLibrary() {
  // Not thread-safe in the library, and never undone while a client may run.
  static std::once_flag initialised;
  std::call_once(initialised, [] { mosquitto_lib_init(); });
}

}  // namespace

TMQTTClient::TMQTTClient(TMQTTClientSettings settings, TMQTTClientEvents events)
    : FSettings(std::move(settings)), FEvents(std::move(events)) {}

TMQTTClient::~TMQTTClient() { Stop(); }

// Call it once: assigning a thread over one that is still joinable ends the process, and FStopping
// is not cleared after a Stop.
void TMQTTClient::Start() {
  InitialiseLibrary();
  // Set before the thread exists, as the watchdog measures from it; left at 0, the connection
  // would seem down since the clock's epoch.
  FDownSince = TSteady::now().time_since_epoch().count();
  FSupervisor = std::thread([this] { Supervise(); });
}

void TMQTTClient::Stop() {
  {
    std::lock_guard lock(FSupervisorLock);
    // A second call, such as the destructor's after an explicit Stop, ends here.
    if (FStopping) return;
    FStopping = true;
  }
  FSupervisorWake.notify_all();
  // Joined before FHandle is taken: the supervisor may still be inside Connect and store a new
  // handle, which would otherwise be left running.
  if (FSupervisor.joinable()) FSupervisor.join();
  mosquitto* handle = nullptr;
  {
    // Only the swap is under the lock. Close joins the loop thread, whose callbacks take
    // FHandleLock, so holding it there could deadlock.
    std::lock_guard lock(FHandleLock);
    handle = std::exchange(FHandle, nullptr);
  }
  if (handle) Close(handle, true);
}

void TMQTTClient::Supervise() {
  for (;;) {
    mosquitto* handle = Connect();
    std::unique_lock lock(FSupervisorLock);
    for (;;) {
      // Returning leaves the handle in FHandle for Stop to close. The predicate is tested before
      // sleeping, so a Stop that came during Connect is seen at once.
      if (FSupervisorWake.wait_for(lock, WatchdogStep, [this] { return FStopping; })) return;
      const auto downFor = TSteady::now() - TSteady::time_point(TSteady::duration(FDownSince));
      // With a 120 s period and 5 s steps, a dead connection is replaced some 120 to 125 s after
      // FDownSince. A null handle from Connect is retried at the same pace, as FConnected stays
      // false.
      if (!FConnected && downFor >= FSettings.WatchdogPeriod) break;
    }
    lock.unlock();
    ReportFault("MQTT: no connection to " + FSettings.Host + ":" + std::to_string(FSettings.Port) +
                " for " + std::to_string(FSettings.WatchdogPeriod.count()) +
                " s; starting the connection afresh (and so every " +
                std::to_string(FSettings.WatchdogPeriod.count()) + " s until it connects)");
    {
      std::lock_guard handleLock(FHandleLock);
      if (FHandle == handle) FHandle = nullptr;
    }
    if (handle) Close(handle, false);
    // Gives the next handle a full period; otherwise the next check, 5 s on, could throw it away
    // as well.
    FDownSince = TSteady::now().time_since_epoch().count();
  }
}

mosquitto* TMQTTClient::Connect() {
  // A clean session: the broker keeps no subscriptions between connections, so OnConnected has to
  // make them again. The last argument comes back as `self` in the callbacks.
  mosquitto* handle = mosquitto_new(FSettings.ClientID.c_str(), true, this);
  if (!handle) {
    ReportFault("MQTT: cannot make a client");
    return nullptr;
  }
  mosquitto_connect_callback_set(handle, &TMQTTClient::ConnectCallback);
  mosquitto_disconnect_callback_set(handle, &TMQTTClient::DisconnectCallback);
  mosquitto_message_callback_set(handle, &TMQTTClient::MessageCallback);
  mosquitto_publish_callback_set(handle, &TMQTTClient::PublishCallback);
  // The announcement is a burst of QoS 1 messages; none may wait behind a
  // window of unacknowledged ones (nothing is sent while disconnected, so
  // this holds no more than one burst).
  mosquitto_max_inflight_messages_set(handle, 0);
  mosquitto_reconnect_delay_set(handle, FirstReconnectDelay, LongestReconnectDelay, true);
  int result = MOSQ_ERR_SUCCESS;
  // From here each step runs only if the one before succeeded, so the first failure falls through
  // to the single exit below, which destroys the handle before FHandle knows it.
  if (!FSettings.Username.empty()) {
    result = mosquitto_username_pw_set(
        handle, FSettings.Username.c_str(),
        FSettings.Password.empty() ? nullptr : FSettings.Password.c_str());
  }
  // Before connecting, so that the broker holds it from the first moment.
  if (result == MOSQ_ERR_SUCCESS) {
    result = mosquitto_will_set(handle, FSettings.AvailabilityTopic.c_str(),
                                static_cast<int>(std::string_view(OfflinePayload).size()),
                                OfflinePayload, 1, true);
  }
  if (result == MOSQ_ERR_SUCCESS && FSettings.TLS) {
    // The broker's certificate and host name are always checked.
    result = mosquitto_tls_set(
        handle, FSettings.CAFile.empty() ? nullptr : FSettings.CAFile.c_str(),
        FSettings.CAFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (result == MOSQ_ERR_SUCCESS) result = mosquitto_tls_opts_set(handle, 1, "tlsv1.2", nullptr);
  }
  if (result != MOSQ_ERR_SUCCESS) {
    ReportFault(std::string("MQTT: the connection cannot be set up: ") +
                mosquitto_strerror(result));
    mosquitto_destroy(handle);
    return nullptr;
  }
  {
    // Stored before the loop starts, because ConnectCallback ignores a handle that is not FHandle
    // and would drop the first connection.
    std::lock_guard lock(FHandleLock);
    FHandle = handle;
  }
  // A failure here (a broker that is down) is retried by the loop.
  result =
      mosquitto_connect_async(handle, FSettings.Host.c_str(), FSettings.Port, FSettings.KeepAlive);
  if (result != MOSQ_ERR_SUCCESS) {
    ReportFault("MQTT: cannot reach the broker " + FSettings.Host + ":" +
                std::to_string(FSettings.Port) + ": " + mosquitto_strerror(result) +
                "; trying again");
  }
  result = mosquitto_loop_start(handle);
  if (result != MOSQ_ERR_SUCCESS) {
    ReportFault(std::string("MQTT: cannot start the network thread: ") +
                mosquitto_strerror(result));
  }
  return handle;
}

void TMQTTClient::Close(mosquitto* handle, bool sayOffline) {
  if (sayOffline && FConnected) {
    // A clean disconnect cancels the will, so the hub is told here, and the
    // broker is given a moment to take it before the connection goes.
    std::unique_lock lock(FGoodbyeLock);
    // FGoodbyeLock is held from before the publish, so PublishCallback cannot compare ids until
    // FGoodbyeID is set; even a very quick acknowledgement is not missed.
    int id = 0;
    if (mosquitto_publish(handle, &id, FSettings.AvailabilityTopic.c_str(),
                          static_cast<int>(std::string_view(OfflinePayload).size()), OfflinePayload,
                          1, true) == MOSQ_ERR_SUCCESS) {
      FGoodbyeID = id;
      FGoodbyeTaken.wait_for(lock, GoodbyeTimeout, [this] { return FGoodbyeAcknowledged; });
    }
  }
  FConnected = false;
  // The order matters: a loop stop without force waits for the loop thread to end, which the
  // disconnect brings about, and only then may the handle be destroyed.
  mosquitto_disconnect(handle);
  mosquitto_loop_stop(handle, false);
  mosquitto_destroy(handle);
}

bool TMQTTClient::Publish(const std::string& topic, const std::string& payload, int qos,
                          bool retain) {
  // Held through the library call: Close begins only after FHandle was cleared under this lock, so
  // the handle cannot be destroyed meanwhile. True means that the library took the message, not
  // that the broker has it.
  std::lock_guard lock(FHandleLock);
  // Sending while disconnected would keep the message for later: never.
  if (!FHandle || !FConnected) return false;
  return mosquitto_publish(FHandle, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

bool TMQTTClient::Subscribe(const std::string& filter, int qos) {
  std::lock_guard lock(FHandleLock);
  if (!FHandle || !FConnected) return false;
  return mosquitto_subscribe(FHandle, nullptr, filter.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void TMQTTClient::ReportFault(const std::string& text) {
  std::lock_guard lock(FFaultLock);
  // Whole texts are compared, so a different error string is logged even while an older fault
  // persists.
  if (!FLoggedFaults.insert(text).second) return;
  LogWarning(text);
}

void TMQTTClient::ConnectCallback(mosquitto* handle, void* self, int result) {
  auto& client = *static_cast<TMQTTClient*>(self);
  {
    std::lock_guard lock(client.FHandleLock);
    if (handle != client.FHandle) return;
  }
  if (result != 0) {
    client.ReportFault("MQTT: the broker " + client.FSettings.Host + ":" +
                       std::to_string(client.FSettings.Port) +
                       " refused the connection: " + mosquitto_connack_string(result));
    return;
  }
  {
    std::lock_guard lock(client.FFaultLock);
    client.FLoggedFaults.clear();
  }
  // Set before OnConnected, whose Publish and Subscribe calls return false without it. FHandleLock
  // is already released, as those calls take it and it is not recursive.
  client.FConnected = true;
  client.FDownSince = TSteady::now().time_since_epoch().count();
  ++client.FConnectionCount;
  LogMessage(
      "MQTT: connected to " + client.FSettings.Host + ":" + std::to_string(client.FSettings.Port),
      log_Normal);
  if (client.FEvents.OnConnected) client.FEvents.OnConnected();
}

void TMQTTClient::DisconnectCallback(mosquitto* handle, void* self, int result) {
  auto& client = *static_cast<TMQTTClient*>(self);
  {
    std::lock_guard lock(client.FHandleLock);
    if (handle != client.FHandle) return;
  }
  // The exchange tells a lost connection from a failed attempt, and a result of 0 is a disconnect
  // the client asked for; neither of those two is reported as a loss.
  const bool wasConnected = client.FConnected.exchange(false);
  client.FDownSince = TSteady::now().time_since_epoch().count();
  if (wasConnected && result != 0) {
    client.ReportFault("MQTT: the connection to " + client.FSettings.Host + ":" +
                       std::to_string(client.FSettings.Port) + " was lost; reconnecting");
  }
}

void TMQTTClient::PublishCallback(mosquitto*, void* self, int messageID) {
  auto& client = *static_cast<TMQTTClient*>(self);
  std::lock_guard lock(client.FGoodbyeLock);
  // FGoodbyeID is -1 until Close sends the goodbye, so acknowledgements of ordinary messages
  // before it do not match.
  if (messageID != client.FGoodbyeID) return;
  client.FGoodbyeAcknowledged = true;
  client.FGoodbyeTaken.notify_all();
}

void TMQTTClient::MessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  auto& client = *static_cast<TMQTTClient*>(self);
  if (!client.FEvents.OnMessage || !message || !message->topic) return;
  // The library frees the message after the callback; an empty one has no payload.
  TMQTTMessage copy{message->topic,
                    message->payloadlen > 0
                        ? std::string(static_cast<const char*>(message->payload),
                                      static_cast<size_t>(message->payloadlen))
                        : std::string(),
                    message->retain};
  client.FEvents.OnMessage(copy);
}

}  // namespace corvanta
