// The process-wide log. Any thread may call the logging functions at any time;
// each call becomes one event handed to every logger in the list, and each
// logger writes it as one line if the event reaches its threshold.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/DateUtils.h"
#include "common/EnumUtils.h"
#include "common/Exceptions.h"

namespace corvanta {

CORVANTA_ENUM(TLogLevel, uint8_t, log_Never, log_Debug, log_Verbose, log_Normal, log_Warning,
              log_Error, log_Critical);
CORVANTA_ENUM(TLogType, uint8_t, lt_Readable, lt_Coded);
CORVANTA_ENUM(TCriticalErrorAction, uint8_t, ceaRaiseException, ceaLogOnly, ceaPauseExecution,
              ceaHaltProgram);

// The base of every critical error (lock misuse, use after free, ...).
CORVANTA_DECLARE_EXCEPTION(ECriticalError, Exception);
CORVANTA_DECLARE_EXCEPTION(ECriticalException, ECriticalError);
using ECriticalErrorExceptionClass = TExceptionClassRef;

class TLogEvent {
 public:
  TLogEvent(TLogLevel level);
  virtual ~TLogEvent() = default;

  TDateTime DateTime() const { return FDateTime; }
  TLogLevel LogLevel() const { return FLogLevel; }

  virtual std::string GetReadableMsg() const = 0;
  virtual std::string GetCodedMsg() const { return GetReadableMsg(); }
  virtual void LoadFromCodedMsg(std::string_view codedText) = 0;
  virtual int LogEventType() const = 0;

  // "dd/mm/yyyy hh:nn:ss.zzz" + level right-aligned in 8 + the text.
  std::string ReadableMsg() const;
  // Stamp, level number, event type and the text with \n, \r and \\ escaped.
  std::string CodedMsg() const;

 private:
  TDateTime FDateTime;
  TLogLevel FLogLevel;
};

class TBasicLogEvent : public TLogEvent {
 public:
  TBasicLogEvent(std::string msg, TLogLevel level);
  const std::string& Msg() const { return FMsg; }
  std::string GetReadableMsg() const override { return FMsg; }
  void LoadFromCodedMsg(std::string_view codedText) override;
  int LogEventType() const override { return 1; }

 private:
  std::string FMsg;
};

class TLogger {
 public:
  TLogger(TLogLevel level, TLogType type);
  virtual ~TLogger() = default;
  TLogLevel LogLevel() const { return FLogLevel; }
  TLogType LogType() const { return FLogType; }
  // Writes the event as one line if it is at or above the threshold.
  void LogEvent(const TLogEvent& event);

 protected:
  virtual void DoLogMessage(const std::string& line) = 0;

 private:
  std::mutex FCriticalSection;
  TLogLevel FLogLevel;
  TLogType FLogType;
};

// Where a stream logger's bytes go.
class TLogStream {
 public:
  virtual ~TLogStream() = default;
  // One write call with the whole line; failures are ignored.
  virtual void Write(std::string_view bytes) = 0;
};

// Each line gets CR LF and is written one byte per character: code points up
// to 255 as themselves, anything else as '?'.
class TStreamLogger : public TLogger {
 public:
  TStreamLogger(TLogLevel level, std::shared_ptr<TLogStream> stream);

 protected:
  void DoLogMessage(const std::string& line) override;

 private:
  std::shared_ptr<TLogStream> FStream;
};

// Appends to a file that other processes may read and write meanwhile. A file
// that cannot be opened leaves a logger that drops every line; OpenError
// says why, so the program can tell its user.
class TFileLogger : public TStreamLogger {
 public:
  TFileLogger(TLogLevel level, const std::string& fileName);
  // Empty when the file is open; else the system's reason.
  const std::string& OpenError() const { return FOpenError; }

 private:
  struct TOpened {
    std::shared_ptr<TLogStream> Stream;
    std::string Error;
  };
  TFileLogger(TLogLevel level, TOpened opened);

  std::string FOpenError;
};

// The debugger's output channel; on this platform, standard error.
class TOutputDebugStringLogger : public TLogger {
 public:
  TOutputDebugStringLogger(TLogLevel level, TLogType type = lt_Readable);

 protected:
  void DoLogMessage(const std::string& line) override;
};

// UTF-8 text as one byte per character, '?' above code point 255.
std::string ToSingleByteText(std::string_view utf8);

void StartLogging();
void StopLogging();
bool LoggingStarted();
// The list owns the logger from here on; StopLogging destroys it.
void AddLogger(std::unique_ptr<TLogger> logger);
// Takes one logger out of the list and destroys it.
void RemoveLogger(const TLogger* logger);

// While it lives, nothing the thread that made it logs is written: the
// decisions a replay works out again are not the program's own. Scopes nest.
class TQuietThreadScope {
 public:
  TQuietThreadScope();
  ~TQuietThreadScope();
  TQuietThreadScope(const TQuietThreadScope&) = delete;
  TQuietThreadScope& operator=(const TQuietThreadScope&) = delete;

 private:
  bool FWasQuiet;
};

void LogEvent(const TLogEvent& event, bool force = false);
void LogMessage(const std::string& msg, TLogLevel level, bool force = false);
void DebugMsg(const std::string& msg);
void LogWarning(const std::string& msg);
void LogError(const std::string& msg);
std::string LogMessageForException(const std::exception& e, const std::string& msg);
void LogException(const std::exception& e, const std::string& msg);

TCriticalErrorAction GetCriticalErrorAction();
void SetCriticalErrorAction(TCriticalErrorAction action);
constexpr int CriticalErrorDetectedEventHandlerTimeout = 5000;

// Logs, notifies the critical-error event's handlers (waiting for them at
// most CriticalErrorDetectedEventHandlerTimeout ms), then acts by the
// critical-error action: by default raises `exceptionClass` with `msg`.
void CriticalError(const std::string& msg, ECriticalErrorExceptionClass exceptionClass);
template <class E>
void CriticalError(const std::string& msg) {
  CriticalError(msg, ExceptionClassOf<E>());
}
void CriticalException(const std::exception& e, const std::string& msg);
// CriticalError for code that must not raise (a destructor): what the action
// raises is caught here. A broken rule found there is a programming error, so
// a debug build then fails an assertion (see DebugAssertionFailed below).
void CriticalErrorWithoutRaising(const std::string& msg,
                                 ECriticalErrorExceptionClass exceptionClass);
template <class E>
void CriticalErrorWithoutRaising(const std::string& msg) {
  CriticalErrorWithoutRaising(msg, ExceptionClassOf<E>());
}

// The critical-error event lives with the event despatchers; they plug it in
// here. Without hooks a send does nothing and there is nothing to wait for.
struct TCriticalErrorEventHooks {
  std::function<void(ECriticalErrorExceptionClass)> Send;
  std::function<bool(int timeoutMs)> WaitForHandlersToFinish;
  // The assertion of CriticalErrorWithoutRaising in a debug build, called
  // with the message; unset, the program aborts. A test sets it to see the
  // assertion fail without dying; a release build never calls it.
  std::function<void(const std::string& msg)> DebugAssertionFailed;
};
// Returns the hooks it replaced, so a temporary set can be undone.
TCriticalErrorEventHooks SetCriticalErrorEventHooks(TCriticalErrorEventHooks hooks);

}  // namespace corvanta
