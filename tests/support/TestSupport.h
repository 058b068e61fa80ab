// Helpers shared by the test programs: scratch folders, environment
// variables and time zones that restore themselves, whole-file reads, a
// frozen zoned clock, a capture of the log and a patient wait.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"
#include "runtime/Waits.h"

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

// The C library's locale for the scope, set the way a toolkit sets it from
// the environment (setlocale with LC_ALL, LANG and LC_ALL set too), and
// the window's regional form read from it as the desktop program does.
// Everything is put back at the end. Installed() is false when the system
// has no such locale (then nothing was changed).
class TScopedLocale {
 public:
  explicit TScopedLocale(const std::string& name);
  ~TScopedLocale();
  TScopedLocale(const TScopedLocale&) = delete;
  TScopedLocale& operator=(const TScopedLocale&) = delete;
  bool Installed() const { return FInstalled; }

 private:
  bool FInstalled = false;
  std::string FOldLocale;
  TScopedEnvironmentVariable FLang;
  TScopedEnvironmentVariable FAll;
};
// Whether the system has the locale `name` (for example "de_DE.UTF-8").
bool LocaleInstalled(const std::string& name);
// Why a test that needs the locale `name` is skipped on a system without it.
std::string MissingLocaleReason(const std::string& name);

// The bytes of a file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
// A gzip file unpacked by the zcat program, as a user reads an archived
// answer; "" with a test failure when zcat fails.
std::string Zcat(const std::string& path);

// A Unix socket file at `path` as a program that was killed leaves it:
// bound once, never removed, with nothing listening on it.
void LeaveStaleSocket(const std::string& path);

// A clock frozen at one instant whose local reading is that instant in the
// zone in force, as the system clock's is. The mock clock reads the same for
// local time and UTC, so it cannot show which of the two a step used. Its
// monotonic clock reads as far as its UTC, so one clock after another at a
// later instant is that much time passing.
class TZonedFrozenClock : public TTimeSource {
 public:
  explicit TZonedFrozenClock(TDateTime utc) : FUTC(utc) {}

 protected:
  TDateTime InternalLocalNow() const override { return UTCToLocal(FUTC); }
  TDateTime InternalUTCNow() const override { return FUTC; }
  TMonotonicTime InternalMonotonicNow() const override {
    return TMonotonicTime(std::chrono::milliseconds(DateTimeToMilliseconds(FUTC)));
  }

 private:
  TDateTime FUTC;
};

// Collects the readable log lines written while it exists (starting logging
// if nobody has). Lines arrive from any thread.
class TLogCapture {
 public:
  explicit TLogCapture(TLogLevel threshold = log_Debug);
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  // Each line as written, without its CR LF.
  std::vector<std::string> Lines() const;
  // The lines whose message part (after stamp and level) contains `text`.
  std::vector<std::string> LinesContaining(const std::string& text) const;
  void Clear();

 private:
  class TCaptureStream;
  std::shared_ptr<TCaptureStream> FStream;
  const TLogger* FLogger = nullptr;
  bool FStartedLogging = false;
};

// How long a test waits for what another thread or process does: generous,
// as the machine is shared and the sanitizer builds are slow.
constexpr int PatienceMs = 15'000;
constexpr std::chrono::milliseconds Patience{PatienceMs};

// Polls `condition` until it holds (true) or `timeout` has passed (false).
bool Eventually(const TBooleanFunction& condition, std::chrono::milliseconds timeout = Patience);

}  // namespace corvanta::test
