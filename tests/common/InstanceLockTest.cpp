/*
 * Checks that TInstanceLock gives a folder to one holder at a time and refuses a second with
 * EAlreadyRunning, whose message takes the holder's pid from the lock file. The lock lasts as long
 * as the object, and does not depend on the file's content or presence. A missing folder raises
 * EFileError instead.
 */
#include "common/InstanceLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "TestSupport.h"

namespace corvanta {
namespace {

TEST(InstanceLockTest, OneHolderAtATimeAndTheRefusalNamesFolderAndHolder) {
  test::TTempDirectory folder;
  const std::string path = folder.File(InstanceLockFileName);
  // Held through a pointer so that the test can release it midway with reset().
  auto first = std::make_unique<TInstanceLock>(folder.Path(), folder.Path());
  EXPECT_EQ(test::ReadWholeFile(path), std::to_string(::getpid()) + "\n");
  try {
    // Taken from the same process, so the lock has to exclude per object; classic fcntl record
    // locks belong to the process and would let this one through.
    TInstanceLock second(folder.Path(), folder.Path());
    FAIL() << "a second lock was taken";
  } catch (const EAlreadyRunning& e) {
    EXPECT_EQ(e.Message(), "Another Corvanta is already running in " + folder.Path() + " (pid " +
                               std::to_string(::getpid()) + ")");
  }
  // Released with its holder; the file staying behind is no obstacle.
  first.reset();
  EXPECT_NO_THROW(TInstanceLock again(folder.Path(), folder.Path()));
}

// The lock file only names the holder: emptied, or deleted, the folder
// stays locked, and a holder it does not name is "unknown".
TEST(InstanceLockTest, TheFolderStaysLockedWhateverBecomesOfTheLockFile) {
  test::TTempDirectory folder;
  const std::string path = folder.File(InstanceLockFileName);
  TInstanceLock first(folder.Path(), folder.Path());
  const struct {
    const char* Name;
    std::function<void()> Change;
  } cases[] = {
      {"emptied", [&] { test::WriteWholeFile(path, ""); }},
      {"deleted", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }},
  };
  // The first lock stays held through both passes, so the deletion follows the emptying.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    try {
      TInstanceLock second(folder.Path(), folder.Path());
      FAIL() << "a second lock was taken";
    } catch (const EAlreadyRunning& e) {
      EXPECT_EQ(e.Message(),
                "Another Corvanta is already running in " + folder.Path() + " (pid unknown)");
    }
  }
}

TEST(InstanceLockTest, AFolderThatIsNotThereIsAFileError) {
  test::TTempDirectory folder;
  EXPECT_THROW(TInstanceLock(folder.File("missing"), folder.File("missing")), EFileError);
}

}  // namespace
}  // namespace corvanta
