/*
 * Opens loopback TCP sockets in the states that connection tests need. BindFreePort lets the
 * kernel choose a port; UnusedLoopbackPort closes that socket at once, while the two listener
 * classes keep theirs open for their lifetime and never accept.
 */
#include "LoopbackPorts.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvanta::test {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A socket bound to a free port of 127.0.0.1, and that port.
int BindFreePort(int& port) {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 asks the kernel for a free one; getsockname then overwrites `address` with the port
  // actually bound, in network byte order.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (handle < 0 || ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (handle >= 0) ::close(handle);
    throw std::runtime_error("Cannot bind a loopback port");
  }
  port = ntohs(address.sin_port);
  return handle;
}

}  // namespace

int UnusedLoopbackPort() {
  int port = 0;
  ::close(BindFreePort(port));
  return port;
}

TUnansweredListener::TUnansweredListener() {
  FListener = BindFreePort(FPort);
  // A backlog of 0 holds one established connection; the kernel drops the
  // handshakes of any more while nobody accepts.
  FFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(FPort);
  // The kernel completes this handshake without an accept, so the blocking connect returns and its
  // connection takes up the queue.
  if (::listen(FListener, 0) != 0 || FFiller < 0 ||
      ::connect(FFiller, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run for an object whose constructor throws, so both sockets are
    // closed here; Close skips a handle that is still negative.
    Close();
    throw std::runtime_error("Cannot fill a loopback listener");
  }
}

TUnansweredListener::~TUnansweredListener() { Close(); }

void TUnansweredListener::Close() {
  if (FFiller >= 0) ::close(FFiller);
  if (FListener >= 0) ::close(FListener);
  FFiller = FListener = -1;
}

TIdleListener::TIdleListener() {
  FListener = BindFreePort(FPort);
  if (::listen(FListener, 8) != 0) {
    ::close(FListener);
    throw std::runtime_error("Cannot listen on a loopback port");
  }
}

TIdleListener::~TIdleListener() { ::close(FListener); }

}  // namespace corvanta::test
