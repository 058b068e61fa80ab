#include "publisher/MQTTClient.h"

#include <gtest/gtest.h>

#include "MqttTestPeers.h"
#include "TestSupport.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A broker that keeps refusing the login is said once: neither the
// library's retries nor the watchdog's fresh starts, each refused again,
// repeat the reason or the fresh start in the log.
TEST(MQTTClientTest, ARefusingBrokerIsLoggedOnceThroughTheWatchdogsFreshStarts) {
  test::TMqttTestBroker broker({.User = "corvanta", .Password = "right"});
  test::TLogCapture log(log_Debug);
  TMQTTClient client({.ClientID = "corvanta-client-test",
                      .Host = "127.0.0.1",
                      .Port = broker.Port(),
                      .Username = "corvanta",
                      .Password = "wrong",
                      .TLS = false,
                      .CAFile = "",
                      .AvailabilityTopic = "corvanta/test/availability",
                      .KeepAlive = 30,
                      // The supervisor looks every 5 s, so it starts afresh
                      // at each look.
                      .WatchdogPeriod = 1s},
                     {});
  client.Start();
  // The library tries at once, after 2 s and after 8 s more; the fresh
  // starts add one every 5 s: six refusals take two fresh starts or more.
  ASSERT_TRUE(
      test::Eventually([&] { return Occurrences(broker.Log(), "not authorised") >= 6; }, 120s))
      << broker.Log();
  client.Stop();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(log.LinesContaining("refused the connection").size(), 1u);
  EXPECT_EQ(log.LinesContaining("starting the connection afresh").size(), 1u);
}

}  // namespace
}  // namespace corvanta
