#include "app/ProgramOptions.h"

#include <ostream>
#include <string_view>

#include "common/FileUtils.h"
#include "common/ProgramFolders.h"

namespace corvanta {

namespace {
constexpr std::string_view DirOption = "--dir";
constexpr std::string_view DirOptionWithValue = "--dir=";
}  // namespace

std::optional<TProgramOptions> TakeProgramOptions(std::vector<std::string>& arguments) {
  TProgramOptions options;
  if (arguments.empty() || !arguments[0].starts_with(DirOption)) return options;
  if (arguments[0] == DirOption && arguments.size() >= 2) {
    options.Folder = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  } else if (arguments[0].starts_with(DirOptionWithValue)) {
    options.Folder = arguments[0].substr(DirOptionWithValue.size());
    arguments.erase(arguments.begin());
  } else {
    // "--dir" without its folder, or a word that only begins like it.
    return std::nullopt;
  }
  // An empty folder ("--dir=$UNSET") is a mistake, not the default folder.
  if (options.Folder.empty()) return std::nullopt;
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
