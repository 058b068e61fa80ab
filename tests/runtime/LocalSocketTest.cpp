// The local socket's client as a status command meets the folders it is
// pointed at: what it tells apart when it cannot connect, and whom it names
// as the folder's group.
#include "runtime/LocalSocket.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TestSupport.h"

namespace corvanta {
namespace {

TEST(LocalSocketClientTest, TellsANameWithNobodyListeningFromOtherFailures) {
  test::TTempDirectory folder;
  test::LeaveStaleSocket(folder.File("stale.sock"));
  test::WriteWholeFile(folder.File("plain.txt"), "not a socket");
  const struct {
    std::string Path;
    TLocalConnectResult Result;
  } cases[] = {
      {folder.File("missing.sock"), TLocalConnectResult::NotListening},
      {folder.File("stale.sock"), TLocalConnectResult::NotListening},
      {folder.File("plain.txt"), TLocalConnectResult::NotListening},
      {folder.File("missing-folder/x.sock"), TLocalConnectResult::NotListening},
      {folder.File(std::string(200, 'x')), TLocalConnectResult::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TLocalSocketClient client;
    EXPECT_EQ(client.Connect(c.Path), c.Result);
    EXPECT_FALSE(client.LastError().empty());
    EXPECT_EQ(client.ReadLine(std::chrono::milliseconds(0)), std::nullopt);
  }
}

TEST(LocalSocketClientTest, NamesTheGroupOfTheSocketsFolder) {
  test::TTempDirectory folder;
  struct stat status {};
  ASSERT_EQ(::stat(folder.Path().c_str(), &status), 0);
  const group* owner = ::getgrgid(status.st_gid);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(TLocalSocketClient::FolderGroupName(folder.File("corvanta.sock")), owner->gr_name);
  EXPECT_EQ(TLocalSocketClient::FolderGroupName(folder.File("missing/corvanta.sock")), "");
}

}  // namespace
}  // namespace corvanta
