// Helpers shared by the test programs: scratch folders, environment
// variables and time zones that restore themselves, whole-file reads.
#pragma once

#include <optional>
#include <string>

namespace corvanta::test {

// A fresh folder under $TMPDIR (or /tmp), removed with its content at the end.
class TTempDirectory {
 public:
  TTempDirectory();
  ~TTempDirectory();
  TTempDirectory(const TTempDirectory&) = delete;
  TTempDirectory& operator=(const TTempDirectory&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string FPath;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class TScopedEnvironmentVariable {
 public:
  TScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
  ~TScopedEnvironmentVariable();

 private:
  std::string FName;
  std::optional<std::string> FOldValue;
};

// Sets TZ (and re-reads it) for the scope, for example "Australia/Brisbane".
class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const std::string& zone);
  ~TScopedTimeZone();

 private:
  TScopedEnvironmentVariable FVariable;
};

// The bytes of a file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace corvanta::test
