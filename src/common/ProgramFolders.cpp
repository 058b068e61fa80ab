#include "common/ProgramFolders.h"

#include "common/FileUtils.h"

namespace corvanta {

namespace {
std::string& Folder() {
  static std::string folder;
  return folder;
}
}  // namespace

std::string ProgramFolder() { return Folder(); }

void SetProgramFolder(const std::string& folder) {
  Folder() = IncludeTrailingPathDelimiter(folder);
}

std::string ProgramFile(const std::string& name) { return Folder() + name; }

std::string DataFolder() { return ProgramFile("Data"); }

std::string DataFile(const std::string& name) { return DataFolder() + "/" + name; }

}  // namespace corvanta
