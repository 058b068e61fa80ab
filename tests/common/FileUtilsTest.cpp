/*
 * Checks that ReadFileBytes gives the content of a readable file, even one of no bytes, and
 * nullopt for a missing path or a folder.
 */
#include "common/FileUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace corvanta {
namespace {

TEST(FileUtilsTest, ReadingTellsAnEmptyFileFromOneThatCannotBeRead) {
  test::TTempDirectory folder;
  test::WriteWholeFile(folder.File("empty.txt"), "");
  std::string large(200000, 'x');
  // A NUL as the last byte catches a reader that treats the content as a C string.
  large.back() = '\0';
  test::WriteWholeFile(folder.File("large.bin"), large);
  std::filesystem::create_directory(folder.File("folder"));

  EXPECT_EQ(ReadFileBytes(folder.File("empty.txt")), std::string());
  EXPECT_EQ(ReadFileBytes(folder.File("large.bin")), large) << "every byte, past a buffer's size";
  EXPECT_EQ(ReadFileBytes(folder.File("missing.txt")), std::nullopt);
  EXPECT_EQ(ReadFileBytes(folder.File("folder")), std::nullopt) << "a folder is no file";
}

}  // namespace
}  // namespace corvanta
