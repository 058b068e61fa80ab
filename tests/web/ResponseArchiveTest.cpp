/*
 * Checks how answers are archived as gzip files in the Data folder and how old archives are
 * deleted. The fixture points the program folder, which is global, at a temporary directory, and
 * tests that write an archive also freeze the mock clock, because the saving time forms the file
 * name. Results are then read back from disk or compared with the folder's list of names.
 */
#include "web/ResponseArchive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "common/FileUtils.h"
#include "common/Platform.h"
#include "common/ProgramFolders.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

using namespace std::string_literals;

class ResponseArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolder(FFolder.Path());
    ForceDirectories(DataFolder());
  }
  // Undoes the global settings so that they do not reach the next test.
  void TearDown() override {
    SetProgramFolder("");
    SetTimeSource(nullptr);
  }

  std::set<std::string> DataFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DataFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  test::TTempDirectory FFolder;
};

TEST_F(ResponseArchiveTest, NamesFollowTheSourceAndTheLocalSavingTime) {
  EXPECT_EQ(ArchiveFileName("Amber", EncodeDateTime(2024, 1, 31, 14, 25, 3)),
            FFolder.Path() + "/Data/Amber-20240131-142503.txt.gz");
  EXPECT_EQ(LatestResponseFileName("Solcast"), FFolder.Path() + "/Data/Solcast.txt");
}

// Compressed, and zcat gives back every byte.
TEST_F(ResponseArchiveTest, AnAnswerIsKeptCompressedAndZcatGivesItBackByteForByte) {
  // With the clock standing still, the three archive calls below get the same file name.
  MockTimeSource().SetTimeMovesForward(false);
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 1, 31, 14, 25, 3));
  const std::string file = FFolder.Path() + "/Data/Amber-20240131-142503.txt.gz";
  // The s suffix makes a std::string that keeps the NUL and the text after it. The repetitive
  // items added next let the file shrink below a quarter of the body.
  std::string body = "[{\"perKwh\": -12.5}]\r\n\0tail"s;
  for (int i = 0; i < 2000; ++i) body += ",{\"perKwh\":" + std::to_string(i % 97) + "}";
  EXPECT_EQ(ArchiveResponse("Amber", body), "Data/Amber-20240131-142503.txt.gz");
  EXPECT_EQ(test::ReadWholeFile(file).substr(0, 2), "\x1f\x8b"s) << "the gzip magic";
  EXPECT_EQ(test::Zcat(file), body);
  EXPECT_EQ(GzipDecompress(test::ReadWholeFile(file)), body);
  // Cut off, or not gzip at all.
  EXPECT_THROW(GzipDecompress(test::ReadWholeFile(file).substr(0, 40)), EFileError);
  EXPECT_THROW(GzipDecompress(body), EFileError);
  EXPECT_LT(test::ReadWholeFile(file).size(), body.size() / 4);

  ArchiveResponse("Amber", "second in the same second");
  EXPECT_EQ(test::Zcat(file), "second in the same second");
  ArchiveResponse("Amber", "");
  EXPECT_EQ(test::Zcat(file), "");
  // One name left after three calls: each replaced the file, and no temporary one stayed behind.
  EXPECT_EQ(DataFiles(), std::set<std::string>{"Amber-20240131-142503.txt.gz"});
}

// Beyond the file-size limit the write fails with an error the caller logs,
// rather than a signal that ends the process, and no cut-off copy stays.
TEST_F(ResponseArchiveTest, AWriteBeyondTheFileSizeLimitFailsAndLeavesNoPartialCopy) {
  MockTimeSource().SetTimeMovesForward(false);
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 1, 31, 14, 25, 3));
  // Bytes that do not compress, far beyond the limit below.
  std::string body(256 * 1024, '\0');
  uint32_t state = 7;
  for (char& c : body) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);

  // The limit is set in a child so that it does not bind the test process. The child leaves
  // through _exit, which skips destructors, so it does not remove the folder it shares with its
  // parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IgnoreFileSizeLimitSignal();
    const rlimit limit{16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    try {
      ArchiveResponse("Amber", body);
    } catch (const EFileError& e) {
      // The leftover file is checked first: 12 if it exists, otherwise 0 or 13 depending on the
      // message. The frozen clock makes LocalNow give the name used for the write.
      const bool saysWhy = std::string(e.what()).find("too large") != std::string::npos;
      ::_exit(FileExists(ArchiveFileName("Amber", LocalNow())) ? 12 : saysWhy ? 0 : 13);
    }
    ::_exit(11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "11: no error; 12: a partial copy stayed; 13: the error does not say why";
}

TEST_F(ResponseArchiveTest, OldArchivesGoAndEverythingElseStays) {
  // Three names go: two compressed and one plain. The one stamped exactly at the cutoff stays, as
  // do those with no source, a letter in the date, month 13 or another ending.
  for (const char* name :
       {"Amber-20240101-000000.txt.gz", "Amber-20240130-235959.txt", "Amber-20240131-000000.txt.gz",
        "Solcast-20231201-120000.txt.gz", "Solcast.txt", "Amber.txt", "notes-20230101-000000.md",
        "x-2023010a-000000.txt.gz", "-20230101-000000.txt.gz", "Amber-20231301-000000.txt",
        "Amber-20230101-000000.gz", "Amber-20230101-000000.txt.gz.tmp"}) {
    test::WriteWholeFile(DataFile(name), "x");
  }
  // The files were written just now, so the stamp in the name decides, not the file's age.
  EXPECT_EQ(DeleteArchivedResponsesBefore(EncodeDateTime(2024, 1, 31)), 3u)
      << "compressed archives, and plain ones of earlier versions";
  EXPECT_EQ(DataFiles(), (std::set<std::string>{
                             "Amber-20240131-000000.txt.gz", "Solcast.txt", "Amber.txt",
                             "notes-20230101-000000.md", "x-2023010a-000000.txt.gz",
                             "-20230101-000000.txt.gz", "Amber-20231301-000000.txt",
                             "Amber-20230101-000000.gz", "Amber-20230101-000000.txt.gz.tmp"}));
}

TEST_F(ResponseArchiveTest, AMissingDataFolderDeletesNothing) {
  // This folder is not created, so the call must return 0 instead of throwing.
  SetProgramFolder(FFolder.File("nowhere"));
  EXPECT_EQ(DeleteArchivedResponsesBefore(EncodeDateTime(2030, 1, 1)), 0u);
}

}  // namespace
}  // namespace corvanta
