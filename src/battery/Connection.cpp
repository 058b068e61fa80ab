/*
 * Runs transport operations under one lock and turns their failures into a return value and a
 * disconnect. Public calls go through Locked, which may first reconnect, then checks the link and
 * calls the matching Internal method of the transport. Connected notices a lost link and leads
 * through Disconnect to Disconnected, which tells the handler once. In automatic mode the timer
 * drops idle links, sends keep-alive lines and retries, while an optional reader thread, started
 * by Connect, passes lines to its handler. FSettingsLock is separate and held only briefly, so
 * handlers run without it.
 */
#include "battery/Connection.h"

#include <utility>

#include "runtime/Logging.h"

namespace corvanta {

namespace {
// The line-reading thread's wait for data in one pass.
constexpr int LineReaderWait = 100;
}  // namespace

TConnection::TConnection(std::string className)
    : FClassName(std::move(className)),
      FCriticalSection(
          TCriticalSectionEx<TConnectionAcquirerID>::Create(FClassName + ".CriticalSection")),
      FTimer(std::make_unique<TThreadBasedTimer>("TConnection.Timer")) {
  // OnTimer can block while it connects or writes, so it is set to run on the timer's thread.
  FTimer->SetEventFireMethod(efm_TimerThread);
  FTimer->SetOnTimer([this](TThreadBasedTimer&) { OnTimer(); });
}

TConnection::~TConnection() = default;

// SetEnabled(false) returns at once when the automatic mode is already off, so the reader needs a
// stop of its own.
void TConnection::StopBackgroundWork() {
  SetEnabled(false);
  StopLineReader();
}

int64_t TConnection::SecondCount() { return static_cast<int64_t>(GetTickCount64() / 1000); }

// The lock must be re-entrant: with it held, the availability check can call Connect or
// Disconnect, which take it again on the same thread. ECriticalError passes through to the caller,
// while other standard exceptions are logged, close the link and yield `failure`.
template <class R, class Operation>
R TConnection::Locked(TConnectionAcquirerID acquirer, const char* methodName, R failure,
                      Operation operation) {
  const IAutoCriticalSection guard = FCriticalSection->StartAutoCriticalSection(acquirer);
  try {
    if (ConnectionUnavailable()) return failure;
    return operation();
  } catch (const ECriticalError&) {
    throw;
  } catch (const std::exception& e) {
    HandleException(methodName, e, true);
    return failure;
  }
}

bool TConnection::Connected() {
  const bool up = InternalConnected();
  if (up) {
    FWasConnected = true;
  } else if (FWasConnected) {
    // The link was up when last seen, so this is a fresh loss. A link that was never seen up is
    // not disconnected here.
    Disconnect();
  }
  return up;
}

bool TConnection::Connect() {
  const IAutoCriticalSection guard =
      FCriticalSection->StartAutoCriticalSection(caid_Connection_Connect);
  FLastConnectionAttempt = SecondCount();
  // Idle time starts again with each attempt, so a new link is not dropped for the silence of the
  // old one.
  FLastActivity = FLastConnectionAttempt.load();
  bool connected = false;
  // A device that stays unreachable is tried many times a second; only the
  // first failure of a run is logged, so the log cannot fill the disk.
  const bool firstOfRun = FFailedConnects == 0;
  try {
    if (firstOfRun) DebugMsg("Attempting Connection to: " + ConnectionDetailsStr());
    connected = InternalConnect();
    if (connected) {
      // After two failed attempts the third logs "successful after 2 failed attempts!"; a success
      // at the first attempt ends in "successful!".
      DebugMsg(
          "Connection to: " + ConnectionDetailsStr() + " successful" +
          (firstOfRun ? "!" : " after " + std::to_string(FFailedConnects) + " failed attempts!"));
      FFailedConnects = 0;
      StartLineReader();
    } else {
      if (firstOfRun) {
        DebugMsg("Connection to " + ConnectionDetailsStr() + " failed: " + LastConnectError() +
                 " (further attempts are logged once it connects again)");
      }
      ++FFailedConnects;
    }
    SetTimerEnabled();
  } catch (const ECriticalError&) {
    throw;
  } catch (const std::exception& e) {
    HandleException("Connect", e, true);
    connected = false;
  }
  return connected;
}

void TConnection::Disconnect() {
  // Stopped before this method takes the lock, because the reader's own DataAvailable and Readln
  // calls wait for that lock.
  StopLineReader();
  const IAutoCriticalSection guard =
      FCriticalSection->StartAutoCriticalSection(caid_Connection_Disconnect);
  try {
    InternalDisconnect();
  } catch (const ECriticalError&) {
    throw;
  } catch (const std::exception& e) {
    // False, since disconnecting again from here would recurse for as long as the transport keeps
    // raising.
    HandleException("Disconnect", e, false);
  }
  Disconnected();
}

void TConnection::Disconnected() {
  // The exchange lets one caller through for each loss. It also clears the flag before
  // SetTimerEnabled, whose call to Connected would otherwise disconnect again.
  if (!FWasConnected.exchange(false)) return;
  TConnectionProc handler;
  {
    std::lock_guard lock(FSettingsLock);
    handler = FOnDisconnected;
  }
  if (handler) handler(*this);
  SetTimerEnabled();
}

int TConnection::SendData(TBytes& bytes) {
  return Locked(caid_Connection_SendData, "SendData", -1, [&] { return InternalSendData(bytes); });
}

int TConnection::ReadData(TBytes& bytes, int count) {
  return Locked(caid_Connection_ReadData, "ReadData", 0, [&] {
    const int received = InternalReadData(bytes, count);
    // Only received data counts as activity; sending does not, so keep-alive lines alone cannot
    // hold an idle link open.
    if (received > 0) FLastActivity = SecondCount();
    return received;
  });
}

int TConnection::BytesAvailable() {
  return Locked(caid_Connection_BytesAvailable, "BytesAvailable", 0,
                [&] { return InternalBytesAvailable(); });
}

bool TConnection::DataAvailable() {
  return Locked(caid_Connection_DataAvailable, "DataAvailable", false,
                [&] { return InternalDataAvailable(); });
}

bool TConnection::WaitForDataAvailable(int timeoutMs) {
  bool available = false;
  WaitForFunction(
      [&] {
        available = DataAvailable();
        // A lost link also ends the wait, so the result comes from `available` and not from the
        // wait having ended.
        return available || !Connected();
      },
      timeoutMs);
  return available;
}

bool TConnection::Write(const std::string& text) {
  return Locked(caid_Connection_Write, "Write", false, [&] { return InternalWrite(text); });
}

bool TConnection::Readln(std::string& line) {
  return Locked(caid_Connection_Readln, "Readln", false, [&] {
    const bool gotLine = InternalReadln(line);
    if (gotLine) FLastActivity = SecondCount();
    return gotLine;
  });
}

bool TConnection::ReadlnWithTimeout(std::string& line) {
  bool gotLine = false;
  WaitForFunction(
      [&] {
        gotLine = Readln(line);
        return gotLine || !Connected();
      },
      FReadTimeout);
  return gotLine;
}

std::string TConnection::InternalReadString() {
  const int waiting = InternalBytesAvailable();
  if (waiting <= 0) return "";
  TBytes bytes;
  const int received = InternalReadData(bytes, waiting);
  return received > 0 ? std::string(bytes.begin(), bytes.begin() + received) : "";
}

bool TConnection::InternalReadln(std::string& line) {
  // Lines already buffered are served before the transport is read again. With "AB\r\nCD\r"
  // buffered, the first call returns "AB" and leaves "\nCD\r"; the next drops the LF and returns
  // "CD". Text without a CR stays buffered for a later call.
  if (FStringBuffer.find('\r') == std::string::npos) FStringBuffer += InternalReadString();
  const size_t end = FStringBuffer.find('\r');
  if (end == std::string::npos) return false;
  line.clear();
  for (size_t i = 0; i < end; ++i) {
    if (FStringBuffer[i] != '\n') line += FStringBuffer[i];
  }
  FStringBuffer.erase(0, end + 1);
  return true;
}

void TConnection::HandleException(const std::string& methodName, const std::exception& e,
                                  bool callDisconnect) {
  DebugMsg("Exception in " + FClassName + "." + methodName + ": " + ExceptionClassName(e) + " " +
           e.what());
  if (callDisconnect) Disconnect();
}

// ---------------------------------------------------------------- automatic mode

void TConnection::SetEnabled(bool value) {
  if (value == FEnabled) return;
  if (value) {
    Connect();
  } else {
    if (FTimer->Enabled()) FTimer->SetEnabled(false);
    Disconnect();
  }
  // Disconnect may have turned the timer back on, as the flag was still set and the link down.
  // With the flag cleared, SetTimerEnabled turns it off for good.
  FEnabled = value;
  SetTimerEnabled();
}

void TConnection::SetActivityTimeout(int seconds) {
  FActivityTimeout = seconds;
  SetTimerEnabled();
}

void TConnection::SetSendNewLineInterval(int ticks) {
  FSendNewLineInterval = ticks;
  SetTimerEnabled();
}

std::string TConnection::NewLine() const {
  std::lock_guard lock(FSettingsLock);
  return FNewLine;
}

void TConnection::SetNewLine(const std::string& value) {
  std::lock_guard lock(FSettingsLock);
  FNewLine = value;
}

void TConnection::SetOnDisconnected(TConnectionProc handler) {
  std::lock_guard lock(FSettingsLock);
  FOnDisconnected = std::move(handler);
}

bool TConnection::EnableTimer() {
  return FEnabled && (FSendNewLineInterval > 0 || FActivityTimeout > 0 || !Connected());
}

void TConnection::SetTimerEnabled() {
  const bool wanted = EnableTimer();
  if (FTimer->Enabled() != wanted) FTimer->SetEnabled(wanted);
}

bool TConnection::ConnectionUnavailable() {
  AutoReconnect();
  return !Connected();
}

void TConnection::AutoReconnect() {
  if (!FEnabled || Connected() || FConnectionRetryPeriod <= 0) return;
  const int64_t now = SecondCount();
  // An attempt stamped later than now would give a negative difference and hold off retries, so
  // the wait restarts from now. With a period of 30 and an attempt at 100, the next is due at 130.
  if (now < FLastConnectionAttempt) {
    FLastConnectionAttempt = now;
  } else if (now - FLastConnectionAttempt >= FConnectionRetryPeriod) {
    Connect();
  }
}

void TConnection::DisconnectIfIdle() {
  const int64_t now = SecondCount();
  if (now < FLastActivity) {
    FLastActivity = now;
    return;
  }
  const int timeout = FActivityTimeout;
  if (timeout <= 0) return;
  const int64_t idle = now - FLastActivity;
  // With a timeout of 60, an empty line goes out at each tick from 31 to 60 idle seconds, giving
  // the device a reason to answer; without received data the link is dropped at 61.
  if (idle > timeout) {
    DebugMsg("Disconnecting connection to " + ConnectionDetailsStr() + " due to timeout!");
    Disconnect();
  } else if (idle > timeout / 2) {
    Writeln("");
  }
}

void TConnection::OnTimer() {
  if (!FEnabled) return;
  DisconnectIfIdle();
  const int interval = FSendNewLineInterval;
  // Counted in timer ticks, not seconds: an interval of 3 writes on every third tick.
  if (interval > 0 && ++FTimeSinceLastNewLine >= interval) {
    FTimeSinceLastNewLine = 0;
    Writeln("");
  }
  AutoReconnect();
}

// ---------------------------------------------------------------- line reading

void TConnection::SetOnReadLine(TReadLineEvent handler) {
  // Stopped before FSettingsLock is taken, since ReadLines needs that lock to copy the handler and
  // a stop waiting for it could not finish.
  StopLineReader();
  std::lock_guard lock(FSettingsLock);
  FReadLineThreadRunner.reset();
  FOnReadLine = std::move(handler);
  if (FOnReadLine) {
    // Created stopped; a successful Connect starts it.
    FReadLineThreadRunner = TThreadRunner::CreateStopped(
        [this](bool& finished, int& timeToNextRun) { ReadLines(finished, timeToNextRun); });
  }
}

void TConnection::StartLineReader() {
  std::lock_guard lock(FSettingsLock);
  if (FReadLineThreadRunner) FReadLineThreadRunner->StartAsync();
}

void TConnection::StopLineReader() {
  IThreadRunner runner;
  {
    std::lock_guard lock(FSettingsLock);
    runner = FReadLineThreadRunner;
  }
  if (runner) runner->Stop();
}

void TConnection::ReadLines(bool& finished, int& timeToNextRun) {
  timeToNextRun = 1;
  // Ends with the link; the next successful Connect starts it again.
  if (!Connected()) {
    finished = true;
    return;
  }
  if (!WaitForDataAvailable(LineReaderWait)) return;
  TReadLineEvent handler;
  {
    std::lock_guard lock(FSettingsLock);
    handler = FOnReadLine;
  }
  std::string line;
  // Takes all complete lines in one pass, because those already moved into FStringBuffer may no
  // longer count as waiting data. Clearing Enabled ends the loop between lines.
  while (FEnabled && Readln(line)) {
    if (handler) handler(*this, line);
  }
}

}  // namespace corvanta
