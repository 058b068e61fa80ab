// The operating system's TCP stream socket, kept in one place so a port to
// another platform changes this unit only. This is the whole of what the
// connection layer asks of a socket.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/Exceptions.h"

namespace corvanta {

// A socket failure other than "would block": the system's text and code.
class ESocketError : public Exception {
 public:
  ESocketError(const std::string& operation, int errorCode);
  int ErrorCode() const { return FErrorCode; }
  const char* ClassName() const override { return "ESocketError"; }

 private:
  int FErrorCode;
};

// The platform's handle of an open socket.
using TSocketHandle = int;
constexpr TSocketHandle InvalidSocketHandle = -1;

// One TCP stream socket. Each Connect opens a fresh handle; the handle is
// closed by Close and by the destructor.
//
// What the system has received is taken in one call into a small buffer of
// the socket, so the tests and waits that follow an arrival cost no further
// system calls: a Modbus exchange asks "connected?", "data?" and "read n" a
// dozen times, and each system call is dear on a virtual machine.
class TPlatformSocket {
 public:
  TPlatformSocket() = default;
  ~TPlatformSocket();
  TPlatformSocket(const TPlatformSocket&) = delete;
  TPlatformSocket& operator=(const TPlatformSocket&) = delete;

  // Resolves `host` and connects to the first of its addresses that answers
  // within `timeoutMs` in all. False, with the socket closed and the reason
  // in LastConnectError, when none does; never raises.
  bool Connect(const std::string& host, int port, int timeoutMs);
  const std::string& LastConnectError() const { return FLastConnectError; }

  // Connected and not closed by the peer: readable with nothing waiting
  // means the peer has closed. Errors count as not connected.
  bool Connected() const;
  // True only when at least one byte is waiting within `timeoutMs`.
  bool WaitForData(int timeoutMs) const;
  // Bytes that can be read without blocking; -1 when not connected.
  int BytesWaiting() const;
  // Receives into `buffer` until `count` bytes have come or `timeoutMs` has
  // passed since the call; the number received. -1 when not connected or
  // when the peer closes meanwhile.
  int Receive(uint8_t* buffer, int count, int timeoutMs);
  // Sends every byte (in blocking mode); the number sent.
  int Send(const uint8_t* data, size_t size);
  // A forced close (reset, no graceful shutdown); closing twice is harmless.
  void Close();

  std::string RemoteAddress() const;
  int RemotePort() const;
  int SendBufferSize() const;
  void SetSendBufferSize(int size);
  bool Blocking() const { return FBlocking; }
  void SetBlocking(bool value);

 private:
  bool ConnectTo(const void* address, unsigned addressLength, int family, int timeoutMs);
  // With FBufferLock held: buffered bytes not yet taken.
  size_t Buffered() const { return FBufferEnd - FBufferBegin; }
  // With FBufferLock held: appends what the system holds, without waiting.
  // The count taken, 0 when the peer has closed, -1 when nothing is waiting.
  int FillBuffer(TSocketHandle handle) const;

  // Atomic: Connected and WaitForData are asked without the connection's lock.
  std::atomic<TSocketHandle> FHandle{InvalidSocketHandle};
  // Received and not yet taken; the tests fill it, so it is theirs too.
  mutable std::mutex FBufferLock;
  mutable std::array<uint8_t, 4096> FBuffer{};
  mutable size_t FBufferBegin = 0;
  mutable size_t FBufferEnd = 0;
  std::atomic<bool> FBlocking{true};
  std::string FLastConnectError;
};

}  // namespace corvanta
