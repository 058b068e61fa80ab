#include "web/ResponseArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "TestSupport.h"
#include "common/FileUtils.h"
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
            FFolder.Path() + "/Data/Amber-20240131-142503.txt");
  EXPECT_EQ(LatestResponseFileName("Solcast"), FFolder.Path() + "/Data/Solcast.txt");
}

TEST_F(ResponseArchiveTest, AnAnswerIsKeptByteForByte) {
  MockTimeSource().SetTimeMovesForward(false);
  MockTimeSource().SetDateTime(EncodeDateTime(2024, 1, 31, 14, 25, 3));
  const std::string body = "[{\"perKwh\": -12.5}]\r\n\0tail"s;
  ArchiveResponse("Amber", body);
  EXPECT_EQ(test::ReadWholeFile(FFolder.Path() + "/Data/Amber-20240131-142503.txt"), body);
  ArchiveResponse("Amber", "second in the same second");
  EXPECT_EQ(test::ReadWholeFile(FFolder.Path() + "/Data/Amber-20240131-142503.txt"),
            "second in the same second");
}

TEST_F(ResponseArchiveTest, OldArchivesGoAndEverythingElseStays) {
  for (const char* name :
       {"Amber-20240101-000000.txt", "Amber-20240130-235959.txt", "Amber-20240131-000000.txt",
        "Solcast-20231201-120000.txt", "Solcast.txt", "Amber.txt", "notes-20230101-000000.md",
        "x-2023010a-000000.txt", "-20230101-000000.txt", "Amber-20231301-000000.txt"}) {
    test::WriteWholeFile(DataFile(name), "x");
  }
  EXPECT_EQ(DeleteArchivedResponsesBefore(EncodeDateTime(2024, 1, 31)), 3u);
  EXPECT_EQ(DataFiles(),
            (std::set<std::string>{"Amber-20240131-000000.txt", "Solcast.txt", "Amber.txt",
                                   "notes-20230101-000000.md", "x-2023010a-000000.txt",
                                   "-20230101-000000.txt", "Amber-20231301-000000.txt"}));
}

TEST_F(ResponseArchiveTest, AMissingDataFolderDeletesNothing) {
  SetProgramFolder(FFolder.File("nowhere"));
  EXPECT_EQ(DeleteArchivedResponsesBefore(EncodeDateTime(2030, 1, 1)), 0u);
}

}  // namespace
}  // namespace corvanta
