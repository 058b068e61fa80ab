// Copies of web-service answers in the Data folder. Every new answer is kept
// as "Data/<Source>-YYYYMMDD-HHMMSS.txt" (local time of saving); the polling
// estimators also keep the latest answer as "Data/<Source>.txt" and read it
// back at start. Archived answers are deleted after a while so the folder
// cannot fill the disk; the latest copies are never deleted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/DateUtils.h"

namespace corvanta {

// "Data/<sourceName>-YYYYMMDD-HHMMSS.txt" for the local time `savedAt`.
std::string ArchiveFileName(const std::string& sourceName, TDateTime savedAt);
// "Data/<sourceName>.txt".
std::string LatestResponseFileName(const std::string& sourceName);
// Writes `body` byte for byte to the archive file named for LocalNow(); a
// second save in the same second replaces the first. EFileError on failure.
void ArchiveResponse(const std::string& sourceName, std::string_view body);

constexpr int ArchiveRetentionDays = 30;
// Deletes the archive files whose time stamp is earlier than `cutoff` (local
// time). Only names of the archive form are touched. Returns how many went.
size_t DeleteArchivedResponsesBefore(TDateTime cutoff);

}  // namespace corvanta
