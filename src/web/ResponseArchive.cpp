#include "web/ResponseArchive.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

// The time stamp of an archive file name "<Source>-YYYYMMDD-HHMMSS.txt".
std::optional<TDateTime> ArchiveTimeStamp(const std::string& name) {
  constexpr size_t stampLength = 15;  // YYYYMMDD-HHMMSS
  const std::string suffix = ".txt";
  if (name.size() < stampLength + suffix.size() + 2) return std::nullopt;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  const size_t stampStart = name.size() - suffix.size() - stampLength;
  if (name[stampStart - 1] != '-') return std::nullopt;
  TDateTimeParts parts;
  char separator = 0;
  char rest = 0;
  if (std::sscanf(name.c_str() + stampStart, "%4d%2d%2d%c%2d%2d%2d%c", &parts.Year, &parts.Month,
                  &parts.Day, &separator, &parts.Hour, &parts.Minute, &parts.Second, &rest) != 8 ||
      separator != '-' || rest != '.') {
    return std::nullopt;
  }
  for (size_t i = stampStart; i < stampStart + stampLength; ++i) {
    if (i != stampStart + 8 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  if (!IsValidDateTime(parts)) return std::nullopt;
  return EncodeParts(parts);
}

}  // namespace

std::string ArchiveFileName(const std::string& sourceName, TDateTime savedAt) {
  return DataFile(sourceName + "-" + GetDateTimeStr(savedAt) + ".txt");
}

std::string LatestResponseFileName(const std::string& sourceName) {
  return DataFile(sourceName + ".txt");
}

void ArchiveResponse(const std::string& sourceName, std::string_view body) {
  WriteFileBytes(ArchiveFileName(sourceName, LocalNow()), body);
}

size_t DeleteArchivedResponsesBefore(TDateTime cutoff) {
  const std::string folder = DataFolder();
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return 0;
  size_t deleted = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    const auto stamp = ArchiveTimeStamp(name);
    if (!stamp || *stamp >= cutoff) continue;
    if (::unlink((folder + "/" + name).c_str()) == 0) ++deleted;
  }
  ::closedir(directory);
  if (deleted > 0) {
    DebugMsg("Deleted " + std::to_string(deleted) + " archived responses older than " +
             FormatDateTime("dd/mm/yyyy hh:nn:ss", cutoff));
  }
  return deleted;
}

}  // namespace corvanta
