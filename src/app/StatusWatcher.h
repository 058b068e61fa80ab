// Follows the program in control through its status socket (StatusSocket.h),
// for a window that shows what that program shows: it connects, asks to
// watch, and hands every answer to the main thread, read into a
// TStatusAnswer. When the connection cannot be made or ends, it says so and
// tries again at a calm pace until it is destroyed.
//
//   TStatusWatcher watcher("/var/lib/corvanta/corvanta.sock",
//       [this](const TStatusAnswer& answer) { Show(answer); },
//       [this](const TWatchStatus& status) { ShowConnection(status); });
//
// The watcher reads on a thread of its own; both handlers run on the main
// thread (QueueForMainThread), never after the watcher is gone. The status
// is told when it changes, not at every attempt. Destruction stops at once,
// a read under way included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/StatusAnswer.h"
#include "runtime/MainThreadQueue.h"

namespace corvanta {

class TLocalSocketClient;

enum class TWatchState {
  // A program answers; its answers follow.
  Connected,
  // Nothing listens on the socket: no program runs there, or the one that
  // answered has stopped.
  NotRunning,
  // This user may not open the socket (nor, perhaps, its folder).
  Refused,
  // Anything else: an answer that is not a status, a socket that fails.
  Failed,
};

struct TWatchStatus {
  TWatchState State = TWatchState::NotRunning;
  // Refused: the group of the socket's folder, whose members may connect
  // ("" when it cannot be told); Failed: what went wrong.
  std::string Detail;

  bool operator==(const TWatchStatus&) const = default;
};

class TStatusWatcher {
 public:
  using TAnswerHandler = std::function<void(const TStatusAnswer& answer)>;
  using TStatusHandler = std::function<void(const TWatchStatus& status)>;

  static constexpr std::chrono::milliseconds DefaultRetryInterval{2000};

  // Starts watching `socketPath`; a connection that cannot be made or has
  // ended is tried again `retryInterval` later.
  TStatusWatcher(std::string socketPath, TAnswerHandler onAnswer, TStatusHandler onStatus,
                 std::chrono::milliseconds retryInterval = DefaultRetryInterval);
  ~TStatusWatcher();
  TStatusWatcher(const TStatusWatcher&) = delete;
  TStatusWatcher& operator=(const TStatusWatcher&) = delete;

  const std::string& SocketPath() const { return FSocketPath; }

 private:
  void Run();
  // One connection: made, followed until it ends, and told.
  void Follow();
  // Hands `status` to the main thread when it differs from the last told.
  void Tell(const TWatchStatus& status);

  const std::string FSocketPath;
  const TAnswerHandler FOnAnswer;
  const TStatusHandler FOnStatus;
  const std::chrono::milliseconds FRetryInterval;

  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  // The connection being read, so destruction can interrupt it.
  TLocalSocketClient* FClient = nullptr;

  // The thread's own.
  TWatchStatus FLastTold;
  bool FToldAny = false;

  TLifetimeToken FLifetime;
  // Last: it starts once everything it uses is there.
  std::thread FThread;
};

}  // namespace corvanta
