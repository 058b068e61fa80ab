/*
 * Helpers that give a test its own folder, environment, locale and view of the log, and read or
 * write whole files. The scoped objects change state of the whole process, so they must end in the
 * reverse order of their creation, or an older value is put back too early. A log capture shares
 * its text with a logger that it registers for its lifetime, and reads the lines back from there.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/FormatSettings.h"

namespace corvanta::test {

TTempDirectory::TTempDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so it needs the string's
  // own writable buffer, and FPath is copied only after that.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvanta-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDirectory::~TTempDirectory() {
  std::error_code ignored;
  // Restore write access first, in case a test made a folder read-only.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // The iterator hands out a folder before it steps into it, so access restored here comes in time
  // for the descent.
  for (auto& entry : std::filesystem::recursive_directory_iterator(FPath, ignored)) {
    if (entry.is_directory(ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(FPath, ignored);
}

std::string TTempDirectory::File(const std::string& name) const { return FPath + "/" + name; }

// Binding creates the socket's file and closing the handle does not remove it, which leaves a path
// where nobody listens. The ASSERT macros return from the function, so it has to be void.
void LeaveStaleSocket(const std::string& path) {
  const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(handle, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below takes the closing zero as well.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(handle);
}

std::string Zcat(const std::string& path) {
  // The path goes to a shell between single quotes, so a quote inside it would end the argument
  // early.
  if (path.find('\'') != std::string::npos) {
    ADD_FAILURE() << "Zcat takes no path with a quote: " << path;
    return "";
  }
  std::FILE* pipe = ::popen(("zcat -- '" + path + "'").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run zcat";
    return "";
  }
  std::string bytes;
  char buffer[65536];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) bytes.append(buffer, got);
  // This is a wait status, not the exit code: an exit with 1 shows as 256 on Linux. An empty file
  // also gives "", but without a test failure.
  const int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "zcat " << path << " failed with status " << status;
    return "";
  }
  return bytes;
}

TScopedEnvironmentVariable::TScopedEnvironmentVariable(std::string name,
                                                       std::optional<std::string> value)
    : FName(std::move(name)) {
  // The old value is copied before the change, which may invalidate getenv's pointer. A variable
  // that was not set leaves FOldValue empty and is removed again at the end, unlike one set to "".
  if (const char* old = std::getenv(FName.c_str())) FOldValue = old;
  if (value) {
    ::setenv(FName.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(FName.c_str());
  }
}

TScopedEnvironmentVariable::~TScopedEnvironmentVariable() {
  if (FOldValue) {
    ::setenv(FName.c_str(), FOldValue->c_str(), 1);
  } else {
    ::unsetenv(FName.c_str());
  }
}

// The member sets TZ before the body runs, so tzset reads the new zone.
TScopedTimeZone::TScopedTimeZone(const std::string& zone) : FVariable("TZ", zone) { ::tzset(); }

TScopedTimeZone::~TScopedTimeZone() { ::tzset(); }

bool LocaleInstalled(const std::string& name) {
  // This builds a separate locale object, so asking does not change the process's locale.
  locale_t found = ::newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  if (!found) return false;
  ::freelocale(found);
  return true;
}

std::string MissingLocaleReason(const std::string& name) {
  return "the " + name + " locale is not generated on this machine (scripts/setup generates it)";
}

// The old locale's name is copied before setlocale is called again, which may overwrite the
// returned string. When the locale is missing, the process keeps its old one and its format
// settings, though LANG and LC_ALL are set all the same.
TScopedLocale::TScopedLocale(const std::string& name)
    : FOldLocale(::setlocale(LC_ALL, nullptr)), FLang("LANG", name), FAll("LC_ALL", name) {
  FInstalled = ::setlocale(LC_ALL, name.c_str()) != nullptr;
  if (FInstalled) SetFormatSettings(TFormatSettings::FromSystemLocale());
}

TScopedLocale::~TScopedLocale() {
  ::setlocale(LC_ALL, FOldLocale.c_str());
  // The format settings end as the invariant ones, whatever they were before this object.
  SetFormatSettings(TFormatSettings::Invariant());
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace corvanta::test

namespace corvanta::test {

// Holds the log as one text behind a mutex, since lines may be written on one thread while the
// test reads on another.
class TLogCapture::TCaptureStream : public TLogStream {
 public:
  void Write(std::string_view bytes) override {
    std::lock_guard lock(FMutex);
    FText.append(bytes);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(FMutex);
    std::vector<std::string> lines;
    size_t start = 0;
    // Only finished lines count: "a\r\nb\r\nc" gives "a" and "b", and "c" is left out until its
    // line end is written.
    for (size_t end = FText.find("\r\n"); end != std::string::npos;
         end = FText.find("\r\n", start)) {
      lines.push_back(FText.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  void Clear() {
    std::lock_guard lock(FMutex);
    FText.clear();
  }

 private:
  mutable std::mutex FMutex;
  std::string FText;
};

TLogCapture::TLogCapture(TLogLevel threshold) : FStream(std::make_shared<TCaptureStream>()) {
  // Logging is started only when it is not running, and FStartedLogging remembers that, so the
  // destructor does not stop logging that someone else started.
  if (!LoggingStarted()) {
    StartLogging();
    FStartedLogging = true;
  }
  auto logger = std::make_unique<TStreamLogger>(threshold, FStream);
  // The plain pointer is taken before ownership moves away, because the destructor needs it to
  // remove this logger.
  FLogger = logger.get();
  AddLogger(std::move(logger));
}

TLogCapture::~TLogCapture() {
  RemoveLogger(FLogger);
  if (FStartedLogging) StopLogging();
}

std::vector<std::string> TLogCapture::Lines() const { return FStream->Lines(); }

// Looks in the message alone, so a level's name does not match by itself. The time takes 24
// characters, the level 8 and a separator 1, which puts the message at index 33.
std::vector<std::string> TLogCapture::LinesContaining(const std::string& text) const {
  std::vector<std::string> matching;
  for (const std::string& line : Lines()) {
    // The message starts after "dd/mm/yyyy hh:nn:ss.zzz " and the 8-wide level.
    if (line.size() > 33 && line.find(text, 33) != std::string::npos) matching.push_back(line);
  }
  return matching;
}

void TLogCapture::Clear() { FStream->Clear(); }

bool Eventually(const TBooleanFunction& condition, std::chrono::milliseconds timeout) {
  return WaitForFunction(condition, static_cast<int>(timeout.count()));
}

}  // namespace corvanta::test
