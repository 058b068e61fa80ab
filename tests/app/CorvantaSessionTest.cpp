#include "app/CorvantaSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"

namespace corvanta {
namespace {

// Records what the session shows.
class TRecordingView : public ICorvantaView {
 public:
  void ClearStatus() override { ++Clears; }
  void ShowRows(const TMainsBatteryController&, const std::vector<TBatteryData>&) override {}
  void ShowDecision(const std::string& details) override { Decisions.push_back(details); }
  void ShowInvalidConfiguration(const TValidationFailure& failure) override {
    Failures.push_back(failure.Section + "." + failure.FieldName + ": " + failure.Message);
  }

  int Clears = 0;
  std::vector<std::string> Decisions;
  std::vector<std::string> Failures;
};

class CorvantaSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramFolder(FFolder.Path()); }
  void TearDown() override { SetProgramFolder(""); }

  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
  TRecordingView FView;
};

TEST_F(CorvantaSessionTest, AFirstStartShowsWhyNothingRunsAndCreatesNoSettingsFile) {
  {
    TCorvantaSession session(FView);
    session.Start();
    EXPECT_FALSE(session.Initialise());
    EXPECT_EQ(FView.Clears, 1);
    EXPECT_EQ(FView.Failures,
              std::vector<std::string>{"PriceDataSource.APIKey: Please enter API Key"});
    EXPECT_TRUE(DirectoryExists(FFolder.File("Data")));
    EXPECT_FALSE(FileExists(FFolder.File("Settings.ini")));
  }
  const std::vector<std::string> log = SplitLines(test::ReadWholeFile(FFolder.File("log.txt")));
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log.front().find(" Normal Starting Corvanta!"), std::string::npos) << log.front();
  EXPECT_NE(log.back().find(" Normal Corvanta has finished shutting down"), std::string::npos)
      << log.back();
}

// A reload builds every component again from the file as it is now, and the
// view starts empty again.
TEST_F(CorvantaSessionTest, AReloadRebuildsFromTheFileAsItIsNow) {
  TCorvantaSession session(FView);
  session.Start();
  session.Initialise();
  EXPECT_EQ(session.Config()->ComponentOf("PriceDataSource")->TypeStr(), "Amber");

  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[PriceDataSource]\nType=LocalVolts\nAPIKey=key\nPartnerID=42\n");
  EXPECT_FALSE(session.Reload());
  EXPECT_EQ(session.Config()->ComponentOf("PriceDataSource")->TypeStr(), "LocalVolts");
  EXPECT_EQ(FView.Clears, 2);
  ASSERT_EQ(FView.Failures.size(), 2u);
  EXPECT_EQ(FView.Failures[1], "BatteryController.Address: Please enter Address")
      << "the price source now validates, so the next role is the first to refuse";
}

// The desktop program and the service share the start: a second one on the
// same folder is refused before it writes a line into the first one's log.
TEST_F(CorvantaSessionTest, ASecondSessionOnTheSameFolderIsRefused) {
  TCorvantaSession first(FView);
  first.Start();
  TRecordingView otherView;
  TCorvantaSession second(otherView);
  try {
    second.Start();
    FAIL() << "the second session started";
  } catch (const EAlreadyRunning& e) {
    EXPECT_EQ(e.Message(), "Another Corvanta is already running in " + FFolder.Path() + " (pid " +
                               std::to_string(::getpid()) + ")");
  }
  const std::string log = test::ReadWholeFile(FFolder.File("log.txt"));
  EXPECT_EQ(log.find("Starting Corvanta!"), log.rfind("Starting Corvanta!"))
      << "one start in the log: " << log;
  EXPECT_EQ(SplitLines(test::ReadWholeFile(FFolder.File("corvanta.lock"))),
            std::vector<std::string>{std::to_string(::getpid())});
}

}  // namespace
}  // namespace corvanta
