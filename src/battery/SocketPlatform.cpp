/*
 * Runs a TCP stream socket with time-outs on connecting, waiting and receiving. Connected and
 * WaitForData may move received bytes from the system into FBuffer, and Receive empties that
 * buffer before it asks the system again, which keeps the bytes in order. FBufferLock guards the
 * buffer and its two positions. The handle is atomic, and the methods that use it repeatedly work
 * on a local copy, so a Close during a call does not change the number under them.
 */
#include "battery/SocketPlatform.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

namespace corvanta {

namespace {

using TClock = std::chrono::steady_clock;

// Clamped at 0, because poll() takes a negative time-out as "wait for ever". Fractions are cut
// off, so 0.6 ms left already counts as 0.
int MillisecondsLeft(TClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// poll() on one handle for at most `timeoutMs`, resumed after signals: the
// returned events, 0 on time-out.
short PollFor(TSocketHandle handle, short events, int timeoutMs) {
  // Fixed once, so a signal does not restart the wait: 500 ms interrupted after 200 goes on for
  // about 300.
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd poller{handle, events, 0};
    const int ready = ::poll(&poller, 1, MillisecondsLeft(deadline));
    // May hold POLLERR or POLLHUP, which poll() reports unasked. The callers test only for 0 and
    // learn of the failure from their next call on the socket.
    if (ready > 0) return poller.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) throw ESocketError("poll", errno);
  }
}

int WaitingOn(TSocketHandle handle) {
  int waiting = 0;
  if (::ioctl(handle, FIONREAD, &waiting) != 0) return -1;
  return waiting;
}

// One receive that does not wait: the count taken, 0 when the peer has
// closed, -1 when nothing is waiting; ESocketError on any other failure.
int ReceiveWaiting(TSocketHandle handle, uint8_t* buffer, size_t size) {
  for (;;) {
    // MSG_DONTWAIT keeps this one call from waiting even when the socket itself is in blocking
    // mode.
    const ssize_t got = ::recv(handle, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    throw ESocketError("recv", errno);
  }
}

std::string ErrorText(int errorCode) { return std::system_category().message(errorCode); }

// The numeric host or port of the peer; empty when there is none.
std::string PeerPart(TSocketHandle handle, bool port) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (handle < 0 || ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return "";
  }
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  // The numeric flags avoid a reverse name lookup, which could block.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  return port ? service : host;
}

}  // namespace

// For example, a refused connection on Linux reads "connect: Connection refused (111)".
ESocketError::ESocketError(const std::string& operation, int errorCode)
    : Exception(operation + ": " + ErrorText(errorCode) + " (" + std::to_string(errorCode) + ")"),
      FErrorCode(errorCode) {}

TPlatformSocket::~TPlatformSocket() { Close(); }

bool TPlatformSocket::Connect(const std::string& host, int port, int timeoutMs) {
  // Also drops unread bytes of the former link, so they cannot be taken for an answer from the new
  // one.
  Close();
  FLastConnectError.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    // Resolver codes are not errno values and need their own text function.
    FLastConnectError = ::gai_strerror(resolved);
    return false;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    // All addresses share one deadline: of 3000 ms, if the first is refused after 1000, the second
    // gets about 2000.
    const int left = MillisecondsLeft(deadline);
    if (left == 0) break;
    if (ConnectTo(address->ai_addr, address->ai_addrlen, address->ai_family, left)) return true;
  }
  // Still empty only when no address was tried, since a failed ConnectTo leaves its reason. After
  // several failures the last one's reason stands.
  if (FLastConnectError.empty()) FLastConnectError = ErrorText(ETIMEDOUT);
  return false;
}

bool TPlatformSocket::ConnectTo(const void* address, unsigned addressLength, int family,
                                int timeoutMs) {
  // Non-blocking while connecting, so the time-out holds.
  const TSocketHandle handle = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (handle < 0) {
    FLastConnectError = ErrorText(errno);
    return false;
  }
  // Set before the link is up, because SetBlocking, Connected and Close below work on the member.
  FHandle = handle;
  try {
    if (::connect(handle, static_cast<const sockaddr*>(address), addressLength) != 0) {
      // EINPROGRESS is the normal answer of a non-blocking connect; anything else has failed
      // already.
      if (errno != EINPROGRESS) throw ESocketError("connect", errno);
      if (PollFor(handle, POLLOUT, timeoutMs) == 0) throw ESocketError("connect", ETIMEDOUT);
      // poll() returns when the attempt ends, well or badly, so SO_ERROR has to tell which.
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) throw ESocketError("connect", error);
    }
    // Brings back the mode the caller chose, which outlives the handle.
    SetBlocking(FBlocking);
    // Requests are small and each is answered before the next: never hold one back.
    const int noDelay = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Catches a peer that accepts and closes at once. Bytes that came early land in the buffer and
    // wait for Receive.
    if (!Connected()) throw ESocketError("connect", ECONNRESET);
    return true;
  } catch (const ESocketError& e) {
    FLastConnectError = e.Message();
    Close();
    return false;
  }
}

int TPlatformSocket::FillBuffer(TSocketHandle handle) const {
  if (Buffered() == 0) FBufferBegin = FBufferEnd = 0;
  // Both callers come here only with an empty buffer. With a full one recv would be asked for 0
  // bytes, and its result of 0 would pass for a closed peer.
  const int got = ReceiveWaiting(handle, FBuffer.data() + FBufferEnd, FBuffer.size() - FBufferEnd);
  if (got > 0) FBufferEnd += static_cast<size_t>(got);
  return got;
}

bool TPlatformSocket::Connected() const {
  const TSocketHandle handle = FHandle;
  if (handle < 0) return false;
  std::lock_guard lock(FBufferLock);
  // Unread bytes count as connected even if the peer has since closed, so a last answer can still
  // be read.
  if (Buffered() > 0) return true;
  try {
    // Nothing waiting means open; an end of stream means the peer has closed.
    return FillBuffer(handle) != 0;
  } catch (const ESocketError&) {
    return false;
  }
}

bool TPlatformSocket::WaitForData(int timeoutMs) const {
  const TSocketHandle handle = FHandle;
  if (handle < 0) return false;
  {
    // Released before the poll below, so a long wait does not hold up other users of the buffer.
    std::lock_guard lock(FBufferLock);
    if (Buffered() > 0) return true;
  }
  try {
    if (PollFor(handle, POLLIN, timeoutMs) == 0) return false;
    std::lock_guard lock(FBufferLock);
    // Looks at the buffer again, as another thread may have filled it during the wait. A closed
    // peer also wakes poll(), but FillBuffer then gives 0 and the result is false.
    return Buffered() > 0 || FillBuffer(handle) > 0;
  } catch (const ESocketError&) {
    return false;
  }
}

int TPlatformSocket::BytesWaiting() const {
  const TSocketHandle handle = FHandle;
  if (handle < 0) return -1;
  std::lock_guard lock(FBufferLock);
  // Counted under the lock, so no FillBuffer can move bytes between the two counts: 5 in the
  // system and 3 buffered give 8.
  const int inSystem = WaitingOn(handle);
  return inSystem < 0 ? -1 : inSystem + static_cast<int>(Buffered());
}

int TPlatformSocket::Receive(uint8_t* buffer, int count, int timeoutMs) {
  const TSocketHandle handle = FHandle;
  if (handle < 0) return -1;
  int received = 0;
  {
    std::lock_guard lock(FBufferLock);
    // Buffered bytes arrived first and must go out first. They are handed over whatever the
    // time-out.
    const size_t taken = std::min(Buffered(), static_cast<size_t>(count));
    std::copy_n(FBuffer.data() + FBufferBegin, taken, buffer);
    FBufferBegin += taken;
    received = static_cast<int>(taken);
  }
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (received < count) {
    // The rest goes straight into the caller's memory, past FBuffer.
    const int got =
        ReceiveWaiting(handle, buffer + received, static_cast<size_t>(count - received));
    if (got > 0) {
      received += got;
      continue;
    }
    // A close before `count` is reached gives -1 even when some bytes were already copied.
    if (got == 0) return -1;
    const int left = MillisecondsLeft(deadline);
    // Time-out gives the part received, such as 5 of 8. A time-out of 0 takes what is there
    // without waiting.
    if (left == 0 || PollFor(handle, POLLIN, left) == 0) break;
  }
  return received;
}

int TPlatformSocket::Send(const uint8_t* data, size_t size) {
  const TSocketHandle handle = FHandle;
  if (handle < 0) throw ESocketError("send", ENOTCONN);
  size_t sent = 0;
  while (sent < size) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    const ssize_t count = ::send(handle, data + sent, size - sent, MSG_NOSIGNAL);
    if (count >= 0) {
      sent += static_cast<size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    // The system's send buffer is full; in non-blocking mode the caller gets the part count and
    // must send the rest later.
    if (!FBlocking && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    throw ESocketError("send", errno);
  }
  return static_cast<int>(sent);
}

void TPlatformSocket::Close() {
  // The exchange lets only one of several callers see the handle. A second close could hit a new
  // descriptor that was given the same number.
  const TSocketHandle handle = FHandle.exchange(InvalidSocketHandle);
  if (handle < 0) return;
  {
    std::lock_guard lock(FBufferLock);
    FBufferBegin = FBufferEnd = 0;
  }
  // A zero linger time resets the link instead of the graceful handshake.
  const linger reset{1, 0};
  ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(handle);
}

std::string TPlatformSocket::RemoteAddress() const { return PeerPart(FHandle, false); }

int TPlatformSocket::RemotePort() const {
  const std::string port = PeerPart(FHandle, true);
  return port.empty() ? 0 : std::stoi(port);
}

int TPlatformSocket::SendBufferSize() const {
  const TSocketHandle handle = FHandle;
  int size = 0;
  socklen_t length = sizeof size;
  // Linux doubles the size it is given, so this can report more than SetSendBufferSize was asked
  // for.
  if (handle < 0 || ::getsockopt(handle, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) return -1;
  return size;
}

void TPlatformSocket::SetSendBufferSize(int size) {
  const TSocketHandle handle = FHandle;
  if (handle < 0) throw ESocketError("setsockopt", ENOTCONN);
  if (::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    throw ESocketError("setsockopt", errno);
  }
}

void TPlatformSocket::SetBlocking(bool value) {
  // Kept even without a handle, so it applies to the next Connect.
  FBlocking = value;
  const TSocketHandle handle = FHandle;
  if (handle < 0) return;
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) throw ESocketError("fcntl", errno);
  // Changes only O_NONBLOCK and keeps the other flags.
  const int wanted = value ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (::fcntl(handle, F_SETFL, wanted) != 0) throw ESocketError("fcntl", errno);
}

}  // namespace corvanta
