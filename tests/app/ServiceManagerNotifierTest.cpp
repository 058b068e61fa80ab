/*
 * Runs the notifier against a real socket bound in a temporary folder, so the tests read the very
 * messages a service manager would get. NOTIFY_SOCKET leads the notifier there; each call sends
 * one message, and the messages are read back in the order of the calls. The watchdog interval
 * comes from environment variables instead, which its test sets case by case. A last test unsets
 * NOTIFY_SOCKET and expects the same calls to stay quiet.
 */
#include "app/ServiceManagerNotifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NotifySocket.h"
#include "TestSupport.h"

namespace corvanta {
namespace {

class ServiceManagerNotifierTest : public ::testing::Test {
 protected:
  // Members are built from top to bottom: the folder must exist before the socket is bound in it,
  // and NOTIFY_SOCKET is set before the notifier is constructed.
  test::TTempDirectory FFolder;
  test::TNotifySocket FManager{FFolder.File("notify")};
  test::TScopedEnvironmentVariable FNotifySocket{"NOTIFY_SOCKET", FFolder.File("notify")};
  TServiceManagerNotifier FNotifier;
};

TEST_F(ServiceManagerNotifierTest, EachCallReachesTheManagerAsItsAssignment) {
  ASSERT_TRUE(FManager.Bound());
  FNotifier.Ready();
  FNotifier.Status("Force Export 5.00 kW since 19:51");
  FNotifier.Reloading();
  FNotifier.Ready();
  FNotifier.Watchdog();
  FNotifier.Stopping();
  const std::vector<std::string> expected = {
      "READY=1",     "STATUS=Force Export 5.00 kW since 19:51",
      "RELOADING=1", "READY=1",
      "WATCHDOG=1",  "STOPPING=1"};
  for (const std::string& message : expected) EXPECT_EQ(FManager.Receive(), message);
}

TEST_F(ServiceManagerNotifierTest, AStatusTextCannotAddAnAssignmentOfItsOwn) {
  ASSERT_TRUE(FManager.Bound());
  FNotifier.Status("price\nREADY=1\r\nSTOPPING=1");
  // Each line-break character becomes one space, so "\r\n" leaves two and the message stays a
  // single assignment.
  EXPECT_EQ(FManager.Receive(), "STATUS=price READY=1  STOPPING=1");
}

TEST_F(ServiceManagerNotifierTest, TheWatchdogIsFedTwiceInTheTimeTheManagerWaits) {
  struct TCase {
    std::optional<std::string> Usec;
    bool ThisProcess;
    std::optional<std::chrono::milliseconds> Interval;
  };
  // Half of WATCHDOG_USEC in whole milliseconds: 20000000 µs gives 10000 ms, and 3000 µs gives 1.5
  // ms, cut to 1.
  const TCase cases[] = {
      {"20000000", true, std::chrono::milliseconds(10000)},
      {"3000", true, std::chrono::milliseconds(1)},
      {std::nullopt, true, std::nullopt},
      {"20000000", false, std::nullopt},  // another process's watchdog
      {"0", true, std::nullopt},
      {"soon", true, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Usec.value_or("unset"));
    test::TScopedEnvironmentVariable usec("WATCHDOG_USEC", c.Usec);
    test::TScopedEnvironmentVariable pid(
        "WATCHDOG_PID", std::to_string(c.ThisProcess ? ::getpid() : ::getpid() + 1));
    EXPECT_EQ(FNotifier.WatchdogInterval(), c.Interval);
  }
}

TEST(ServiceManagerNotifierWithoutManagerTest, NothingListeningIsNoFault) {
  test::TScopedEnvironmentVariable unset("NOTIFY_SOCKET", std::nullopt);
  const TServiceManagerNotifier notifier{};
  EXPECT_NO_THROW(notifier.Ready());
  EXPECT_NO_THROW(notifier.Status("anything"));
  EXPECT_NO_THROW(notifier.Stopping());
  EXPECT_EQ(notifier.WatchdogInterval(), std::nullopt);
}

}  // namespace
}  // namespace corvanta
