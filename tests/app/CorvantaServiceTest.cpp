#include "app/CorvantaService.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "TestSupport.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"
#include "framework/CredentialProtection.h"

namespace corvanta {
namespace {

// Runs the service once in a scratch program folder whose key lives in the
// folder's own home, and keeps what it printed.
class CorvantaServiceTest : public ::testing::Test {
 protected:
  int RunService() {
    FOut.str("");
    FErr.str("");
    SetProgramFolder(FFolder.Path());
    const int code = RunCorvantaService(FOut, FErr);
    SetProgramFolder("");
    return code;
  }

  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
  std::ostringstream FOut;
  std::ostringstream FErr;
};

// A first start in an empty folder: the log and the Data folder are made,
// no settings file is, nothing is enabled, and the program ends with the
// first component that does not validate.
TEST_F(CorvantaServiceTest, FirstStartInAnEmptyFolderStopsAtTheInvalidConfiguration) {
  EXPECT_EQ(RunService(), 2);

  EXPECT_TRUE(DirectoryExists(FFolder.File("Data")));
  EXPECT_FALSE(FileExists(FFolder.File("Settings.ini"))) << "reading never creates the file";
  EXPECT_EQ(FOut.str(), "") << "no rows and no decision without running components";
  EXPECT_EQ(FErr.str().rfind(
                "Invalid configuration: [PriceDataSource] APIKey: Please enter API Key\n", 0),
            0u)
      << FErr.str();

  const std::vector<std::string> log = SplitLines(test::ReadWholeFile(FFolder.File("log.txt")));
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log.front().find(" Normal Starting Corvanta!"), std::string::npos) << log.front();
  EXPECT_NE(log.back().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << log.back();
}

// A start that fails on the way (here a file stands where the Data folder
// goes) says why on standard error and in the log, and exits 1.
TEST_F(CorvantaServiceTest, AFailedStartIsReportedOnStandardErrorAndInTheLog) {
  test::WriteWholeFile(FFolder.File("Data"), "not a folder");
  EXPECT_EQ(RunService(), 1);

  EXPECT_EQ(FErr.str().rfind("corvantad: Cannot create folder", 0), 0u) << FErr.str();
  const std::string log = test::ReadWholeFile(FFolder.File("log.txt"));
  EXPECT_NE(log.find("Cannot create folder"), std::string::npos) << log;
  EXPECT_NE(log.find("Corvanta has finished shutting down"), std::string::npos) << log;
}

// A Type that names no class (Sigenergy's map must not drive a Sungrow) is
// an invalid configuration: nothing runs, and standard error and the log
// say which types there are and which one was meant.
TEST_F(CorvantaServiceTest, AnUnknownTypeIsAnInvalidConfiguration) {
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[BatteryController]\nType=sungrow\nAddress=10.0.0.9\n");
  EXPECT_EQ(RunService(), 2);

  const std::string invalid =
      "Invalid configuration: [BatteryController] Type: Type=sungrow is not a known battery "
      "controller; did you mean Sungrow? (known: Sigenergy, Sungrow)";
  EXPECT_NE(FErr.str().find(invalid + "\n"), std::string::npos) << FErr.str();
  const std::string log = test::ReadWholeFile(FFolder.File("log.txt"));
  EXPECT_NE(log.find(invalid), std::string::npos) << log;
}

// Every setting that stops the start is listed, and an API key is to be
// given through standard input, never on the command line.
TEST_F(CorvantaServiceTest, AnInvalidConfigurationListsEveryProblem) {
  EXPECT_EQ(RunService(), 2);
  const std::vector<std::string> lines = SplitLines(FErr.str());
  ASSERT_EQ(lines.size(), 7u) << FErr.str();
  EXPECT_EQ(lines[1], "Invalid configuration: [PriceDataSource] SiteID: Please enter Site ID");
  EXPECT_EQ(lines[5],
            "Invalid configuration: [GenerationEstimator] ArrayName1: Please enter Array Name 1");
  EXPECT_EQ(lines[6],
            "Set each with: corvantad config set PriceDataSource.APIKey=- (the key is read from "
            "standard input)");
}

// A service started under another user or home finds the stored key
// unreadable: it names the key file and the user and says how to mend it,
// never asks for a key it has; pointed at the key file kept with the data,
// it reads the key.
TEST_F(CorvantaServiceTest, AKeyThatCannotBeDecryptedIsExplainedNotAskedFor) {
  const std::string dataKey = FFolder.File("keys/credential.key");
  std::string stored;
  {
    test::TScopedEnvironmentVariable keyFile("CORVANTA_CREDENTIAL_KEY_FILE", dataKey);
    stored = ProtectCredential("psk_kept_with_the_data");
  }
  // Everything else valid but the inverter's address, so neither run goes on
  // to drive anything.
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[PriceDataSource]\nType=Amber\nAPIKey=" + stored +
                           "\nSiteID=S1\n[GenerationEstimator]\nType=Null\n"
                           "[BatteryController]\nType=Sigenergy\nAddress=\n");
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", FFolder.File("other-home"));
  std::optional<test::TScopedEnvironmentVariable> named;
  named.emplace("CORVANTA_CREDENTIAL_KEY_FILE", std::nullopt);
  EXPECT_EQ(RunService(), 2);
  const std::string userKey = FFolder.File("other-home/corvanta/credential.key");
  const std::string explained =
      "Invalid configuration: [PriceDataSource] APIKey: The stored API Key cannot be decrypted: "
      "the credential key \"" +
      userKey + "\" of user ";
  EXPECT_EQ(FErr.str().rfind(explained, 0), 0u) << FErr.str();
  EXPECT_NE(FErr.str().find("set CORVANTA_CREDENTIAL_KEY_FILE to the key file it was stored with"),
            std::string::npos)
      << FErr.str();
  EXPECT_EQ(FErr.str().find("Please enter API Key"), std::string::npos) << FErr.str();
  EXPECT_NE(FErr.str().find("Invalid configuration: [BatteryController] Address: Please enter "
                            "Address\n"),
            std::string::npos)
      << FErr.str();
  EXPECT_NE(test::ReadWholeFile(FFolder.File("log.txt")).find(explained), std::string::npos);
  EXPECT_NE(test::ReadWholeFile(FFolder.File("Settings.ini")).find(stored), std::string::npos)
      << "the stored key is left as it was";

  named.reset();
  named.emplace("CORVANTA_CREDENTIAL_KEY_FILE", dataKey);
  EXPECT_EQ(RunService(), 2);
  EXPECT_EQ(FErr.str().find("APIKey"), std::string::npos) << FErr.str();
  EXPECT_EQ(FErr.str().rfind("Invalid configuration: [BatteryController] Address: Please "
                             "enter Address\n",
                             0),
            0u)
      << FErr.str();
}

// A log that cannot be written is said at once; the program runs on.
TEST_F(CorvantaServiceTest, ALogFileThatCannotBeOpenedIsReportedOnStandardError) {
  ForceDirectories(FFolder.File("log.txt"));
  EXPECT_EQ(RunService(), 2) << "it got as far as the settings";
  EXPECT_EQ(FErr.str().rfind("Warning: Cannot write the log file " + FFolder.File("log.txt") +
                                 ": Is a directory; Corvanta runs without a log\n",
                             0),
            0u)
      << FErr.str();
}

}  // namespace
}  // namespace corvanta
