// The service manager's end of the readiness protocol: a datagram socket at
// a path, as systemd makes one for a unit of Type=notify and names in
// NOTIFY_SOCKET. A test binds one, points the program at it and reads what
// the program told it. Like the real manager it reads every message as it
// comes (on a thread of its own), since a sender blocks once a few wait.
//
//   test::TNotifySocket manager(folder.File("notify"));
//   ... run the program with NOTIFY_SOCKET=<that path> ...
//   EXPECT_EQ(manager.Receive(), "READY=1");
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::test {

class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path);
  ~TNotifySocket();
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  bool Bound() const { return FBound; }
  // The next message, or "" when none comes within the test's patience.
  std::string Receive();
  // Every message received and not yet taken, oldest first; waits for none.
  std::vector<std::string> ReceiveWaiting();

 private:
  void ReadUntilStopped();

  int FFd;
  bool FBound = false;
  std::mutex FLock;
  std::condition_variable FArrived;
  std::deque<std::string> FMessages;
  std::atomic<bool> FStopping{false};
  std::thread FReader;
};

}  // namespace corvanta::test
