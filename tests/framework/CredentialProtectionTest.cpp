/*
 * Checks that stored credentials are encrypted, and how the key file behind them is located,
 * created and vetted. The base fixture points XDG_CONFIG_HOME at a temporary folder, so a test's
 * first ProtectCredential call makes a fresh key there. The derived fixture saves that key's bytes
 * and one value stored under it, then plants the same bytes in other config homes with different
 * modes, owners or file types. Reading back then either works, gives nullopt for a value that will
 * not decrypt, or throws EFileError for a key file that is refused.
 */
#include "framework/CredentialProtection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "TestSupport.h"
#include "common/Exceptions.h"
#include "common/ProgramFolders.h"

namespace corvanta {
namespace {

class CredentialProtectionTest : public ::testing::Test {
 protected:
  // Must stay declared before FConfigHome, whose initializer calls FFolder.File; members are also
  // destroyed in reverse, so the variable is released before the folder.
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
  // The path is known before any key exists; only the ProtectCredential call below creates the
  // file.
  EXPECT_EQ(CredentialKeyPath(), FFolder.File("config") + "/corvanta/credential.key");
  ProtectCredential("x");
  struct stat info {};
  ASSERT_EQ(stat(CredentialKeyPath().c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions, so 0600 means read
  // and write for the owner and nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
}

TEST_F(CredentialProtectionTest, PlainAndEmptyValuesPassThrough) {
  EXPECT_EQ(ProtectCredential(""), "");
  EXPECT_EQ(UnprotectCredential(""), "");
  // Text without the "protected:v1:" prefix is taken as plain and returned unchanged, whereas text
  // with the prefix must decrypt or it gives nullopt.
  EXPECT_EQ(UnprotectCredential("plain-key"), "plain-key");
}

TEST_F(CredentialProtectionTest, ValuesThatCannotBeDecryptedGiveNothing) {
  const std::string stored = ProtectCredential("secret");
  std::string tampered = stored;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(UnprotectCredential(tampered), std::nullopt);
  EXPECT_EQ(UnprotectCredential("protected:v1:not base64!"), std::nullopt);
  EXPECT_EQ(UnprotectCredential("protected:v1:"), std::nullopt);

  // Overrides the fixture's variable until the test ends. The stored value is tried first with no
  // key in the new home, then with a different one; both give nullopt rather than an exception.
  test::TScopedEnvironmentVariable otherUser("XDG_CONFIG_HOME", FFolder.File("other"));
  EXPECT_EQ(UnprotectCredential(stored), std::nullopt) << "no key for this user";
  ProtectCredential("makes the other user's key");
  EXPECT_EQ(UnprotectCredential(stored), std::nullopt) << "another user's key";
}

// A key file that someone else could read, change or swap is never used: it
// is refused, for protecting and for reading back alike, with a message that
// names it and the command that mends it.
class CredentialKeyFileTest : public CredentialProtectionTest {
 protected:
  void SetUp() override {
    // Has to come first: this call creates the key file that the next line reads.
    FStored = ProtectCredential(Plain);
    FKey = test::ReadWholeFile(CredentialKeyPath());
    ASSERT_EQ(FKey.size(), 32u);
  }

  // Moves to a config home of its own, whose key file the test arranges;
  // the key path there.
  std::string UseConfigHome(const std::string& name) {
    // A test may call this repeatedly, so the previous override ends before the next one starts.
    FOtherHome.reset();
    FOtherHome.emplace("XDG_CONFIG_HOME", FFolder.File(name));
    std::filesystem::create_directories(FFolder.File(name + "/corvanta"));
    return CredentialKeyPath();
  }
  // The key SetUp made, as a file at `path` with `mode`.
  void WriteKey(const std::string& path, mode_t mode = 0600) {
    // The mode is set after writing, so the umask has no say in it and a read-only mode such as
    // 0400 cannot block the write. A failed ASSERT here leaves only this helper, not the calling
    // test.
    test::WriteWholeFile(path, FKey);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  void ExpectRefused(const std::string& path, const std::string& mend) {
    // FStored was made with the very bytes WriteKey plants, so a refusal comes from the state of
    // the file and not from a wrong key.
    const std::function<void()> uses[] = {[] { ProtectCredential("another key"); },
                                          [this] { UnprotectCredential(FStored); }};
    for (const auto& use : uses) {
      try {
        use();
        ADD_FAILURE() << "the key file at " << path << " was used";
      } catch (const EFileError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("The credential key \"" + path + "\" "), std::string::npos)
            << message;
        EXPECT_NE(message.find(mend), std::string::npos) << message;
      }
    }
  }

  static constexpr const char* Plain = "psk_key_file_test";
  std::string FStored;
  std::string FKey;
  std::optional<test::TScopedEnvironmentVariable> FOtherHome;
};

TEST_F(CredentialKeyFileTest, AKeyFileOthersCouldReachIsRefusedWithTheCommandThatMendsIt) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& path)> Arrange;
    // The mend the message gives; "%" stands for the quoted key path.
    const char* Mend;
  };
  // Lies outside the config homes used below and is a good key in itself, so the link case is
  // refused for being a link.
  const std::string elsewhere = FFolder.File("elsewhere.key");
  WriteKey(elsewhere);
  // The pipe has no writer, and an ordinary blocking open for reading would wait on it forever, so
  // the refusal must come without such an open.
  const TCase cases[] = {
      {"readable by everyone", [&](const std::string& path) { WriteKey(path, 0644); },
       "(mode 0644); make it private: chmod 600 %"},
      {"writable by the group", [&](const std::string& path) { WriteKey(path, 0620); },
       "(mode 0620); make it private: chmod 600 %"},
      {"a directory",
       [](const std::string& path) { ASSERT_TRUE(std::filesystem::create_directory(path)); },
       "is not a regular file; move it away"},
      {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a link to a good key file",
       [&](const std::string& path) { ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0); },
       "is a symbolic link; put the key file itself in its place: cp --remove-destination "
       "\"$(readlink -f %)\" %"},
      {"a link to nothing",
       [&](const std::string& path) { ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); },
       "is a symbolic link"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new home per case (case1, case2 and so on) leaves the key path free; mkfifo, symlink and
    // create_directory need that.
    const std::string path = UseConfigHome("case" + std::to_string(++n));
    c.Arrange(path);
    std::string mend = c.Mend;
    // For the first case "chmod 600 %" turns into chmod 600 followed by the quoted path of case1's
    // key. Texts without "%" stay as they are.
    if (const size_t at = mend.find('%'); at != std::string::npos) {
      mend.replace(at, 1, "\"" + path + "\"");
    }
    // A second pass, because the mend for a linked key names the path twice, once as source and
    // once as target.
    if (const size_t at = mend.find('%'); at != std::string::npos) {
      mend.replace(at, 1, "\"" + path + "\"");
    }
    ExpectRefused(path, mend);
  }
  EXPECT_EQ(test::ReadWholeFile(elsewhere), FKey) << "a refused key is left as it is";
}

TEST_F(CredentialKeyFileTest, AKeyFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user takes root (chown); run the tests as root "
                    "to cover a key file owned by someone else";
  }
  // WriteKey leaves mode 0600, so ownership is the only thing wrong with this file. The test gets
  // here only as root, the name the expected command carries.
  const std::string path = UseConfigHome("owned-by-nobody");
  WriteKey(path);
  const uid_t nobody = 65534;
  ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
  ExpectRefused(path,
                "belongs to another user (uid 65534); if it is this user's key, take it "
                "back: sudo chown root \"" +
                    path + "\"");
}

TEST_F(CredentialKeyFileTest, AKeyFileOnlyItsOwnerReachesIsUsedAndMendingARefusedOneWorks) {
  for (const mode_t mode : {0600, 0400}) {
    SCOPED_TRACE(mode);
    // std::to_string prints decimal, so the folders are mode384 (0600) and mode256 (0400). The
    // read-only key must serve for protecting too.
    WriteKey(UseConfigHome("mode" + std::to_string(mode)), mode);
    EXPECT_EQ(UnprotectCredential(FStored), Plain);
    EXPECT_EQ(UnprotectCredential(ProtectCredential("fresh")), "fresh");
  }

  const std::string path = UseConfigHome("mended");
  WriteKey(path, 0644);
  EXPECT_THROW(UnprotectCredential(FStored), EFileError);
  EXPECT_EQ(test::ReadWholeFile(path), FKey) << "a refused key is left as it is";
  // Correcting the mode is enough: the same process reads the value at once, so the earlier
  // refusal does not stick.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(UnprotectCredential(FStored), Plain);
}

// The installed service keeps its key with its data: every command run on
// that folder finds it there without being told, a named key still comes
// first, and a key there that is not safe is refused rather than passed
// over for the per-user one.
TEST_F(CredentialKeyFileTest, AKeyInTheProgramFolderIsUsedUnlessAnotherIsNamed) {
  test::TTempDirectory programFolder;
  SetProgramFolder(programFolder.Path());
  // The program folder is process-wide state. The destructor resets it even when an ASSERT leaves
  // the test early, so later tests do not inherit it.
  struct TRestoreFolder {
    ~TRestoreFolder() { SetProgramFolder(""); }
  } restoreFolder;
  const std::string perUser = UseConfigHome("without-key");
  const std::string folderKey = programFolder.File("credential.key");
  EXPECT_EQ(CredentialKeyPath(), perUser) << "no key in the folder yet";

  // The path is worked out anew at each call: as soon as this file exists, the folder's key
  // replaces the per-user one.
  WriteKey(folderKey);
  EXPECT_EQ(CredentialKeyPath(), folderKey);
  EXPECT_EQ(UnprotectCredential(FStored), Plain);
  EXPECT_FALSE(std::filesystem::exists(perUser)) << "no per-user key made beside it";

  {
    const std::string named = FFolder.File("named.key");
    // No file is created at this path, yet it is still the answer: naming a key decides the path
    // whether or not the key exists.
    test::TScopedEnvironmentVariable namedKey(CredentialKeyFileVariable, named);
    EXPECT_EQ(CredentialKeyPath(), named);
  }

  // Another folder, whose key others could read.
  test::TTempDirectory openFolder;
  SetProgramFolder(openFolder.Path());
  const std::string openKey = openFolder.File("credential.key");
  WriteKey(openKey, 0644);
  ExpectRefused(openKey, "chmod 600");
}

}  // namespace
}  // namespace corvanta
