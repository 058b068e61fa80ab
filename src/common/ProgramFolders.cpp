/*
 * Holds the program folder in one unsynchronised static string and builds the other paths from it
 * at each call, so a later SetProgramFolder affects only paths requested afterwards.
 */
#include "common/ProgramFolders.h"

#include <filesystem>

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

std::string ProgramFolderName() {
  const std::string folder = Folder().empty() ? "." : Folder();
  std::error_code error;
  std::string name = std::filesystem::absolute(folder, error).lexically_normal().string();
  if (error) name = folder;
  // Normalising "/srv/corvanta/." leaves a final slash; the root "/" keeps its own.
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

std::string ProgramFile(const std::string& name) { return Folder() + name; }

std::string DataFolder() { return ProgramFile("Data"); }

std::string DataFile(const std::string& name) { return DataFolder() + "/" + name; }

}  // namespace corvanta
