// The status socket as its clients meet it: real Unix sockets in a scratch
// folder, the real client, and the status document pushed as the session
// pushes it.
#include "app/StatusSocket.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/StatusDocument.h"
#include "runtime/LocalSocket.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;

const std::string StatusRequest = R"({"request":"status"})";
const std::string WatchRequest = R"({"request":"watch"})";

class StatusSocketTest : public ::testing::Test {
 protected:
  std::string SocketPath() const { return FFolder.File(StatusSocketFileName); }

  // A client connected to the socket; fails the test when it cannot connect.
  std::unique_ptr<TLocalSocketClient> Connect() const {
    auto client = std::make_unique<TLocalSocketClient>();
    EXPECT_EQ(client->Connect(SocketPath()), TLocalConnectResult::Connected) << client->LastError();
    return client;
  }
  // The next line `client` gets; "" with a test failure when none comes.
  static std::string Next(TLocalSocketClient& client) {
    const std::optional<std::string> line = client.ReadLine(test::Patience);
    EXPECT_TRUE(line) << (client.Closed() ? "closed" : "no line in time");
    return line.value_or("");
  }
  // `request` on a fresh connection, and its answer.
  std::string Ask(const std::string& request) const {
    const auto client = Connect();
    EXPECT_TRUE(client->SendLine(request));
    return Next(*client);
  }

  test::TTempDirectory FFolder;
};

// The names in `folder`.
std::vector<std::string> FolderContent(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Whatever the process's umask, the socket is the folder's owner's and
// group's alone, and nothing of its making is left beside it.
TEST_F(StatusSocketTest, TheSocketFileHasMode0660WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const mode_t before = ::umask(mask);
    {
      TStatusSocket socket(SocketPath(), R"({"rows":[]})");
      ::umask(before);
      struct stat status {};
      ASSERT_EQ(::lstat(SocketPath().c_str(), &status), 0);
      EXPECT_TRUE(S_ISSOCK(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, 0660u);
      EXPECT_EQ(FolderContent(FFolder.Path()), std::vector<std::string>{StatusSocketFileName});
      EXPECT_EQ(Ask(StatusRequest), R"({"rows":[]})");
    }
    EXPECT_FALSE(std::filesystem::exists(SocketPath())) << "removed when the socket closes";
  }
}

TEST_F(StatusSocketTest, AStaleSocketFileIsReplacedAndAnyOtherFileIsLeftAlone) {
  test::LeaveStaleSocket(SocketPath());
  TLocalSocketClient refused;
  ASSERT_EQ(refused.Connect(SocketPath()), TLocalConnectResult::NotListening);
  {
    TStatusSocket socket(SocketPath(), "{}");
    EXPECT_EQ(Ask(StatusRequest), "{}");
  }

  test::WriteWholeFile(SocketPath(), "not a socket");
  try {
    TStatusSocket socket(SocketPath(), "{}");
    FAIL() << "a regular file was replaced";
  } catch (const ELocalSocketError& e) {
    EXPECT_EQ(e.Message(), SocketPath() + " exists and is not a socket");
  }
  EXPECT_EQ(test::ReadWholeFile(SocketPath()), "not a socket");
  EXPECT_EQ(FolderContent(FFolder.Path()), std::vector<std::string>{StatusSocketFileName});
}

// What connecting to `path` in the name of `uid`:`gid` gives: 0 when it
// connects, else the errno. In a child, with nothing but system calls
// between fork and exit, as the parent has threads.
int ConnectErrorAs(const std::string& path, uid_t uid, gid_t gid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(200);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) ::_exit(201);
    ::_exit(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                ? 0
                : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The socket's mode, not the folder's, keeps others out: with the folder
// open to all, a user outside the folder's group is refused, and one in it
// gets in.
TEST_F(StatusSocketTest, OnlyTheFoldersOwnerAndGroupMayConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act in other users' names";
  const group* folderGroup = ::getgrnam("nogroup");
  ASSERT_NE(folderGroup, nullptr);
  const gid_t group = folderGroup->gr_gid;
  const uid_t stranger = 65534;
  ASSERT_EQ(::chmod(FFolder.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(FFolder.Path().c_str(), static_cast<uid_t>(-1), group), 0);
  TStatusSocket socket(SocketPath(), "{}");

  // Group 65533 is no group of the folder's.
  EXPECT_EQ(ConnectErrorAs(SocketPath(), stranger, 65533), EACCES);
  EXPECT_EQ(ConnectErrorAs(SocketPath(), stranger, group), 0);
}

// Both forms of each request; what is not a request is answered with an
// error, and the connection goes on as before.
TEST_F(StatusSocketTest, RequestsAreAnsweredAndAnythingElseIsAnErrorOnAConnectionThatStaysOpen) {
  const std::string status = R"({"rows":[],"version":"1"})";
  TStatusSocket socket(SocketPath(), status);
  const auto client = Connect();
  const struct {
    std::string Request;
    std::string Answer;  // "error": an error line
  } cases[] = {
      {StatusRequest, status},
      {"status", status},
      {"  status\r", status},
      {R"(  {"request": "status", "extra": 1} )", status},
      {"hello", "error"},
      {"{", "error"},
      {R"({"request":42})", "error"},
      {R"(["status"])", "error"},
      {R"({"request":"stop"})", "error"},
      {R"({"request":"status")", "error"},
      {std::string("\xff\xfe status", 9), "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Request);
    ASSERT_TRUE(client->SendLine(c.Request));
    const std::string answer = Next(*client);
    if (c.Answer != "error") {
      EXPECT_EQ(answer, c.Answer);
      continue;
    }
    const nlohmann::json error = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(error.is_object()) << answer;
    ASSERT_TRUE(error.contains("error") && error["error"].is_string()) << answer;
    EXPECT_FALSE(error["error"].get<std::string>().empty());
  }
  // An empty line asks nothing: the next line answers the next request.
  ASSERT_TRUE(client->SendLine(""));
  ASSERT_TRUE(client->SendLine("status"));
  EXPECT_EQ(Next(*client), status);
  EXPECT_EQ(Ask(R"({"request":"stop"})"),
            R"({"error":"unknown request \"stop\"; expected status or watch"})");
}

// A watcher gets the status, then every line published, in order; a client
// that asked for the status once gets nothing more.
TEST_F(StatusSocketTest, AWatcherGetsEveryChangeAndAStatusClientOnlyItsAnswer) {
  TStatusSocket socket(SocketPath(), "0");
  const auto watcher = Connect();
  ASSERT_TRUE(watcher->SendLine("watch"));
  EXPECT_EQ(Next(*watcher), "0");
  const auto asker = Connect();
  ASSERT_TRUE(asker->SendLine(StatusRequest));
  EXPECT_EQ(Next(*asker), "0");

  for (const char* line : {"1", "2", "3"}) socket.Publish(line);
  for (const char* line : {"1", "2", "3"}) EXPECT_EQ(Next(*watcher), line);
  // Had the published lines reached the asker, they would come before
  // these answers.
  ASSERT_TRUE(asker->SendLine(StatusRequest));
  EXPECT_EQ(Next(*asker), "3");
  ASSERT_TRUE(asker->SendLine("nonsense"));
  EXPECT_TRUE(Next(*asker).starts_with(R"({"error":)"));
}

// Eight clients at once; a ninth is told so and closed, and once one of the
// eight has gone another is served.
TEST_F(StatusSocketTest, ANinthClientIsRefused) {
  TStatusSocket socket(SocketPath(), "{}");
  std::vector<std::unique_ptr<TLocalSocketClient>> clients;
  for (int k = 0; k < 8; ++k) {
    clients.push_back(Connect());
    ASSERT_TRUE(clients.back()->SendLine("status"));
    ASSERT_EQ(Next(*clients.back()), "{}") << "client " << k + 1;
  }
  const auto ninth = Connect();
  EXPECT_EQ(Next(*ninth), R"({"error":"too many clients"})");
  EXPECT_EQ(ninth->ReadLine(test::Patience), std::nullopt);
  EXPECT_TRUE(ninth->Closed());

  clients.pop_back();
  EXPECT_TRUE(test::Eventually([&] {
    TLocalSocketClient next;
    return next.Connect(SocketPath()) == TLocalConnectResult::Connected &&
           next.SendLine("status") && next.ReadLine(test::Patience) == std::string("{}");
  }));
}

// A request line beyond 64 KiB closes its connection and no other.
TEST_F(StatusSocketTest, AnOverlongRequestLineClosesTheConnection) {
  TStatusSocket socket(SocketPath(), "{}");
  const auto other = Connect();
  const auto client = Connect();
  // The server may close while it is still being sent.
  client->SendLine(std::string(1024 * 1024, 'x'));
  EXPECT_EQ(client->ReadLine(test::Patience), std::nullopt);
  EXPECT_TRUE(client->Closed());

  ASSERT_TRUE(other->SendLine("status"));
  EXPECT_EQ(Next(*other), "{}");
  // Just within the limit is a request like any other.
  ASSERT_TRUE(other->SendLine(std::string(64 * 1024 - 1, ' ') + "x"));
  EXPECT_TRUE(Next(*other).starts_with(R"({"error":)"));
}

// A watcher that takes nothing holds nobody up: the changes are published as
// fast as ever, other clients are answered at once, and the watcher that
// fell behind is dropped.
TEST_F(StatusSocketTest, AWatcherThatNeverReadsIsDroppedAndHoldsNothingUp) {
  TStatusDocument document(false);
  TStatusSocket socket(SocketPath(), document.Line());
  document.SetOnChange([&] { socket.Publish(document.Line()); });
  const auto stalled = Connect();
  ASSERT_TRUE(stalled->SendLine("watch"));
  const auto reader = Connect();
  ASSERT_TRUE(reader->SendLine("watch"));
  Next(*reader);

  // 2000 notices of 8 KiB: some 16 MiB for each watcher, far beyond what
  // a socket buffers.
  constexpr int Changes = 2000;
  // The change each line tells of.
  auto changeOf = [](const std::string& line) {
    return std::stoi(nlohmann::json::parse(line)["notice"].get<std::string>());
  };
  // The reader takes each line as it comes, as a client that reads does.
  std::atomic<int> readerSeen{0};
  std::thread readerThread([&] {
    while (const std::optional<std::string> line = reader->ReadLine(test::Patience)) {
      readerSeen = changeOf(*line);
      if (readerSeen == Changes) return;
    }
  });
  const auto started = std::chrono::steady_clock::now();
  for (int k = 1; k <= Changes; ++k) {
    document.ShowNotice(std::to_string(k) + ": " + std::string(8 * 1024, 'n'));
    // Changes come far apart in the program; here the reader is let fall
    // behind by at most 50, well within what it may, so only the stalled
    // watcher is the one that does not keep up.
    if (k % 50 == 0 && !test::Eventually([&] { return readerSeen >= k - 50; })) {
      ADD_FAILURE() << "the reader fell behind at change " << k;
      break;
    }
  }
  // A program held up by the stalled client would stop the reader too (see
  // above); this bound is only for one slowed to a crawl, and generous, for
  // a shared machine and the sanitizer builds.
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 4 * test::Patience) << "the changes waited for a client";

  // Another client is answered at once with the last change.
  EXPECT_EQ(changeOf(Ask(StatusRequest)), Changes);
  readerThread.join();
  EXPECT_EQ(readerSeen, Changes);
  // The stalled watcher was cut off long before the last change.
  int received = 0;
  while (stalled->ReadLine(test::Patience)) ++received;
  EXPECT_TRUE(stalled->Closed());
  EXPECT_LT(received, Changes / 2);
}

}  // namespace
}  // namespace corvanta
