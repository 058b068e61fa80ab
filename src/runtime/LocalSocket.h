// Lines of text over a Unix-domain stream socket, kept in one place so a port
// to another platform changes this unit only: a server that answers request
// lines and keeps the clients that asked to follow up to date, and the
// client that talks to it.
//
//   TLocalSocketServer server("/srv/corvanta/corvanta.sock",
//       [](const std::string& request, const std::string& current) {
//         return TLocalSocketAnswer{.Line = current, .Follow = request == "watch"};
//       },
//       R"({"error":"too many clients"})", R"({"state":0})");
//   server.Publish(R"({"state":1})");   // any thread; followers get it
//
//   TLocalSocketClient client;
//   if (client.Connect(path) == TLocalConnectResult::Connected) {
//     client.SendLine("status");
//     std::optional<std::string> answer = client.ReadLine(5000);
//   }
//
// The server listens with the socket file at mode 0660 from the moment it
// can be reached: it binds in a private folder (mode 0700) beside it, sets
// the mode and the folder's group there, and renames it into place, which
// also replaces a socket file an earlier server left behind (its owner must
// make sure no other server runs there: the server replaces whatever socket
// it finds). A file of another kind under the name is not replaced.
//
// The server's thread waits in poll() on the listening socket, its clients
// and a wake-up pipe, so an idle server uses no processor time. It never
// blocks on a client: each has a bounded buffer of output not yet taken, and
// a client whose buffer would overflow is dropped (disconnected) rather than
// waited for. A request line longer than the limit closes its connection; a
// client beyond the limit of clients gets the busy line and is closed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/Exceptions.h"

namespace corvanta {

// The socket cannot be made, bound or listened on; the message says which and why.
CORVANTA_DECLARE_EXCEPTION(ELocalSocketError, Exception);

struct TLocalSocketLimits {
  size_t MaxClients = 8;
  // A request line (without its line end) longer than this closes the connection.
  size_t MaxRequestBytes = 64 * 1024;
  // Output queued for one client and not yet taken by it.
  size_t MaxPendingBytes = 1024 * 1024;
};

// What the server sends back for one request line.
struct TLocalSocketAnswer {
  // Sent with a line end; nothing is sent when it is empty.
  std::string Line;
  // From now on the client also gets every line published.
  bool Follow = false;
};

class TLocalSocketServer {
 public:
  // On the server's thread: the answer to `request` (a line without its line
  // end, a trailing CR taken off), given the current line. It sees nothing
  // but its arguments.
  using TRequestHandler =
      std::function<TLocalSocketAnswer(const std::string& request, const std::string& current)>;

  // Listens on `path` and starts the thread, with `current` as the current
  // line; ELocalSocketError when it cannot. `busyLine` is sent to a client
  // beyond limits.MaxClients before it is closed.
  TLocalSocketServer(std::string path, TRequestHandler handler, std::string busyLine,
                     std::string current, TLocalSocketLimits limits = {});
  // Stop.
  ~TLocalSocketServer();
  TLocalSocketServer(const TLocalSocketServer&) = delete;
  TLocalSocketServer& operator=(const TLocalSocketServer&) = delete;

  // Any thread: `line` (without its line end) is the current line from now
  // on, sent to every follower. Never waits for a client. Lines published
  // faster than the server's thread takes them are coalesced beyond a small
  // queue, the newest kept.
  void Publish(std::string line);

  // Closes every connection, ends the thread and removes the socket file
  // (when it is still this server's); once.
  void Stop();

 private:
  struct TClient;
  void Listen();
  void Run();
  // Takes what Publish queued; false when the server stops.
  bool TakePublished();
  void Accept();
  // Reads what `client` sent and answers each complete line.
  void Receive(TClient& client);
  // Queues `line` for `client`, or drops the client when its buffer is full.
  void Send(TClient& client, const std::string& line);
  void Flush(TClient& client);
  // With FLock held.
  void Wake();

  const std::string FPath;
  const TRequestHandler FHandler;
  const std::string FBusyLine;
  const TLocalSocketLimits FLimits;
  int FListener = -1;
  // The wake-up pipe: Publish and Stop write, the thread reads.
  int FWakeRead = -1;
  int FWakeWrite = -1;
  // The socket file as this server made it, so Stop removes no other.
  dev_t FFileDevice = 0;
  ino_t FFileInode = 0;

  std::mutex FLock;
  std::deque<std::string> FQueued;
  bool FStopping = false;

  // The thread's own: the clients and the current line.
  std::deque<TClient> FClients;
  std::string FCurrent;
  std::thread FThread;
};

enum class TLocalConnectResult {
  Connected,
  // No socket file, or nothing listens on it.
  NotListening,
  // The socket file or its folder may not be opened by this user.
  PermissionDenied,
  // Anything else (LastError says what).
  Failed,
};

class TLocalSocketClient {
 public:
  TLocalSocketClient() = default;
  ~TLocalSocketClient();
  TLocalSocketClient(const TLocalSocketClient&) = delete;
  TLocalSocketClient& operator=(const TLocalSocketClient&) = delete;

  TLocalConnectResult Connect(const std::string& path);
  // Why the last Connect did not connect, or SendLine failed.
  const std::string& LastError() const { return FLastError; }

  // Sends `line` and a line end; false when the connection has gone.
  bool SendLine(const std::string& line);
  // The next line (without its line end) that arrives within `timeout`
  // (none: however long it takes); nullopt at the end of the connection, on
  // an error, or when the time is up (then Closed() stays false).
  std::optional<std::string> ReadLine(std::optional<std::chrono::milliseconds> timeout);
  // The server closed the connection (or it failed, or Interrupt).
  bool Closed() const { return FClosed; }
  // Any thread, while connected: a ReadLine under way or to come returns nullopt.
  void Interrupt();

  // The name of the group that owns the folder of `path` (the group whose
  // members may connect); its number when it has no name, "" when the
  // folder cannot be looked at.
  static std::string FolderGroupName(const std::string& path);

 private:
  int FSocket = -1;
  std::string FReceived;
  bool FClosed = false;
  std::string FLastError;
};

}  // namespace corvanta
