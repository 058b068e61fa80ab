#include "common/Platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "TestSupport.h"
#include "runtime/Logging.h"

namespace corvanta {
namespace {

TEST(PlatformTest, NoDebuggerIsAttachedToTheTestRun) {
  // Run under gdb or strace this is true; ctest runs the tests untraced.
  EXPECT_FALSE(IsDebuggerAttached());
}

TEST(PlatformTest, DebugOutputLoggerWritesReadableLinesToStandardError) {
  test::TTempDirectory folder;
  const std::string captured = folder.File("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_NE(std::freopen(captured.c_str(), "w", stderr), nullptr);
  {
    TOutputDebugStringLogger logger(log_Debug);
    logger.LogEvent(TBasicLogEvent("caf\xC3\xA9 \xE2\x82\xAC", log_Warning));
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  const std::string line = test::ReadWholeFile(captured);
  // The full character set, one line, no CR.
  EXPECT_NE(line.find("  Warning caf\xC3\xA9 \xE2\x82\xAC\n"), std::string::npos) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace corvanta
