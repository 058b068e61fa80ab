// A byte stream to a device, independent of the transport. Every transport
// operation holds the connection's named lock and reaches the transport only
// while the link is up; transport exceptions become a logged disconnect, and
// the loss of a link that was up is reported once (OnDisconnected).
//
// The automatic mode (Enabled: keep the link up, reconnect every
// ConnectionRetryPeriod seconds, drop it after ActivityTimeout idle seconds,
// keep-alive lines) and the line-reading thread (OnReadLine) are optional;
// a connection used on demand, as the Modbus client does, leaves them off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/EnumUtils.h"
#include "framework/SettingStores.h"
#include "runtime/CriticalSection.h"
#include "runtime/ThreadBasedTimer.h"
#include "runtime/ThreadRunner.h"

namespace corvanta {

// The operation that holds a connection's lock.
CORVANTA_ENUM(TConnectionAcquirerID, uint8_t, caid_Connection_BytesAvailable,
              caid_Connection_Connect, caid_Connection_DataAvailable, caid_Connection_Disconnect,
              caid_Connection_ReadData, caid_Connection_Readln, caid_Connection_SendData,
              caid_Connection_Write);

using TBytes = std::vector<uint8_t>;

class TConnection;
using TConnectionProc = std::function<void(TConnection& connection)>;
using TReadLineEvent = std::function<void(TConnection& connection, const std::string& line)>;

constexpr int DefaultConnectionTimeout = 2000;    // ms
constexpr int DefaultReadTimeout = 30000;         // ms
constexpr int DefaultActivityTimeout = 0;         // s, off
constexpr int DefaultConnectionRetryPeriod = 30;  // s
inline constexpr const char* DefaultNewLine = "\r\n";

class TConnection {
 public:
  // `className` names the lock and the log lines of this connection.
  explicit TConnection(std::string className);
  virtual ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // True when the link is up; false at once when the peer has closed it, in
  // which case the connection disconnects (reporting the loss once).
  bool Connected();
  // Opens the link afresh; false (never an exception) when it cannot be
  // opened within ConnectionTimeout.
  bool Connect();
  // Always leaves the connection closed.
  void Disconnect();

  // The number of bytes sent; -1 when the link is down.
  virtual int SendData(TBytes& bytes);
  // Up to `count` bytes into `bytes`, waiting up to ReadTimeout for all of
  // them; 0 when the link is down, -1 when it drops meanwhile.
  int ReadData(TBytes& bytes, int count);
  int BytesAvailable();
  bool DataAvailable();
  // True only when at least one byte is waiting within `timeoutMs`.
  virtual bool WaitForDataAvailable(int timeoutMs);
  bool Write(const std::string& text);
  bool Writeln(const std::string& text) { return Write(text + NewLine()); }
  // One line (up to CR, LF dropped) if a whole one has arrived.
  bool Readln(std::string& line);
  // Readln until a line comes, the link drops or ReadTimeout passes.
  bool ReadlnWithTimeout(std::string& line);

  virtual std::string ConnectionDetailsStr() const = 0;
  virtual void LoadSettings(const TSettingsStore& store, const std::string& prefix) = 0;
  virtual void WriteSettings(TSettingsStore& store, const std::string& prefix) const = 0;

  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool value);
  int ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int ms) { FConnectionTimeout = ms; }
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int ms) { FReadTimeout = ms; }
  int ActivityTimeout() const { return FActivityTimeout; }
  void SetActivityTimeout(int seconds);
  int ConnectionRetryPeriod() const { return FConnectionRetryPeriod; }
  void SetConnectionRetryPeriod(int seconds) { FConnectionRetryPeriod = seconds; }
  int SendNewLineInterval() const { return FSendNewLineInterval; }
  void SetSendNewLineInterval(int ticks);
  std::string NewLine() const;
  void SetNewLine(const std::string& value);
  virtual int GetSendBufferSize() const { return 0; }
  virtual void SetSendBufferSize(int) {}

  void SetOnDisconnected(TConnectionProc handler);
  // Replaces the line-reading thread; with a handler, one runs while the link is up.
  void SetOnReadLine(TReadLineEvent handler);
  // Why the last attempt to connect failed ("connect: Connection refused
  // (111)"), for the log and the status; empty when it is not known.
  virtual std::string LastConnectError() const { return ""; }

 protected:
  // Logs at debug level and, when `callDisconnect`, disconnects.
  virtual void HandleException(const std::string& methodName, const std::exception& e,
                               bool callDisconnect);

  virtual bool InternalConnected() = 0;
  virtual bool InternalConnect() = 0;
  virtual void InternalDisconnect() = 0;
  virtual std::string InternalReadString();
  virtual bool InternalReadln(std::string& line);
  virtual bool InternalWrite(const std::string& text) = 0;
  virtual int InternalBytesAvailable() = 0;
  virtual bool InternalDataAvailable() { return InternalBytesAvailable() > 0; }
  virtual int InternalReadData(TBytes& bytes, int count) = 0;
  virtual int InternalSendData(const TBytes& bytes) = 0;
  // The timer is wanted: enabled and either a keep-alive or idle limit is
  // set, or the link is down so that reconnection can run.
  virtual bool EnableTimer();

  // The first thing the most derived destructor does: ends the automatic
  // mode and the line-reading thread while the transport still exists.
  void StopBackgroundWork();

 private:
  // Runs `operation` under the lock when the link is up; `failure` when it
  // is down or the operation raises.
  template <class R, class Operation>
  R Locked(TConnectionAcquirerID acquirer, const char* methodName, R failure, Operation operation);
  bool ConnectionUnavailable();
  void AutoReconnect();
  void DisconnectIfIdle();
  void Disconnected();
  void SetTimerEnabled();
  void OnTimer();
  void StartLineReader();
  void StopLineReader();
  void ReadLines(bool& finished, int& timeToNextRun);
  static int64_t SecondCount();

  const std::string FClassName;
  std::atomic<bool> FEnabled{false};
  const ICriticalSectionEx<TConnectionAcquirerID> FCriticalSection;
  std::atomic<int> FConnectionTimeout{DefaultConnectionTimeout};
  std::atomic<int> FActivityTimeout{DefaultActivityTimeout};
  std::atomic<int> FConnectionRetryPeriod{DefaultConnectionRetryPeriod};
  std::atomic<int64_t> FLastActivity{0};
  std::atomic<int64_t> FLastConnectionAttempt{0};
  // Failed Connect calls since the last success; guarded by the lock.
  int FFailedConnects = 0;
  std::atomic<bool> FWasConnected{false};
  std::atomic<int> FReadTimeout{DefaultReadTimeout};
  std::atomic<int> FTimeSinceLastNewLine{0};
  std::atomic<int> FSendNewLineInterval{0};
  // Guards the handlers, the line terminator and the line-reading runner.
  mutable std::mutex FSettingsLock;
  TConnectionProc FOnDisconnected;
  TReadLineEvent FOnReadLine;
  std::string FNewLine = DefaultNewLine;
  IThreadRunner FReadLineThreadRunner;
  // Received text not yet returned as a line; used under the lock.
  std::string FStringBuffer;
  std::unique_ptr<TThreadBasedTimer> FTimer;
};

}  // namespace corvanta
