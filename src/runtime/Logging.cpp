/*
 * Turns each logging call into an event and passes it, on the calling thread, to the loggers in
 * one process-wide list. The event takes its time when built; each logger then applies its own
 * threshold, formats the event and writes it under its own lock. The list, the on/off flags, the
 * critical-error action and the hooks sit in one shared state, while a per-thread flag can silence
 * a single thread. Critical errors go through the same log first, then to the hooks, and only then
 * raise, halt or carry on.
 */
#include "runtime/Logging.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "common/StrUtils.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

thread_local bool QuietThread = false;

// The logger list is filled before workers start and cleared after they
// stop; the lock keeps a stray late line from racing that.
struct TLoggingState {
  std::shared_mutex ListLock;
  std::vector<std::unique_ptr<TLogger>> Loggers;
  std::atomic<bool> Started{false};
  std::atomic<bool> Enabled{false};
  std::atomic<TCriticalErrorAction> Action{ceaRaiseException};
  std::mutex HooksLock;
  TCriticalErrorEventHooks Hooks;
};

// Built on first use, so code running during static initialisation can already log.
TLoggingState& State() {
  static TLoggingState state;
  return state;
}

// Exactly 8 characters, so the columns line up: a 5-letter name gets three spaces in front, a
// longer name keeps its first 8 characters.
std::string LevelText(TLogLevel level) {
  std::string text = EnumValueToString(level);
  if (text.size() > 8) text.resize(8);
  return std::string(8 - text.size(), ' ') + text;
}

std::string TimeStamp(TDateTime dateTime) {
  return FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", dateTime);
}

// The backslash must be escaped too: otherwise a backslash followed by the letter n in the text
// would read back as a line feed.
std::string EscapeCoded(std::string_view text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\\':
        result += "\\\\";
        break;
      default:
        result += c;
    }
  }
  return result;
}

std::string UnescapeCoded(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      result += text[i];
      continue;
    }
    const char next = text[++i];
    result += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return result;
}

class TFileLogStream : public TLogStream {
 public:
  explicit TFileLogStream(std::FILE* file) : FFile(file) {
    // Unbuffered, so a line reaches the file as it is written and is not lost if the process ends
    // abruptly. This must come before any other operation on the stream.
    std::setvbuf(FFile, nullptr, _IONBF, 0);
  }
  ~TFileLogStream() override { std::fclose(FFile); }
  void Write(std::string_view bytes) override { std::fwrite(bytes.data(), 1, bytes.size(), FFile); }

 private:
  std::FILE* FFile;
};

// The stream, or none with the system's reason.
std::pair<std::shared_ptr<TLogStream>, std::string> OpenLogFile(const std::string& fileName) {
  // Append mode creates a missing file and puts every write at the end, also
  // when another process writes to the file meanwhile.
  std::FILE* file = std::fopen(fileName.c_str(), "ab");
  if (!file) {
    // Read errno first, since the logging below may change it.
    const std::string reason = std::strerror(errno);
    DebugMsg("Exception in TFileLogger.Create: EFileError Cannot open file \"" + fileName + "\". " +
             reason);
    return {nullptr, reason};
  }
  return {std::make_shared<TFileLogStream>(file), ""};
}

}  // namespace

TLogEvent::TLogEvent(TLogLevel level) : FDateTime(LocalNow()), FLogLevel(level) {}

std::string TLogEvent::ReadableMsg() const {
  return TimeStamp(FDateTime) + " " + LevelText(FLogLevel) + " " + GetReadableMsg();
}

std::string TLogEvent::CodedMsg() const {
  return TimeStamp(FDateTime) + " " + std::to_string(FLogLevel) + " " +
         std::to_string(LogEventType()) + " " + EscapeCoded(GetCodedMsg());
}

TBasicLogEvent::TBasicLogEvent(std::string msg, TLogLevel level)
    : TLogEvent(level), FMsg(std::move(msg)) {}

// Expects the text part alone, without stamp, level and type; the event's time and level stay as
// constructed.
void TBasicLogEvent::LoadFromCodedMsg(std::string_view codedText) {
  FMsg = UnescapeCoded(codedText);
}

TLogger::TLogger(TLogLevel level, TLogType type) : FLogLevel(level), FLogType(type) {}

// The lock covers the write, so lines from different threads do not mix. DoLogMessage must not log
// back to the same logger, as the mutex is not recursive.
void TLogger::LogEvent(const TLogEvent& event) {
  if (event.LogLevel() < FLogLevel) return;
  std::lock_guard lock(FCriticalSection);
  DoLogMessage(FLogType == lt_Readable ? event.ReadableMsg() : event.CodedMsg());
}

std::string ToSingleByteText(std::string_view utf8) {
  std::string bytes;
  bytes.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    // The call moves i past the character, which is why the loop has no step of its own. U+00E9,
    // two bytes in UTF-8, becomes the single byte E9; U+20AC becomes '?'.
    const uint32_t codePoint = NextUtf8CodePoint(utf8, i);
    bytes += codePoint <= 255 ? static_cast<char>(codePoint) : '?';
  }
  return bytes;
}

TStreamLogger::TStreamLogger(TLogLevel level, std::shared_ptr<TLogStream> stream)
    : TLogger(level, lt_Readable), FStream(std::move(stream)) {}

void TStreamLogger::DoLogMessage(const std::string& line) {
  if (!FStream) return;
  FStream->Write(ToSingleByteText(line + "\r\n"));
}

// Opens the file once, before the base is built, because the result is split: the stream goes to
// the base and the reason to FOpenError.
TFileLogger::TFileLogger(TLogLevel level, const std::string& fileName)
    : TFileLogger(level, [&] {
        auto [stream, error] = OpenLogFile(fileName);
        return TOpened{std::move(stream), std::move(error)};
      }()) {}

TFileLogger::TFileLogger(TLogLevel level, TOpened opened)
    : TStreamLogger(level, std::move(opened.Stream)), FOpenError(std::move(opened.Error)) {}

TOutputDebugStringLogger::TOutputDebugStringLogger(TLogLevel level, TLogType type)
    : TLogger(level, type) {}

void TOutputDebugStringLogger::DoLogMessage(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

void StartLogging() {
  Assert(!State().Started, "StartLogging called while logging is already started");
  State().Started = true;
  State().Enabled = true;
}

void StopLogging() {
  auto& state = State();
  Assert(state.Started, "StopLogging called while logging is not started");
  // Turned off before the list is cleared, so new unforced events are turned away early; the
  // exclusive lock then waits for deliveries under way before the loggers are destroyed.
  state.Enabled = false;
  state.Started = false;
  std::unique_lock lock(state.ListLock);
  state.Loggers.clear();
}

bool LoggingStarted() { return State().Started; }

void AddLogger(std::unique_ptr<TLogger> logger) {
  std::unique_lock lock(State().ListLock);
  State().Loggers.push_back(std::move(logger));
}

// Matches by address; a pointer not in the list removes nothing. Calling this from inside a logger
// would deadlock, since delivery holds the list lock.
void RemoveLogger(const TLogger* logger) {
  std::unique_lock lock(State().ListLock);
  std::erase_if(State().Loggers, [logger](const auto& entry) { return entry.get() == logger; });
}

// The old value is saved before the flag is set, so an inner scope restores true and the outermost
// restores false. Destroy it on the thread that made it.
TQuietThreadScope::TQuietThreadScope() : FWasQuiet(QuietThread) { QuietThread = true; }

TQuietThreadScope::~TQuietThreadScope() { QuietThread = FWasQuiet; }

// `force` overrides only the enabled flag, not a quiet thread. The shared lock lets several
// threads deliver at once while keeping the loggers alive.
void LogEvent(const TLogEvent& event, bool force) {
  auto& state = State();
  if (QuietThread || (!state.Enabled && !force)) return;
  std::shared_lock lock(state.ListLock);
  for (auto& logger : state.Loggers) logger->LogEvent(event);
}

void LogMessage(const std::string& msg, TLogLevel level, bool force) {
  LogEvent(TBasicLogEvent(msg, level), force);
}

void DebugMsg(const std::string& msg) { LogMessage(msg, log_Debug); }
void LogWarning(const std::string& msg) { LogMessage(msg, log_Warning); }
void LogError(const std::string& msg) { LogMessage(msg, log_Error); }

std::string LogMessageForException(const std::exception& e, const std::string& msg) {
  return "Caught Exception: " + ExceptionClassName(e) + " " + e.what() + " in " + msg;
}

void LogException(const std::exception& e, const std::string& msg) {
  LogError(LogMessageForException(e, msg));
}

TCriticalErrorAction GetCriticalErrorAction() { return State().Action; }
void SetCriticalErrorAction(TCriticalErrorAction action) { State().Action = action; }

TCriticalErrorEventHooks SetCriticalErrorEventHooks(TCriticalErrorEventHooks hooks) {
  std::lock_guard lock(State().HooksLock);
  return std::exchange(State().Hooks, std::move(hooks));
}

void CriticalError(const std::string& msg, ECriticalErrorExceptionClass exceptionClass) {
  // Read once, so the level logged and the final step agree even if another thread changes the
  // action meanwhile.
  const TCriticalErrorAction action = GetCriticalErrorAction();
  const bool stops = action == ceaPauseExecution || action == ceaHaltProgram;
  LogMessage(msg, stops ? log_Critical : log_Warning);

  // Copied under the lock but called outside it, so a hook may replace the hooks or report another
  // critical error without deadlocking.
  TCriticalErrorEventHooks hooks;
  {
    std::lock_guard lock(State().HooksLock);
    hooks = State().Hooks;
  }
  if (hooks.Send) hooks.Send(exceptionClass);
  if (hooks.WaitForHandlersToFinish) {
    hooks.WaitForHandlersToFinish(CriticalErrorDetectedEventHandlerTimeout);
  }

  // Pausing for inspection has no meaning for a service: it carries on as
  // after logging only.
  if (action == ceaRaiseException) exceptionClass->Raise(msg);
  // Ends at once with status 255, running no destructors or exit handlers.
  if (action == ceaHaltProgram) std::_Exit(255);
}

void CriticalException(const std::exception& e, const std::string& msg) {
  CriticalError<ECriticalException>(LogMessageForException(e, msg));
}

// Under ceaHaltProgram the process ends inside CriticalError, so the debug assertion below is
// reached only with the other actions.
void CriticalErrorWithoutRaising(const std::string& msg,
                                 ECriticalErrorExceptionClass exceptionClass) {
  try {
    CriticalError(msg, exceptionClass);
  } catch (const std::exception&) {
    // Raised by the action, as asked; logged and sent already.
  }
#ifndef NDEBUG
  std::function<void(const std::string&)> assertionFailed;
  {
    std::lock_guard lock(State().HooksLock);
    assertionFailed = State().Hooks.DebugAssertionFailed;
  }
  if (assertionFailed) {
    assertionFailed(msg);
    return;
  }
  std::fprintf(stderr, "Assertion failed: %s\n", msg.c_str());
  std::abort();
#endif
}

}  // namespace corvanta
