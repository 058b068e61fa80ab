#include "common/InstanceLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "TestSupport.h"

namespace corvanta {
namespace {

TEST(InstanceLockTest, OneHolderAtATimeAndTheRefusalNamesFolderAndHolder) {
  test::TTempDirectory folder;
  const std::string path = folder.File(InstanceLockFileName);
  auto first = std::make_unique<TInstanceLock>(path, folder.Path());
  EXPECT_EQ(test::ReadWholeFile(path), std::to_string(::getpid()) + "\n");
  try {
    TInstanceLock second(path, folder.Path());
    FAIL() << "a second lock was taken";
  } catch (const EAlreadyRunning& e) {
    EXPECT_EQ(e.Message(), "Another Corvanta is already running in " + folder.Path() + " (pid " +
                               std::to_string(::getpid()) + ")");
  }
  // Released with its holder; the file staying behind is no obstacle.
  first.reset();
  EXPECT_NO_THROW(TInstanceLock again(path, folder.Path()));
}

TEST(InstanceLockTest, AHolderThatHasNotWrittenItsIdIsNamedUnknown) {
  test::TTempDirectory folder;
  const std::string path = folder.File(InstanceLockFileName);
  TInstanceLock first(path, folder.Path());
  test::WriteWholeFile(path, "");
  try {
    TInstanceLock second(path, folder.Path());
    FAIL() << "a second lock was taken";
  } catch (const EAlreadyRunning& e) {
    EXPECT_EQ(e.Message(),
              "Another Corvanta is already running in " + folder.Path() + " (pid unknown)");
  }
}

TEST(InstanceLockTest, AFolderThatIsNotThereIsAFileError) {
  test::TTempDirectory folder;
  EXPECT_THROW(TInstanceLock(folder.File("missing/corvanta.lock"), folder.File("missing")),
               EFileError);
}

}  // namespace
}  // namespace corvanta
