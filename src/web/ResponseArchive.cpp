/*
 * Stores web answers as time-stamped gzip files, unpacks gzip texts and deletes archive files by
 * age. ArchiveFileName puts the stamp into the name and ArchiveTimeStamp reads it back for the
 * deletion, so the two forms must stay in step. Failures of the compressor, the decompressor or
 * the write reach the caller as EFileError, while a deletion that fails is merely not counted.
 */
#include "web/ResponseArchive.h"

#include <dirent.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <string_view>

#include "common/Exceptions.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

constexpr std::string_view PlainSuffix = ".txt";
constexpr std::string_view CompressedSuffix = ".txt.gz";

// The time stamp of an archive file name "<Source>-YYYYMMDD-HHMMSS.txt.gz"
// (or ".txt", as earlier versions wrote them).
std::optional<TDateTime> ArchiveTimeStamp(const std::string& name) {
  constexpr size_t stampLength = 15;  // YYYYMMDD-HHMMSS
  const std::string suffix(name.ends_with(CompressedSuffix) ? CompressedSuffix : PlainSuffix);
  // The 2 stands for the dash and at least one character of source name: "A-", 15 stamp characters
  // and ".txt" make 21, the shortest plain name accepted. It also keeps the index arithmetic below
  // from wrapping.
  if (name.size() < stampLength + suffix.size() + 2) return std::nullopt;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  const size_t stampStart = name.size() - suffix.size() - stampLength;
  if (name[stampStart - 1] != '-') return std::nullopt;
  TDateTimeParts parts;
  char separator = 0;
  char rest = 0;
  // The eighth conversion reads the dot that opens the suffix, which shows that the seconds end
  // where they should.
  if (std::sscanf(name.c_str() + stampStart, "%4d%2d%2d%c%2d%2d%2d%c", &parts.Year, &parts.Month,
                  &parts.Day, &separator, &parts.Hour, &parts.Minute, &parts.Second, &rest) != 8 ||
      separator != '-' || rest != '.') {
    return std::nullopt;
  }
  // The widths in sscanf are only maximums, and %d also accepts signs and leading spaces, so each
  // position is checked for a digit. Offset 8 is the dash after the eight date digits.
  for (size_t i = stampStart; i < stampStart + stampLength; ++i) {
    if (i != stampStart + 8 && (name[i] < '0' || name[i] > '9')) return std::nullopt;
  }
  if (!IsValidDateTime(parts)) return std::nullopt;
  return EncodeParts(parts);
}

}  // namespace

std::string ArchiveFileName(const std::string& sourceName, TDateTime savedAt) {
  return DataFile(sourceName + "-" + GetDateTimeStr(savedAt) + std::string(CompressedSuffix));
}

// Having no stamp, this name is passed over by the deletion, unless the source name itself ends in
// one.
std::string LatestResponseFileName(const std::string& sourceName) {
  return DataFile(sourceName + std::string(PlainSuffix));
}

std::string ArchiveResponse(const std::string& sourceName, std::string_view body) {
  const std::string fileName = ArchiveFileName(sourceName, LocalNow());
  // Packed before the file is opened, so a compressor failure leaves nothing on disk.
  const std::string compressed = GzipCompress(body);
  try {
    WriteFileBytes(fileName, compressed);
  } catch (const EFileError&) {
    // A cut-off copy (a full disk, the file-size limit) would not unpack.
    ::unlink(fileName.c_str());
    throw;
  }
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is kept.
  return "Data/" + fileName.substr(fileName.rfind('/') + 1);
}

std::string GzipCompress(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  constexpr int GzipWindowBits = 15 + 16;
  constexpr int MemoryLevel = 8;
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GzipWindowBits, MemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw EFileError("Cannot start the gzip compressor");
  }
  // deflateBound gives the largest size the output can reach, so a single deflate call with
  // Z_FINISH is enough and anything but Z_STREAM_END is a failure.
  std::string compressed(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  // Ended before the result is tested, so the throw below does not leak the stream's memory.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw EFileError("The gzip compressor failed");
  return compressed;
}

std::string GzipDecompress(std::string_view gzip) {
  z_stream stream{};
  constexpr int GzipWindowBits = 15 + 16;
  if (inflateInit2(&stream, GzipWindowBits) != Z_OK) {
    throw EFileError("Cannot start the gzip decompressor");
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  std::string bytes;
  char buffer[16384];
  // A text cut off ends in Z_BUF_ERROR (no progress possible), a damaged
  // one in Z_DATA_ERROR.
  int result = Z_OK;
  // Each round yields at most 16384 bytes, so a text of 40000 needs at least three. Output
  // gathered before an error is discarded by the throw after the loop.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    bytes.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw EFileError("Not a whole gzip text");
  return bytes;
}

size_t DeleteArchivedResponsesBefore(TDateTime cutoff) {
  const std::string folder = DataFolder();
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return 0;
  size_t deleted = 0;
  while (const dirent* entry = ::readdir(directory)) {
    // Copied because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    const auto stamp = ArchiveTimeStamp(name);
    // Age comes from the name, not the file's times. A stamp equal to the cutoff is kept, and
    // names without a valid stamp are left alone.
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
