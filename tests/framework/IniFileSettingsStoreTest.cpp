/*
 * Exercises a settings store that parses INI text into sections, serves typed values relative to a
 * current path, and writes the text back. A store built on a file saves when it is destroyed after
 * a change, or when UpdateFile is called, so many tests keep it in an inner block and read the
 * file only after that block closes. Stores built without a file are used for in-memory checks of
 * paths, conversions and text output. Number formatting depends on process-wide format settings,
 * which the fixture resets around each test.
 */
#include "framework/IniFileSettingsStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "TestSupport.h"
#include "common/Exceptions.h"
#include "common/FormatSettings.h"

namespace corvanta {
namespace {

using namespace std::string_literals;

class IniFileSettingsStoreTest : public ::testing::Test {
 protected:
  // Set both before and after, so a test that switches to a decimal comma neither inherits nor
  // leaves behind another regional form.
  void SetUp() override { SetFormatSettings(TFormatSettings::Invariant()); }
  void TearDown() override { SetFormatSettings(TFormatSettings::Invariant()); }

  test::TTempDirectory FFolder;
  // Initialized from FFolder, which must stay declared above it. Only the name is made here; the
  // file exists once a test or a store writes it.
  std::string FFile = FFolder.File("Settings.ini");
};

TEST_F(IniFileSettingsStoreTest, ReadingTrimsAndSkipsCommentsAndStrayLines) {
  // The cases include blanks around names and values, a CRLF line end, a line without "=" that
  // becomes a key with an empty value, and "a=b=c", which splits at the first "=" into a and
  // "b=c".
  test::WriteWholeFile(FFile,
                       "stray=before any section\n"
                       "; a comment\n"
                       "  [ Section ]  \n"
                       "   Key   =   value with blanks   \r\n"
                       "\n"
                       "NoEquals\n"
                       "Empty=\n"
                       "a=b=c\n");
  TIniFileSettingsStore store(FFile);
  store.SetPath("Section");
  EXPECT_EQ(store.GetString("Key", "?"), "value with blanks");
  EXPECT_EQ(store.GetString("key", "?"), "value with blanks") << "keys ignore case";
  EXPECT_TRUE(store.ValueExists("NoEquals"));
  EXPECT_EQ(store.GetString("NoEquals", "?"), "");
  EXPECT_EQ(store.GetString("Empty", "?"), "");
  EXPECT_EQ(store.GetString("a", "?"), "b=c");
  EXPECT_FALSE(store.ValueExists("stray"));
  // At the root only "Section" is listed, so the line before the first header created no section
  // of its own.
  store.SetPath("");
  EXPECT_EQ(store.GetSubPaths(), std::vector<std::string>{"Section"});
}

// Read by the usual rules, but the reader can be told which line went wrong.
TEST_F(IniFileSettingsStoreTest, AHeaderWithoutItsClosingBracketIsNamedByLine) {
  test::WriteWholeFile(FFile, "[A]\nk=1\n\n[B\nk=2\n[C]\n [D \nx=3\n");
  TIniFileSettingsStore store(FFile);
  EXPECT_EQ(store.ParseWarnings(),
            (std::vector<std::string>{
                "line 4: \"[B\" has no closing ']', so it opens no section and the settings below "
                "it are not read as that section's",
                "line 7: \"[D\" has no closing ']', so it opens no section and the settings below "
                "it are not read as that section's"}));
  EXPECT_FALSE(store.HasSection("B"));
  store.SetPath("A");
  EXPECT_EQ(store.GetString("k", "?"), "1") << "the first k of A stays";
  store.LoadFromString("[A]\nk=1\n");
  EXPECT_TRUE(store.ParseWarnings().empty()) << "a new read starts afresh";
}

TEST_F(IniFileSettingsStoreTest, FirstSectionOfANameWinsAndAWriteKeepsOne) {
  // "[a]" repeats "[A]" because section names ignore case. The later section is dropped whole
  // rather than merged: its x=9 does not override x=1, and its z is not found.
  test::WriteWholeFile(FFile, "[A]\nx=1\n[B]\ny=2\n[a]\nx=9\nz=3\n");
  {
    TIniFileSettingsStore store(FFile);
    store.SetPath("A");
    EXPECT_EQ(store.GetInteger("x", 0), 1);
    EXPECT_FALSE(store.ValueExists("z"));
    store.SetInteger("w", 4);
  }
  // The rewrite leaves out the repeated section, appends w to the end of A, and puts a blank line
  // after each section.
  EXPECT_EQ(test::ReadWholeFile(FFile), "[A]\nx=1\nw=4\n\n[B]\ny=2\n\n");
}

TEST_F(IniFileSettingsStoreTest, PathRules) {
  TIniFileSettingsStore store;
  // Each row is start, change and expected path. ".." removes the last part and stays put at the
  // root, a leading backslash starts again from the root, an empty change does nothing, and other
  // text is appended.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"A\\B\\C", "..", "A\\B"}, {"A", "..", ""},        {"", "..", ""}, {"A\\B", "\\X\\Y", "X\\Y"},
      {"", "Sub", "Sub"},        {"A", "Sub", "A\\Sub"}, {"A", "", "A"},
  };
  for (const auto& [start, change, expected] : cases) {
    store.SetPath(start);
    store.ChangePath(change);
    EXPECT_EQ(store.Path(), expected) << start << " + " << change;
  }
}

TEST_F(IniFileSettingsStoreTest, DeletePathLeavesDeeperSections) {
  TIniFileSettingsStore store;
  // "AB" shares its first letter with "A" but is no child of it, so it guards against matching
  // sections by bare prefix.
  store.LoadFromString("[A]\nk=1\n[A\\B]\nk=2\n[AB]\nk=3\n");
  store.DeletePath("A");
  EXPECT_FALSE(store.HasSection("A"));
  EXPECT_TRUE(store.HasSection("A\\B"));
  EXPECT_TRUE(store.HasSection("AB"));
  store.SetPath("A");
  // B is still listed under A although A has no section any more: sub-paths follow from the names
  // of deeper sections.
  EXPECT_EQ(store.GetSubPaths(), std::vector<std::string>{"B"});
}

TEST_F(IniFileSettingsStoreTest, TypedValuesAndTheirTextForms) {
  TIniFileSettingsStore store;
  store.SetPath("S");
  store.SetInteger("Int", -42);
  store.SetInt64("Big", 9000000000LL);
  // Widened to double, 0.1f is about 0.10000000149011612. Written with 15 significant digits it
  // becomes 0.100000001490116, which is still enough to get the same float back below.
  store.SetFloat("Single", static_cast<double>(0.1f));
  store.SetFloat("Whole", 20);
  store.SetBoolean("Yes", true);
  store.SetBoolean("No", false);
  store.SetString("Text", "hello world");
  EXPECT_EQ(store.StringData(),
            "[S]\nInt=-42\nBig=9000000000\nSingle=0.100000001490116\nWhole=20\nYes=1\nNo=0\n"
            "Text=hello world\n\n");
  EXPECT_EQ(store.GetInteger("Int", 0), -42);
  EXPECT_EQ(store.GetInt64("Big", 0), 9000000000LL);
  EXPECT_EQ(static_cast<float>(store.GetFloat("Single", 0)), 0.1f);
  EXPECT_TRUE(store.GetBoolean("Yes", false));
  EXPECT_FALSE(store.GetBoolean("No", true));
}

TEST_F(IniFileSettingsStoreTest, TextThatDoesNotConvertGivesTheDefault) {
  TIniFileSettingsStore store;
  // "0x" and "$" both mark hexadecimal: 0x1F is 16 + 15 = 31 and $14 is 16 + 4 = 20. "12abc" is
  // rejected as a whole instead of being read as 12.
  store.LoadFromString(
      "[S]\nHex=0x1F\nDollar=$14\nTrailing=12abc\nFloat=junk\nBool=7\nBadBool=x\n");
  store.SetPath("S");
  EXPECT_EQ(store.GetInteger("Hex", 0), 31);
  EXPECT_EQ(store.GetInteger("Dollar", 0), 20);
  EXPECT_EQ(store.GetInteger("Trailing", -1), -1);
  EXPECT_EQ(store.GetInteger("Missing", 5), 5);
  EXPECT_EQ(store.GetFloat("Float", 2.5), 2.5);
  EXPECT_TRUE(store.GetBoolean("Bool", false)) << "any non-zero integer is true";
  // Asked with both defaults, to show that the result is the caller's default and not a fixed
  // value.
  EXPECT_TRUE(store.GetBoolean("BadBool", true));
  EXPECT_FALSE(store.GetBoolean("BadBool", false));
}

// The file is read by every program and by people on other machines: its
// numbers never follow the user's regional form.
TEST_F(IniFileSettingsStoreTest, FloatsAreWrittenWithAPointWhateverTheRegionalSeparator) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  {
    TIniFileSettingsStore store(FFile);
    store.SetPath("S");
    store.SetFloat("Rate", 2.5);
    store.SetFloat("Reserve", 20.05);
  }
  EXPECT_EQ(test::ReadWholeFile(FFile), "[S]\nRate=2.5\nReserve=20.05\n\n");
  // The file written under the comma setting is read under both settings, so neither writing nor
  // reading may depend on the separator.
  for (const TFormatSettings& settings : {comma, TFormatSettings::Invariant()}) {
    SetFormatSettings(settings);
    TIniFileSettingsStore store(FFile);
    store.SetPath("S");
    EXPECT_EQ(store.GetFloat("Rate", 0), 2.5);
    EXPECT_FLOAT_EQ(static_cast<float>(store.GetFloat("Reserve", 0)), 20.05f);
  }
}

// Earlier versions wrote the regional form; such a file still loads.
TEST_F(IniFileSettingsStoreTest, ADecimalCommaFromAnEarlierVersionStillReads) {
  // The fixture's invariant settings are in force, so the comma is accepted without a regional
  // setting that asks for it. "2,5" reads as 2.5, while "2,5,1" is no number and gives the default
  // 7.
  test::WriteWholeFile(FFile, "[S]\nRate=2,5\nJunk=2,5,1\n");
  TIniFileSettingsStore store(FFile);
  store.SetPath("S");
  EXPECT_EQ(store.GetFloat("Rate", 0), 2.5);
  EXPECT_EQ(store.GetFloat("Junk", 7), 7);
}

TEST_F(IniFileSettingsStoreTest, NothingIsWrittenUntilTheStoreIsReleasedAfterAChange) {
  {
    TIniFileSettingsStore store(FFile);
    store.SetPath("S");
    // Asking for a missing key returns the default without storing it, so the store has no change
    // to save on release.
    EXPECT_EQ(store.GetString("Key", "default"), "default");
  }
  EXPECT_FALSE(std::filesystem::exists(FFile)) << "reading never creates the file";
  {
    TIniFileSettingsStore store(FFile);
    store.SetPath("S");
    store.SetString("Key", "v");
    EXPECT_FALSE(std::filesystem::exists(FFile)) << "no write-through";
  }
  EXPECT_EQ(test::ReadWholeFile(FFile), "[S]\nKey=v\n\n");
}

TEST_F(IniFileSettingsStoreTest, ACloneNeverReachesTheFile) {
  test::WriteWholeFile(FFile, "[S]\nKey=original\n");
  {
    TIniFileSettingsStore store(FFile);
    store.SetPath("S");
    auto clone = store.Clone();
    EXPECT_EQ(clone->Path(), "S");
    EXPECT_EQ(clone->GetString("Key", ""), "original");
    // The clone starts with the same path and values but holds its own copy, so this change shows
    // neither in the store nor in the file.
    clone->SetString("Key", "changed");
    EXPECT_EQ(store.GetString("Key", ""), "original");
  }
  // The exact comparison also rules out a rewrite with equal values, since saving would add a
  // blank line after the section.
  EXPECT_EQ(test::ReadWholeFile(FFile), "[S]\nKey=original\n");
}

TEST_F(IniFileSettingsStoreTest, ByteOrderMarksAreHonouredAndKept) {
  // The UTF-16 texts contain zero bytes, so they need the s suffix; a plain literal converted to
  // std::string would end at the first zero. Whatever the file's encoding, values are handed out
  // as UTF-8, where the last letter is C3 A9.
  const std::pair<const char*, std::string> cases[] = {
      {"UTF-8", std::string("\xEF\xBB\xBF[S]\nName=caf\xC3\xA9\n")},
      {"UTF-16LE", "\xFF\xFE[\0S\0]\0\n\0N\0a\0m\0e\0=\0c\0a\0f\0\xE9\0\n\0"s},
      {"UTF-16BE", "\xFE\xFF\0[\0S\0]\0\n\0N\0a\0m\0e\0=\0c\0a\0f\0\xE9\0\n"s},
  };
  for (const auto& [name, bytes] : cases) {
    test::WriteWholeFile(FFile, bytes);
    {
      TIniFileSettingsStore store(FFile);
      store.SetPath("S");
      EXPECT_EQ(store.GetString("Name", ""), "caf\xC3\xA9") << name;
      store.SetString("Name", "caf\xC3\xA9");
    }
    // Two bytes are enough to tell the three marks apart: EF BB, FF FE and FE FF.
    const std::string written = test::ReadWholeFile(FFile);
    // Rewritten with the same byte-order mark, hence the same encoding.
    EXPECT_EQ(written.substr(0, 2), bytes.substr(0, 2)) << name;
    TIniFileSettingsStore reread(FFile);
    reread.SetPath("S");
    EXPECT_EQ(reread.GetString("Name", ""), "caf\xC3\xA9") << name;
  }
}

TEST_F(IniFileSettingsStoreTest, JunkHugeAndMissingFilesNeverCrash) {
  EXPECT_NO_THROW(TIniFileSettingsStore(FFolder.File("missing.ini")));
  std::string junk;
  // 7919 is odd, so any 256 successive steps give every byte value once: 0, 239, 222 and so on.
  // The 4096 bytes hold 16 such rounds, zeros and line breaks included, and are the same on every
  // run.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) % 256);
  test::WriteWholeFile(FFile, junk);
  EXPECT_NO_THROW(TIniFileSettingsStore store(FFile));
  // A single line of 10 MiB must come back at full length, so the reader may not cut lines at a
  // fixed buffer size.
  test::WriteWholeFile(FFile, "[S]\nLong=" + std::string(10 * 1024 * 1024, 'x') + "\n");
  TIniFileSettingsStore store(FFile);
  store.SetPath("S");
  EXPECT_EQ(store.GetString("Long", "").size(), 10u * 1024 * 1024);
}

TEST_F(IniFileSettingsStoreTest, ValuesWithLineBreaksAreRefused) {
  TIniFileSettingsStore store;
  store.SetPath("S");
  // Saved as it is, this value would read back as a new section with a setting of its own. It is
  // refused when set, before anything is stored, so the key does not exist afterwards.
  EXPECT_THROW(store.SetString("Key", "a\n[Other]\nInjected=1"), EConvertError);
  EXPECT_THROW(store.SetString("Key", "a\rb"), EConvertError);
  EXPECT_FALSE(store.HasSection("Other"));
  EXPECT_FALSE(store.ValueExists("Key"));
}

// A write that fails (here: the file-size limit stands in for a full disk)
// raises to the caller and leaves the old file and no temporary behind.
TEST_F(IniFileSettingsStoreTest, FailedWriteLeavesTheOldFileIntact) {
  const std::string original = "[S]\nKey=old\n";
  test::WriteWholeFile(FFile, original);
  TIniFileSettingsStore store(FFile);
  store.SetPath("S");
  // 64 KiB is far above the 1024-byte limit set below, so the write is bound to fail.
  store.SetString("Key", std::string(64 * 1024, 'n'));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it makes the write
  // return an error instead, which the store can turn into EFileError; this must be in place
  // before the limit drops.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered. The hard one stays, because an unprivileged process could not
  // raise it again.
  limited.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  EXPECT_THROW(store.UpdateFile(), EFileError);
  // Limit and handler are restored before the checks, as the second UpdateFile below needs to
  // write the full 64 KiB.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(test::ReadWholeFile(FFile), original);
  for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path())) {
    EXPECT_EQ(entry.path().filename(), "Settings.ini") << "no temporary file is left";
  }
  // The value is not set again: the failed attempt kept the change pending, so calling UpdateFile
  // once more is enough to save it.
  store.UpdateFile();
  TIniFileSettingsStore reread(FFile);
  reread.SetPath("S");
  EXPECT_EQ(reread.GetString("Key", "").size(), 64u * 1024) << "a later write succeeds";
}

TEST_F(IniFileSettingsStoreTest, StreamsAndStringLists) {
  TIniFileSettingsStore store;
  store.LoadFromStrings({"[A]", "k=1"});
  // The empty last entry is the blank line that saving puts after a section.
  EXPECT_EQ(store.SaveToStrings(), (std::vector<std::string>{"[A]", "k=1", ""}));
  std::stringstream stream("[B]\nx=2\n");
  // Loading replaces the contents instead of adding to them, so section A from the list is gone.
  store.LoadFromStream(stream);
  EXPECT_FALSE(store.HasSection("A"));
  std::stringstream out;
  store.SaveToStream(out);
  EXPECT_EQ(out.str(), "[B]\nx=2\n\n");
  store.Clear();
  EXPECT_EQ(store.StringData(), "");
}

}  // namespace
}  // namespace corvanta
