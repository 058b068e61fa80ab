#include "app/CorvantaService.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"

namespace corvanta {
namespace {

// A first start in an empty folder: the log and the Data folder are made,
// no settings file is, nothing is enabled, and the program ends with the
// first component that does not validate.
TEST(CorvantaServiceTest, FirstStartInAnEmptyFolderStopsAtTheInvalidConfiguration) {
  test::TTempDirectory folder;
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", folder.File("config"));
  SetProgramFolder(folder.Path());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCorvantaService(out, err), 2);
  SetProgramFolder("");

  EXPECT_TRUE(DirectoryExists(folder.File("Data")));
  EXPECT_FALSE(FileExists(folder.File("Settings.ini"))) << "reading never creates the file";
  EXPECT_EQ(out.str(), "") << "no rows and no decision without running components";
  EXPECT_EQ(
      err.str().rfind("Invalid configuration: [PriceDataSource] APIKey: Please enter API Key\n", 0),
      0u)
      << err.str();

  const std::vector<std::string> log = SplitLines(test::ReadWholeFile(folder.File("log.txt")));
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log.front().find(" Normal Starting Corvanta!"), std::string::npos) << log.front();
  EXPECT_NE(log.back().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << log.back();
}

// A start that fails on the way (here a file stands where the Data folder
// goes) says why on standard error and in the log, and exits 1.
TEST(CorvantaServiceTest, AFailedStartIsReportedOnStandardErrorAndInTheLog) {
  test::TTempDirectory folder;
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", folder.File("config"));
  test::WriteWholeFile(folder.File("Data"), "not a folder");
  SetProgramFolder(folder.Path());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCorvantaService(out, err), 1);
  SetProgramFolder("");

  EXPECT_EQ(err.str().rfind("corvantad: Cannot create folder", 0), 0u) << err.str();
  const std::string log = test::ReadWholeFile(folder.File("log.txt"));
  EXPECT_NE(log.find("Cannot create folder"), std::string::npos) << log;
  EXPECT_NE(log.find("Corvanta has finished shutting down"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanta
