#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackPorts.h"
#include "TestSupport.h"
#include "battery/NativeTCPConnection.h"

namespace corvanta {
namespace {

// A listening socket on 127.0.0.1: connections to it succeed.
class TListener {
 public:
  TListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(FSocket, 8);
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~TListener() { ::close(FSocket); }
  int Port() const { return FPort; }

 private:
  int FSocket = -1;
  int FPort = 0;
};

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

  TListener listener;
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
