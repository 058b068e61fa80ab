#include "common/UserFolders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestSupport.h"

namespace corvanta {
namespace {

struct TUserFolderCase {
  std::optional<std::string> Home;
  std::optional<std::string> DataHome;
  std::optional<std::string> ConfigHome;
  std::string ExpectedData;
  std::string ExpectedConfig;
};

class UserFoldersTest : public ::testing::TestWithParam<TUserFolderCase> {};

TEST_P(UserFoldersTest, FollowTheXdgRules) {
  const TUserFolderCase& c = GetParam();
  test::TScopedEnvironmentVariable home("HOME", c.Home);
  test::TScopedEnvironmentVariable dataHome("XDG_DATA_HOME", c.DataHome);
  test::TScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", c.ConfigHome);
  EXPECT_EQ(UserDataHome(), c.ExpectedData);
  EXPECT_EQ(UserConfigHome(), c.ExpectedConfig);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFoldersTest,
    ::testing::Values(
        // Absolute variables are used as they stand.
        TUserFolderCase{"/home/ann", "/srv/data", "/srv/config", "/srv/data", "/srv/config"},
        // Unset or empty: the defaults under HOME.
        TUserFolderCase{"/home/ann", std::nullopt, "", "/home/ann/.local/share",
                        "/home/ann/.config"},
        // A relative value is ignored, so the folder never follows the
        // directory the program started in.
        TUserFolderCase{"/home/ann", "data", "./config", "/home/ann/.local/share",
                        "/home/ann/.config"},
        // No HOME at all: under the current directory rather than under "/".
        TUserFolderCase{std::nullopt, std::nullopt, std::nullopt, "./.local/share", "./.config"}));

}  // namespace
}  // namespace corvanta
