/*
 * Checks how file paths are built from the program folder: a missing trailing slash is added, one
 * already there is not doubled, and data files go in its Data subfolder.
 */
#include "common/ProgramFolders.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(ProgramFoldersTest, FilesLiveTogetherInTheProgramFolder) {
  SetProgramFolder("");
  EXPECT_EQ(ProgramFile("Settings.ini"), "Settings.ini");
  EXPECT_EQ(DataFile("Amber-20240131-142503.txt"), "Data/Amber-20240131-142503.txt");
  SetProgramFolder("/var/lib/corvanta");
  EXPECT_EQ(ProgramFolder(), "/var/lib/corvanta/");
  EXPECT_EQ(ProgramFile("log.txt"), "/var/lib/corvanta/log.txt");
  EXPECT_EQ(DataFolder(), "/var/lib/corvanta/Data");
  SetProgramFolder("relative/");
  EXPECT_EQ(DataFile("Solcast.txt"), "relative/Data/Solcast.txt");
  // The folder is process-wide and would otherwise carry over into later tests.
  SetProgramFolder("");
}

}  // namespace
}  // namespace corvanta
