// Copies of web-service answers in the Data folder. Every new answer is kept
// gzip-compressed as "Data/<Source>-YYYYMMDD-HHMMSS.txt.gz" (local time of
// saving; `zcat` reads it back byte for byte), about a tenth of its size, so
// a month of answers fits a small box's SD card; the polling estimators also
// keep the latest answer, plain, as "Data/<Source>.txt" and read it back at
// start. Archived answers are deleted after a while so the folder cannot
// fill the disk; the latest copies are never deleted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/DateUtils.h"

namespace corvanta {

// "Data/<sourceName>-YYYYMMDD-HHMMSS.txt.gz" for the local time `savedAt`.
std::string ArchiveFileName(const std::string& sourceName, TDateTime savedAt);
// "Data/<sourceName>.txt".
std::string LatestResponseFileName(const std::string& sourceName);
// Writes `body`, gzip-compressed, to the archive file named for LocalNow(),
// and returns its name in the program folder ("Data/Amber-...txt.gz"); a
// second save in the same second replaces the first. EFileError on
// failure, which leaves no partial file behind.
std::string ArchiveResponse(const std::string& sourceName, std::string_view body);

constexpr int ArchiveRetentionDays = 30;
// Deletes the archive files whose time stamp is earlier than `cutoff` (local
// time), compressed or (written by earlier versions) plain. Only names of
// the archive form are touched. Returns how many went.
size_t DeleteArchivedResponsesBefore(TDateTime cutoff);

// `bytes` in the gzip format; EFileError if the compressor fails.
std::string GzipCompress(std::string_view bytes);
// The bytes a gzip text holds; EFileError when it is not one, or is cut off.
std::string GzipDecompress(std::string_view gzip);

}  // namespace corvanta
