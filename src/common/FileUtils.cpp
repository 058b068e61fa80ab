/*
 * Reads and writes whole files, and converts text between UTF-8 in memory and the encoding marked
 * at the start of a file. DecodeText reports the encoding it found, and passing that to EncodeText
 * restores the same form for writing. Atomic writes fill a temporary file beside the target, flush
 * it and rename it into place, in that order. Failed reads return an empty optional, while failed
 * writes raise EFileError.
 */
#include "common/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/Exceptions.h"
#include "common/StrUtils.h"

namespace corvanta {

namespace {

// Takes the error number as an argument because clean-up calls such as close and unlink may change
// errno first.
[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path, int error) {
  throw EFileError(what + " \"" + path + "\": " + std::strerror(error));
}

// Writes every byte, retrying short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept only part of the data; the loop goes on with what remains.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// The temporary files of `path` ("<name>.tmp-XXXXXX", as mkstemp makes
// them) older than StaleTemporaryAge, unlinked; failures are left for the
// next write.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = ExtractFileDir(path);
  // For "data/a.ini" this is "a.ini.tmp-", matched against bare names in the folder.
  const std::string prefix = path.substr(folder.empty() ? 0 : path.find_last_of('/') + 1) + ".tmp-";
  constexpr size_t suffixLength = 6;
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return;
  const time_t cutoff = ::time(nullptr) - StaleTemporaryAge;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + suffixLength || !name.starts_with(prefix)) continue;
    const std::string file = IncludeTrailingPathDelimiter(folder) + std::string(name);
    struct stat info {};
    // lstat does not follow links, so a symbolic link is left alone. The age limit spares a
    // temporary that another writer may still be filling.
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime < cutoff) {
      ::unlink(file.c_str());
    }
  }
  ::closedir(directory);
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void ForceDirectories(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return;
  const std::string parent = ExtractFileDir(path);
  // Creates the parents first. The comparison stops the recursion at "/", which is its own parent.
  if (!parent.empty() && parent != path) ForceDirectories(parent);
  if (::mkdir(path.c_str(), 0777) == 0) return;
  const int error = errno;
  // EEXIST alone is no success: a file of that name is not a folder.
  if (error != EEXIST || !DirectoryExists(path))
    RaiseFileError("Cannot create folder", path, error);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  // Plain reads, so a failing read (a folder, an I/O error) is told apart
  // from an empty file; a stream copy reports both the same way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return bytes;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  RemoveStaleTemporaries(path);
  std::string temporary = path + ".tmp-XXXXXX";
  // mkstemp fills in the X characters in place and creates the file. It must share the target's
  // folder, since rename cannot cross file systems.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) RaiseFileError("Cannot create a temporary file for", path, errno);

  struct stat existing {};
  const bool keepMode = ::stat(path.c_str(), &existing) == 0;
  // An existing target's permission bits are carried over, as the rename would otherwise replace
  // them with mkstemp's. fsync comes before the rename so that the name does not point to
  // unwritten data after a crash.
  const bool ok = (!keepMode || ::fchmod(fd, existing.st_mode & 07777) == 0) &&
                  WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const int writeError = errno;
  // close stands first so that it runs even after a failed write, and it can itself report a late
  // write error. The earlier errno was saved because close may overwrite it.
  if (::close(fd) != 0 || !ok) {
    const int error = ok ? errno : writeError;
    ::unlink(temporary.c_str());
    RaiseFileError("Cannot write file", path, error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    RaiseFileError("Cannot replace file", path, error);
  }
  // Make the rename itself durable.
  const std::string folder = ExtractFileDir(path);
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  // The new content is already in place here, so failing to open or sync the folder is not
  // reported.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// Truncates the target and writes in place, so a failure can leave it partly written;
// WriteFileAtomically avoids that.
void WriteFileBytes(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) RaiseFileError("Cannot create file", path, errno);
  const bool ok = WriteAll(fd, bytes);
  const int error = errno;
  if (::close(fd) != 0 || !ok) RaiseFileError("Cannot write file", path, ok ? errno : error);
}

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// "a.ini" gives an empty string, "/a.ini" gives "/" and "data/a.ini" gives "data".
std::string ExtractFileDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace corvanta

namespace corvanta {

namespace {

// The size of the code point sets the length, one to four bytes: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unitAt = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8) | b : (b << 8) | a;
  };
  // An odd byte at the end is dropped, as it cannot form a unit.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // step over i skips the second half.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  auto put = [&](uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  for (size_t i = 0; i < text.size();) {
    // This call has to advance i, since the loop has no other step.
    const uint32_t codePoint = NextUtf8CodePoint(text, i);
    if (codePoint >= 0x10000) {
      put(0xD800 + ((codePoint - 0x10000) >> 10));
      put(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      put(codePoint);
    }
  }
  return out;
}

}  // namespace

// Removes the byte order mark and records which one it was. Without a mark the bytes are taken as
// UTF-8 unchecked; input shorter than a mark, even empty, simply does not match.
std::string DecodeText(std::string_view bytes, TTextEncoding& encoding) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = TTextEncoding::Utf8Bom;
    return std::string(bytes.substr(3));
  }
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    encoding = TTextEncoding::Utf16LE;
    return Utf16ToUtf8(bytes.substr(2), false);
  }
  if (bytes.substr(0, 2) == "\xFE\xFF") {
    encoding = TTextEncoding::Utf16BE;
    return Utf16ToUtf8(bytes.substr(2), true);
  }
  encoding = TTextEncoding::Utf8;
  return std::string(bytes);
}

std::string EncodeText(std::string_view text, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + std::string(text);
    case TTextEncoding::Utf16LE:
      return "\xFF\xFE" + Utf8ToUtf16(text, false);
    case TTextEncoding::Utf16BE:
      return "\xFE\xFF" + Utf8ToUtf16(text, true);
    case TTextEncoding::Utf8:
      break;
  }
  return std::string(text);
}

std::optional<std::string> ReadTextFile(const std::string& path, TTextEncoding& encoding) {
  auto bytes = ReadFileBytes(path);
  // On failure `encoding` keeps whatever value the caller gave it.
  if (!bytes) return std::nullopt;
  return DecodeText(*bytes, encoding);
}

}  // namespace corvanta
