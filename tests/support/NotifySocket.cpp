/*
 * A reader thread moves datagrams from the socket into a queue, and callers take them out on their
 * own thread. FLock guards the queue and FArrived wakes a receiver that waits for it to fill. The
 * thread starts only when the bind succeeded, so without one Receive waits out its time and
 * returns "".
 */
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "TestSupport.h"

namespace corvanta::test {

TNotifySocket::TNotifySocket(const std::string& path) : FFd(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // The path must leave room for its closing zero; strncpy would otherwise cut it and bind a
  // different path.
  FBound = FFd >= 0 && path.size() < sizeof(address.sun_path) &&
           ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (FBound) FReader = std::thread([this] { ReadUntilStopped(); });
}

TNotifySocket::~TNotifySocket() {
  FStopping = true;
  // The join comes before the close, so the thread cannot poll a descriptor number that has been
  // closed and reused.
  if (FReader.joinable()) FReader.join();
  if (FFd >= 0) ::close(FFd);
}

std::string TNotifySocket::Receive() {
  std::unique_lock lock(FLock);
  if (!FArrived.wait_for(lock, Patience, [this] { return !FMessages.empty(); })) return "";
  std::string message = std::move(FMessages.front());
  FMessages.pop_front();
  return message;
}

std::vector<std::string> TNotifySocket::ReceiveWaiting() {
  std::lock_guard lock(FLock);
  std::vector<std::string> messages(FMessages.begin(), FMessages.end());
  FMessages.clear();
  return messages;
}

void TNotifySocket::ReadUntilStopped() {
  // Short polls, so the destructor never waits long for the thread.
  constexpr int PollMs = 50;
  while (!FStopping) {
    pollfd ready{FFd, POLLIN, 0};
    if (::poll(&ready, 1, PollMs) != 1) continue;
    char buffer[4096];
    const ssize_t size = ::recv(FFd, buffer, sizeof(buffer), 0);
    if (size <= 0) continue;
    {
      std::lock_guard lock(FLock);
      FMessages.emplace_back(buffer, static_cast<size_t>(size));
    }
    FArrived.notify_all();
  }
}

}  // namespace corvanta::test
