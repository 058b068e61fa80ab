#include "framework/CredentialProtection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestSupport.h"

namespace corvanta {
namespace {

class CredentialProtectionTest : public ::testing::Test {
 protected:
  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
};

TEST_F(CredentialProtectionTest, ProtectedValuesRoundTripAndNeverShowThePlainText) {
  const std::string stored = ProtectCredential("psk_0123456789abcdef");
  EXPECT_TRUE(IsProtectedCredential(stored));
  EXPECT_EQ(stored.find("psk_0123456789abcdef"), std::string::npos);
  EXPECT_EQ(UnprotectCredential(stored), "psk_0123456789abcdef");
  EXPECT_NE(ProtectCredential("psk_0123456789abcdef"), stored) << "a fresh nonce each time";
}

TEST_F(CredentialProtectionTest, TheKeyIsMadeOnFirstUseReadableByItsOwnerOnly) {
  EXPECT_EQ(CredentialKeyPath(), FFolder.File("config") + "/corvanta/credential.key");
  ProtectCredential("x");
  struct stat info {};
  ASSERT_EQ(stat(CredentialKeyPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
}

TEST_F(CredentialProtectionTest, PlainAndEmptyValuesPassThrough) {
  EXPECT_EQ(ProtectCredential(""), "");
  EXPECT_EQ(UnprotectCredential(""), "");
  EXPECT_EQ(UnprotectCredential("plain-key"), "plain-key");
}

TEST_F(CredentialProtectionTest, ValuesThatCannotBeDecryptedGiveNothing) {
  const std::string stored = ProtectCredential("secret");
  std::string tampered = stored;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(UnprotectCredential(tampered), std::nullopt);
  EXPECT_EQ(UnprotectCredential("protected:v1:not base64!"), std::nullopt);
  EXPECT_EQ(UnprotectCredential("protected:v1:"), std::nullopt);

  test::TScopedEnvironmentVariable otherUser("XDG_CONFIG_HOME", FFolder.File("other"));
  EXPECT_EQ(UnprotectCredential(stored), std::nullopt) << "no key for this user";
  ProtectCredential("makes the other user's key");
  EXPECT_EQ(UnprotectCredential(stored), std::nullopt) << "another user's key";
}

}  // namespace
}  // namespace corvanta
