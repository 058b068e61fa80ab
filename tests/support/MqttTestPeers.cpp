/*
 * Runs an MQTT broker and a subscriber as Python child processes and drives both by lines on their
 * standard input and output. The broker answers "stop" and "start"; the subscriber prints JSON
 * lines, which Take sorts into a subscription count and a list of messages. That list grows only
 * while a call such as Messages, WaitFor or WaitForSubscribed runs Take. The broker must be up
 * before a subscriber is built, because the subscriber needs its port and waits for the
 * subscription.
 */
#include "MqttTestPeers.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "TestPaths.h"

namespace corvanta::test {

namespace {

// Certificates and a password file are made before the port is printed.
constexpr std::chrono::milliseconds ReadyTimeout{60'000};

std::string PeerScript(const char* name) { return std::string(PeersDir()) + "/" + name; }

}  // namespace

TMqttTestBroker::TMqttTestBroker(TOptions options) : FOptions(std::move(options)) {
  std::vector<std::string> arguments{"/usr/bin/python3", PeerScript("mqtt_broker.py"), "--dir",
                                     FFolder.Path()};
  if (FOptions.TLS) arguments.push_back("--tls");
  // Without a user the password is left out too. The subscriber follows the same rule, so both
  // sides agree on whether to log in.
  if (!FOptions.User.empty()) {
    arguments.insert(arguments.end(), {"--user", FOptions.User, "--password", FOptions.Password});
  }
  FProcess = std::make_unique<TChildProcess>(
      TChildProcess::TOptions{.Arguments = arguments, .OutputFile = FFolder.File("stdout.txt")});
  const std::string line = FProcess->NextOutputLine(ReadyTimeout).value_or("");
  try {
    FPort = std::stoi(line);
  } catch (const std::exception&) {
    throw std::runtime_error("The MQTT test broker did not start (ready line \"" + line + "\")");
  }
}

TMqttTestBroker::~TMqttTestBroker() = default;

std::string TMqttTestBroker::Address() const { return "127.0.0.1:" + std::to_string(FPort); }

std::string TMqttTestBroker::Log() const { return ReadWholeFile(FFolder.File("mosquitto.log")); }

void TMqttTestBroker::Stop() {
  FProcess->WriteInput("stop\n");
  // Restart looks only at the next line, so "stopped" has to be taken here first.
  FProcess->WaitForOutputLine([](const std::string& line) { return line == "stopped"; },
                              ReadyTimeout);
}

bool TMqttTestBroker::Restart() {
  FProcess->WriteInput("start\n");
  // A time-out gives an empty optional, which never equals a string, so it returns false just as a
  // changed port does.
  return FProcess->NextOutputLine(ReadyTimeout) == std::to_string(FPort);
}

TMqttTestSubscriber::TMqttTestSubscriber(const TMqttTestBroker& broker,
                                         const std::vector<std::string>& filters) {
  std::vector<std::string> arguments{"/usr/bin/python3", PeerScript("mqtt_subscriber.py"), "--port",
                                     std::to_string(broker.Port())};
  if (broker.Options().TLS) arguments.insert(arguments.end(), {"--ca", broker.CAFile()});
  if (!broker.Options().User.empty()) {
    arguments.insert(arguments.end(),
                     {"--user", broker.Options().User, "--password", broker.Options().Password});
  }
  arguments.insert(arguments.end(), filters.begin(), filters.end());
  FProcess = std::make_unique<TChildProcess>(
      TChildProcess::TOptions{.Arguments = arguments, .OutputFile = FFolder.File("stdout.txt")});
  // Waiting here means that a message published after construction is not missed for want of a
  // subscription.
  if (!WaitForSubscribed(1, ReadyTimeout)) {
    throw std::runtime_error("The MQTT test subscriber did not subscribe");
  }
}

TMqttTestSubscriber::~TMqttTestSubscriber() = default;

void TMqttTestSubscriber::Take(std::chrono::milliseconds timeout) {
  // Only the first line is waited for; the later calls use a zero time-out and just collect what
  // is already there.
  for (auto line = FProcess->NextOutputLine(timeout); line;
       line = FProcess->NextOutputLine(std::chrono::milliseconds(0))) {
    // With exceptions off, a line that is not JSON gives a discarded value, for which contains()
    // is false, so the line is skipped.
    const nlohmann::json item = nlohmann::json::parse(*line, nullptr, false);
    if (item.contains("subscribed")) {
      FSubscribed = item["subscribed"].get<int>();
    } else if (item.contains("topic")) {
      FMessages.push_back({item["topic"].get<std::string>(), item["payload"].get<std::string>(),
                           item["retain"].get<bool>(), item["at"].get<double>()});
    }
  }
}

// The reference is to the live list: a later call that takes more messages can move its elements,
// so do not hold iterators across calls.
const std::vector<TMqttReceived>& TMqttTestSubscriber::Messages() {
  Take(std::chrono::milliseconds(0));
  return FMessages;
}

std::optional<TMqttReceived> TMqttTestSubscriber::WaitFor(const TPredicate& wanted, size_t from,
                                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // An index, unlike an iterator, survives growth of the list in Take, and each message is tested
  // once. Passing the earlier size of the list as `from` skips older messages.
  size_t next = from;
  for (;;) {
    for (; next < FMessages.size(); ++next) {
      if (wanted(FMessages[next])) return FMessages[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Waits in slices of at most 200 ms, or less near the deadline: with 50 ms left it waits 50.
    // What arrives in the last slice is still tested before the deadline is checked again.
    Take(std::min(left, std::chrono::milliseconds(200)));
  }
}

std::optional<std::string> TMqttTestSubscriber::Latest(const std::string& topic) {
  const std::vector<TMqttReceived>& messages = Messages();
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->Topic == topic) return it->Payload;
  }
  return std::nullopt;
}

bool TMqttTestSubscriber::WaitForSubscribed(int times, std::chrono::milliseconds timeout) {
  return Eventually(
      [&] {
        // The wait inside Take paces the polling, and messages that arrive meanwhile are kept in
        // FMessages.
        Take(std::chrono::milliseconds(100));
        return FSubscribed >= times;
      },
      timeout);
}

void TMqttTestSubscriber::Publish(const std::string& topic, const std::string& payload,
                                  bool retain) {
  // dump() escapes line breaks in the payload, so a command stays on one line. It throws if the
  // text is not valid UTF-8. Nothing is awaited, so the message may not have reached the broker on
  // return.
  FProcess->WriteInput(
      nlohmann::json{{"topic", topic}, {"payload", payload}, {"retain", retain}}.dump() + "\n");
}

}  // namespace corvanta::test
