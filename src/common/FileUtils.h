// Whole-file reads and crash-safe writes, and folder helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// How a text file is stored; files without a byte-order mark are UTF-8.
enum class TTextEncoding : uint8_t { Utf8, Utf8Bom, Utf16LE, Utf16BE };

// Bytes of a text file to UTF-8, noting the encoding its byte-order mark names.
std::string DecodeText(std::string_view bytes, TTextEncoding& encoding);
// UTF-8 text to bytes in `encoding`, with its byte-order mark.
std::string EncodeText(std::string_view text, TTextEncoding encoding);
// A whole text file as UTF-8; nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadTextFile(const std::string& path, TTextEncoding& encoding);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder with any missing parents; no error if it exists.
// EFileError when it cannot be created.
void ForceDirectories(const std::string& path);
// The file's bytes; nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);
// Writes `bytes` to a temporary file in the same folder and renames it over
// `path`, so a crash or a full disk never leaves a half-written file. An
// existing file keeps its permissions; a new one is readable by its owner
// only. Raises EFileError and leaves the old file intact on failure.
// Temporary files of `path` that a killed writer left behind (they may hold
// a protected key) are removed first once they are StaleTemporaryAge old;
// a younger one may belong to a writer still at work.
void WriteFileAtomically(const std::string& path, std::string_view bytes);
constexpr int StaleTemporaryAge = 60;  // seconds
// Writes (creating or replacing) a file directly; EFileError on failure.
void WriteFileBytes(const std::string& path, std::string_view bytes);
// Joins a folder and a name with '/'.
std::string IncludeTrailingPathDelimiter(const std::string& folder);
std::string ExtractFileDir(const std::string& path);

}  // namespace corvanta
