#include <gtest/gtest.h>

#include "LoopbackPorts.h"
#include "TestSupport.h"
#include "battery/NativeTCPConnection.h"

namespace corvanta {
namespace {

// An inverter that refuses connections is retried many times a second; the
// log keeps the first failure of the run and the recovery, not every attempt.
TEST(ConnectionLogTest, RepeatedConnectFailuresAreLoggedOncePerRun) {
  test::TLogCapture log;
  TNativeTCPConnection connection;
  connection.SetAddress("127.0.0.1");
  connection.SetPort(test::UnusedLoopbackPort());
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_FALSE(connection.Connect());
  EXPECT_EQ(log.LinesContaining("Attempting Connection to: 127.0.0.1:").size(), 1u);
  const auto failures = log.LinesContaining(" failed: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("refused"), std::string::npos) << failures[0];

  test::TIdleListener listener;
  connection.SetPort(listener.Port());
  EXPECT_TRUE(connection.Connect());
  EXPECT_EQ(log.LinesContaining("successful after 5 failed attempts!").size(), 1u);

  // The next failure starts a new run and is logged again.
  connection.Disconnect();
  connection.SetPort(test::UnusedLoopbackPort());
  EXPECT_FALSE(connection.Connect());
  EXPECT_EQ(log.LinesContaining(" failed: ").size(), 2u);
}

}  // namespace
}  // namespace corvanta
