#include "app/ProgramOptions.h"

#include <ostream>
#include <string_view>

#include "common/FileUtils.h"
#include "common/ProgramFolders.h"

namespace corvanta {

namespace {
constexpr std::string_view DirOption = "--dir";
constexpr std::string_view DirOptionWithValue = "--dir=";
constexpr std::string_view DryRunOption = "--dry-run";
}  // namespace

std::optional<TProgramOptions> TakeProgramOptions(std::vector<std::string>& arguments) {
  TProgramOptions options;
  bool folderGiven = false;
  while (!arguments.empty()) {
    const std::string& word = arguments[0];
    if (word == DryRunOption) {
      options.DryRun = true;
      arguments.erase(arguments.begin());
    } else if (!word.starts_with(DirOption)) {
      break;
    } else if (word == DirOption && arguments.size() >= 2) {
      options.Folder = arguments[1];
      folderGiven = true;
      arguments.erase(arguments.begin(), arguments.begin() + 2);
    } else if (word.starts_with(DirOptionWithValue)) {
      options.Folder = word.substr(DirOptionWithValue.size());
      folderGiven = true;
      arguments.erase(arguments.begin());
    } else {
      // "--dir" without its folder, or a word that only begins like it.
      return std::nullopt;
    }
  }
  // An empty folder ("--dir=$UNSET") is a mistake, not the default folder.
  if (folderGiven && options.Folder.empty()) return std::nullopt;
  return options;
}

bool UseProgramFolder(const std::string& folder, const std::string& program, std::ostream& err) {
  try {
    if (!folder.empty()) ForceDirectories(folder);
  } catch (const std::exception& e) {
    err << program << ": " << e.what() << "\n";
    return false;
  }
  SetProgramFolder(folder);
  return true;
}

}  // namespace corvanta
