// The status watcher against the real status socket in a scratch folder:
// what it hands the main thread while the program runs, stops and comes
// back, how often it tries, and what it says when it may not connect.
#include "app/StatusWatcher.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "app/StatusDocument.h"
#include "app/StatusSocket.h"
#include "runtime/MainThreadQueue.h"

namespace corvanta {

void PrintTo(const TWatchStatus& status, std::ostream* out) {
  *out << "{" << static_cast<int>(status.State) << ", \"" << status.Detail << "\"}";
}

namespace {

using namespace std::chrono_literals;

class StatusWatcherTest : public ::testing::Test {
 protected:
  std::string SocketPath() const { return FFolder.File(StatusSocketFileName); }

  // The program in control: its document, published on its socket as the
  // session publishes it.
  void StartProgram() {
    FSocket = std::make_unique<TStatusSocket>(SocketPath(), FDocument.Line());
    FDocument.SetOnChange([this] { FSocket->Publish(FDocument.Line()); });
  }
  void StopProgram() {
    FDocument.SetOnChange(nullptr);
    FSocket.reset();
  }

  void Watch(std::chrono::milliseconds retryInterval = 100ms) {
    FWatcher = std::make_unique<TStatusWatcher>(
        SocketPath(), [this](const TStatusAnswer& answer) { FAnswers.push_back(answer); },
        [this](const TWatchStatus& status) { FStatuses.push_back(status); }, retryInterval);
  }

  // Runs the main thread's queue, as the window's loop does, until
  // `condition` holds; false when it does not within the patience.
  static bool RunUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + test::Patience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ProcessMainThreadQueueFor(20);
    }
    return true;
  }

  std::vector<TWatchState> States() const {
    std::vector<TWatchState> states;
    for (const TWatchStatus& status : FStatuses) states.push_back(status.State);
    return states;
  }

  test::TTempDirectory FFolder;
  TStatusDocument FDocument{false};
  std::unique_ptr<TStatusSocket> FSocket;
  std::vector<TStatusAnswer> FAnswers;
  std::vector<TWatchStatus> FStatuses;
  // Last, so it stops before what its handlers fill goes.
  std::unique_ptr<TStatusWatcher> FWatcher;
};

TEST_F(StatusWatcherTest, TheStatusThenEveryChangeReachTheMainThreadInOrder) {
  FDocument.ShowNotice("before");
  StartProgram();
  Watch();
  ASSERT_TRUE(RunUntil([&] { return !FAnswers.empty(); }));
  EXPECT_EQ(States(), std::vector{TWatchState::Connected});
  EXPECT_EQ(FAnswers[0].Notice, "before");

  for (const char* notice : {"one", "two", "three"}) FDocument.ShowNotice(notice);
  ASSERT_TRUE(RunUntil([&] { return FAnswers.size() >= 4; }));
  std::vector<std::string> notices;
  for (const TStatusAnswer& answer : FAnswers) notices.push_back(answer.Notice);
  EXPECT_EQ(notices, (std::vector<std::string>{"before", "one", "two", "three"}));
  EXPECT_EQ(States(), std::vector{TWatchState::Connected}) << "told once, not per answer";
}

// The program stops and starts again: the watcher says so each time, and
// follows the new program from its first answer.
TEST_F(StatusWatcherTest, AProgramThatStopsIsToldAndFollowedAgainWhenItComesBack) {
  StartProgram();
  Watch();
  ASSERT_TRUE(RunUntil([&] { return !FAnswers.empty(); }));
  StopProgram();
  ASSERT_TRUE(RunUntil([&] { return FStatuses.size() >= 2; }));
  EXPECT_EQ(States(), (std::vector{TWatchState::Connected, TWatchState::NotRunning}));
  // A few more attempts while it is away tell nothing new.
  std::this_thread::sleep_for(500ms);
  ProcessMainThreadQueue();
  EXPECT_EQ(FStatuses.size(), 2u);

  FDocument.ShowNotice("back again");
  StartProgram();
  ASSERT_TRUE(RunUntil([&] { return FAnswers.size() >= 2; }));
  EXPECT_EQ(FAnswers.back().Notice, "back again");
  EXPECT_EQ(States(),
            (std::vector{TWatchState::Connected, TWatchState::NotRunning, TWatchState::Connected}));
}

TEST_F(StatusWatcherTest, NothingListeningIsToldAsNotRunningAndAStatusComesOnceItStarts) {
  test::LeaveStaleSocket(SocketPath());
  Watch();
  ASSERT_TRUE(RunUntil([&] { return !FStatuses.empty(); }));
  EXPECT_EQ(FStatuses[0], (TWatchStatus{TWatchState::NotRunning, ""}));
  EXPECT_TRUE(FAnswers.empty());
  StartProgram();
  ASSERT_TRUE(RunUntil([&] { return !FAnswers.empty(); }));
  EXPECT_EQ(States(), (std::vector{TWatchState::NotRunning, TWatchState::Connected}));
}

// A listener that takes each connection and closes it at once, counting
// them: a watcher that tried again without pause would show thousands.
class TClosingListener {
 public:
  explicit TClosingListener(const std::string& path) {
    FHandle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(FHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(FHandle, 8), 0);
    FThread = std::thread([this] {
      for (;;) {
        const int client = ::accept(FHandle, nullptr, nullptr);
        if (client < 0) return;
        ++FAccepted;
        ::close(client);
      }
    });
  }
  ~TClosingListener() {
    ::shutdown(FHandle, SHUT_RDWR);
    FThread.join();
    ::close(FHandle);
  }
  int Accepted() const { return FAccepted; }

 private:
  int FHandle = -1;
  std::atomic<int> FAccepted{0};
  std::thread FThread;
};

TEST_F(StatusWatcherTest, ItTriesAgainAtItsCalmPaceAndStopsAtOnce) {
  TClosingListener listener(SocketPath());
  const auto started = std::chrono::steady_clock::now();
  Watch(200ms);
  ASSERT_TRUE(test::Eventually([&] { return listener.Accepted() >= 3; }));
  std::this_thread::sleep_for(600ms);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // One attempt at the start and one per interval since, at most.
  EXPECT_LE(listener.Accepted(), elapsed / 200ms + 1);

  // Destroyed while it waits to try again: it does not wait the interval out.
  FWatcher.reset();
  Watch(1h);
  ASSERT_TRUE(test::Eventually([&] { return listener.Accepted() >= 4; }));
  const auto stopping = std::chrono::steady_clock::now();
  FWatcher.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, test::Patience);
}

TEST_F(StatusWatcherTest, DestroyedWhileItReadsItStopsAtOnce) {
  StartProgram();
  Watch(1h);
  ASSERT_TRUE(RunUntil([&] { return !FAnswers.empty(); }));
  // Its thread now waits for the next line, which never comes.
  const auto stopping = std::chrono::steady_clock::now();
  FWatcher.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, test::Patience);
  // Nothing reaches the handlers once it is gone.
  FDocument.ShowNotice("after");
  ProcessMainThreadQueueFor(200);
  EXPECT_EQ(FAnswers.size(), 1u);
}

// A ninth client is told "too many clients" and closed: that is said as it
// is, and the watcher tries again.
TEST_F(StatusWatcherTest, AnAnswerThatIsNoStatusIsToldWithWhy) {
  StartProgram();
  std::vector<std::unique_ptr<TLocalSocketClient>> others;
  for (int k = 0; k < 8; ++k) {
    others.push_back(std::make_unique<TLocalSocketClient>());
    ASSERT_EQ(others.back()->Connect(SocketPath()), TLocalConnectResult::Connected);
    ASSERT_TRUE(others.back()->SendLine("watch"));
    ASSERT_TRUE(others.back()->ReadLine(test::Patience));
  }
  Watch();
  ASSERT_TRUE(RunUntil([&] { return !FStatuses.empty(); }));
  EXPECT_EQ(FStatuses[0],
            (TWatchStatus{TWatchState::Failed, "the program answered: too many clients"}));
  others.pop_back();
  ASSERT_TRUE(RunUntil([&] { return !FAnswers.empty(); }));
  EXPECT_EQ(FStatuses.back().State, TWatchState::Connected);
}

// A socket in a folder this user may not enter: the watcher names the
// folder's group, whose members may. Root enters every folder, so the
// watcher runs as an unprivileged user then: this test program again, in a
// process of its own, running the test below.
TEST_F(StatusWatcherTest, ASocketThisUserMayNotOpenIsRefusedWithTheFoldersGroup) {
  StartProgram();
  struct stat folder {};
  ASSERT_EQ(::stat(FFolder.Path().c_str(), &folder), 0);
  const group* owner = ::getgrgid(folder.st_gid);
  ASSERT_NE(owner, nullptr);
  const bool asRoot = ::geteuid() == 0;
  ASSERT_EQ(::chmod(FFolder.Path().c_str(), asRoot ? 0700 : 0), 0);
  std::vector<std::string> command = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                      "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=StatusWatcherAsAnotherUserTest.*"};
  if (asRoot) {
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const test::TTempDirectory scratch;
  test::TChildProcess watcher(
      {.Arguments = command,
       .Environment = {"CORVANTA_TEST_SOCKET=" + SocketPath(),
                       std::string("CORVANTA_TEST_GROUP=") + owner->gr_name},
       .OutputFile = scratch.File("watcher-output.txt")});
  const std::optional<int> exitCode = watcher.WaitForExit(4 * test::Patience);
  ::chmod(FFolder.Path().c_str(), 0700);
  EXPECT_EQ(exitCode, 0) << watcher.Output();
  EXPECT_NE(watcher.Output().find("[  PASSED  ] 1 test."), std::string::npos) << watcher.Output();
}

// Run by the test above in a process of its own, as a user who may not
// open the socket.
TEST(StatusWatcherAsAnotherUserTest, DISABLED_IsRefusedWithTheFoldersGroup) {
  const char* socketPath = std::getenv("CORVANTA_TEST_SOCKET");
  const char* groupName = std::getenv("CORVANTA_TEST_GROUP");
  ASSERT_TRUE(socketPath && groupName) << "run by the test above";
  std::vector<TWatchStatus> statuses;
  bool answered = false;
  TStatusWatcher watcher(
      socketPath, [&](const TStatusAnswer&) { answered = true; },
      [&](const TWatchStatus& status) { statuses.push_back(status); }, 100ms);
  const auto deadline = std::chrono::steady_clock::now() + test::Patience;
  while (statuses.empty() && std::chrono::steady_clock::now() < deadline) {
    ProcessMainThreadQueueFor(20);
  }
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0], (TWatchStatus{TWatchState::Refused, groupName}));
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace corvanta
