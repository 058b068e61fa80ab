/*
 * Checks the two halves of the output: how a text is written line by line with or without a
 * priority prefix, and how the journal's stream is recognised. With the flag given, the caller
 * decides on the prefix; without it, the output has to find out for itself, which for a string
 * stream means no prefix.
 */
#include "app/ServiceOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace corvanta {
namespace {

TEST(ServiceOutputTest, EveryLineOfATextGetsThePrefixOnlyWhenAsked) {
  std::ostringstream plain;
  TServiceOutput(plain, false).Line(TLinePriority::Warning, "Problem: a\nsecond line");
  EXPECT_EQ(plain.str(), "Problem: a\nsecond line\n");

  std::ostringstream journal;
  // Error gives "<3>", repeated on the second line because the journal takes each line as an entry
  // with its own priority.
  TServiceOutput(journal, true).Line(TLinePriority::Error, "Invalid configuration\nSet it");
  EXPECT_EQ(journal.str(), "<3>Invalid configuration\n<3>Set it\n");
}

TEST(ServiceOutputTest, AStringStreamIsNeverTheJournal) {
  test::TScopedEnvironmentVariable journal("JOURNAL_STREAM", "1:1");
  std::ostringstream stream;
  TServiceOutput(stream).Line(TLinePriority::Notice, "Current Command: Force Export");
  EXPECT_EQ(stream.str(), "Current Command: Force Export\n");
}

// systemd names the stream it connected by device and inode; a stream the
// service was given anywhere else (a terminal, a file, a pipe) is not it.
TEST(ServiceOutputTest, TheJournalStreamIsKnownByItsDeviceAndInode) {
  test::TTempDirectory folder;
  const std::string path = folder.File("stream");
  // A real file, so that fstat gives a device and inode to build the matching value from.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const std::string self = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  const std::optional<std::string> cases[] = {
      self,
      std::nullopt,
      "",
      "0:0",
      std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1),
      self + "x"};
  for (const auto& value : cases) {
    SCOPED_TRACE(value.value_or("unset"));
    test::TScopedEnvironmentVariable journal("JOURNAL_STREAM", value);
    // An unset value never equals `self`, so true is expected for the first case alone.
    EXPECT_EQ(IsJournalStream(fd), value == self);
  }
  ::close(fd);
}

}  // namespace
}  // namespace corvanta
