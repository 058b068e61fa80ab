/*
 * Exchanges text lines over a Unix domain socket. On the server side one thread polls a wake pipe,
 * the listener and the clients; it alone runs the handler and changes the current line, and it
 * owns the client list until Stop has joined it. Other threads only queue lines under FLock and
 * write a byte to the pipe, which the thread turns into sends to the following clients. Clients
 * that fail or fall behind are marked dropped and removed at the end of a poll round. The client
 * side is blocking: connect first, then send and read lines, with received bytes buffered between
 * reads.
 */
#include "runtime/LocalSocket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "runtime/Logging.h"

namespace corvanta {

namespace {

// Published lines waiting for the thread beyond this are coalesced.
constexpr size_t MaxQueuedLines = 64;
// What one read takes from a client at most.
constexpr size_t ReadChunk = 64 * 1024;
// A line from a server longer than this ends the client's connection.
constexpr size_t MaxAnswerBytes = 16 * 1024 * 1024;

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// `path` as a socket address; ELocalSocketError when it is too long for one.
sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is >= because the terminating null must fit as well: with a 108-byte sun_path
  // the longest path is 107 bytes.
  if (path.size() >= sizeof address.sun_path) {
    throw ELocalSocketError("The socket path " + path + " is longer than " +
                            std::to_string(sizeof address.sun_path - 1) + " bytes");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// "/run/app/x" gives "/run/app"; a bare "x" has no parent, so "." stands for the working
// directory.
std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Resetting to -1 makes a second call harmless, which the overlapping clean-up paths rely on.
void CloseHandle(int& handle) {
  if (handle >= 0) ::close(handle);
  handle = -1;
}

// Sends what it can of `data` without waiting; the count sent, -1 on an error
// other than a full buffer.
ssize_t SendSome(int handle, const char* data, size_t size) {
  // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE, which ends the
  // process by default.
  const ssize_t sent = ::send(handle, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return sent;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// The private folder a socket is bound in before it is renamed into place;
// removed with what is left in it.
class TPrivateBindFolder {
 public:
  explicit TPrivateBindFolder(const std::string& besides) {
    // As long as the socket's own name, so a path that fits fits here too.
    std::string name = FolderOf(besides) + "/.sockXXXXXX";
    // mkdtemp writes the chosen name over the X's in place and creates the folder with mode 0700.
    if (!::mkdtemp(name.data())) {
      throw ELocalSocketError(SystemError("Cannot make a folder beside " + besides, errno));
    }
    FFolder = name;
  }
  // After a successful rename the unlink finds nothing; after a failure it removes the bound
  // socket, which must go first because rmdir only takes an empty folder.
  ~TPrivateBindFolder() {
    ::unlink(SocketPath().c_str());
    ::rmdir(FFolder.c_str());
  }
  TPrivateBindFolder(const TPrivateBindFolder&) = delete;
  TPrivateBindFolder& operator=(const TPrivateBindFolder&) = delete;
  std::string SocketPath() const { return FFolder + "/s"; }

 private:
  std::string FFolder;
};

}  // namespace

struct TLocalSocketServer::TClient {
  int Handle = -1;
  std::string Input;
  // Queued output; the first Sent bytes of it are gone.
  std::string Output;
  size_t Sent = 0;
  bool Follows = false;
  // Only marks the client: Run closes and erases it later, so references and indexes into FClients
  // stay valid while a round is being handled.
  bool Dropped = false;

  size_t Pending() const { return Output.size() - Sent; }
};

TLocalSocketServer::TLocalSocketServer(std::string path, TRequestHandler handler,
                                       std::string busyLine, std::string current,
                                       TLocalSocketLimits limits)
    : FPath(std::move(path)),
      FHandler(std::move(handler)),
      FBusyLine(std::move(busyLine)),
      FLimits(limits),
      FCurrent(std::move(current)) {
  // A constructor that throws gets no destructor call, so the handles opened so far are closed
  // here.
  try {
    int pipeEnds[2];
    // Both ends are non-blocking: the drain loop in TakePublished ends when the pipe is empty, and
    // Wake cannot stall on a full pipe while FLock is held.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw ELocalSocketError(SystemError("Cannot make a pipe", errno));
    }
    FWakeRead = pipeEnds[0];
    FWakeWrite = pipeEnds[1];
    Listen();
  } catch (...) {
    CloseHandle(FListener);
    CloseHandle(FWakeRead);
    CloseHandle(FWakeWrite);
    throw;
  }
  // Started last, since the thread uses the pipe, the listener and the other members at once.
  FThread = std::thread([this] { Run(); });
}

TLocalSocketServer::~TLocalSocketServer() { Stop(); }

// Binds, listens and sets mode and group inside the private folder, and only then renames the
// socket to FPath, so a client that finds it there can already connect.
void TLocalSocketServer::Listen() {
  // Clients connect by this name, so it must fit an address too.
  SocketAddress(FPath);
  FListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (FListener < 0) throw ELocalSocketError(SystemError("Cannot make a socket", errno));
  // Bound where nobody else may enter, so it is never reachable with the
  // mode the process's umask would give it.
  const TPrivateBindFolder folder(FPath);
  const sockaddr_un privateAddress = SocketAddress(folder.SocketPath());
  if (::bind(FListener, reinterpret_cast<const sockaddr*>(&privateAddress),
             sizeof privateAddress) != 0) {
    throw ELocalSocketError(SystemError("Cannot bind " + folder.SocketPath(), errno));
  }
  if (::listen(FListener, static_cast<int>(FLimits.MaxClients) + 1) != 0) {
    throw ELocalSocketError(SystemError("Cannot listen on " + FPath, errno));
  }
  if (::chmod(folder.SocketPath().c_str(), 0660) != 0) {
    throw ELocalSocketError(SystemError("Cannot set the mode of " + FPath, errno));
  }
  // The folder's group may connect. A process may only give a file a group
  // it belongs to; otherwise the socket keeps the process's own group.
  struct stat folderStatus {};
  // The owner argument of -1 leaves the owner unchanged. A failure of either call is ignored, as
  // the socket then still works for its present group.
  if (::stat(FolderOf(FPath).c_str(), &folderStatus) == 0) {
    (void)!::chown(folder.SocketPath().c_str(), static_cast<uid_t>(-1), folderStatus.st_gid);
  }
  struct stat existing {};
  // rename would silently replace an ordinary file, so anything but a socket is refused. lstat
  // does not follow links, so a symbolic link is refused too, even one that points to a socket.
  if (::lstat(FPath.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    throw ELocalSocketError(FPath + " exists and is not a socket");
  }
  // Replaces a socket left by an earlier run in one step, where a bind straight to FPath would
  // fail because the name exists.
  if (::rename(folder.SocketPath().c_str(), FPath.c_str()) != 0) {
    throw ELocalSocketError(SystemError("Cannot move the socket to " + FPath, errno));
  }
  // Remembers which file was placed, so that Stop can tell it from one put there later under the
  // same name.
  struct stat placed {};
  if (::lstat(FPath.c_str(), &placed) == 0) {
    FFileDevice = placed.st_dev;
    FFileInode = placed.st_ino;
  }
}

// Must not be called from the request handler: that runs on FThread, which cannot join itself. A
// repeated call returns at once.
void TLocalSocketServer::Stop() {
  {
    // The lock is released before the join because the thread needs it in TakePublished to see
    // FStopping.
    std::lock_guard lock(FLock);
    if (FStopping) return;
    FStopping = true;
    Wake();
  }
  if (FThread.joinable()) FThread.join();
  for (TClient& client : FClients) CloseHandle(client.Handle);
  FClients.clear();
  CloseHandle(FListener);
  {
    // A Publish from another thread finds the server stopped, not a closed pipe.
    std::lock_guard lock(FLock);
    CloseHandle(FWakeRead);
    CloseHandle(FWakeWrite);
  }
  // Another server may have renamed its own socket to this path meanwhile; that one has a
  // different inode and is left alone.
  struct stat placed {};
  if (::lstat(FPath.c_str(), &placed) == 0 && placed.st_dev == FFileDevice &&
      placed.st_ino == FFileInode) {
    ::unlink(FPath.c_str());
  }
}

void TLocalSocketServer::Publish(std::string line) {
  std::lock_guard lock(FLock);
  if (FStopping) return;
  FQueued.push_back(std::move(line));
  // The oldest line goes, so the newest always gets through: with 64 waiting, a 65th pushes out
  // the first, which followers then never see.
  if (FQueued.size() > MaxQueuedLines) FQueued.pop_front();
  Wake();
}

// Callers hold FLock, which keeps Stop from closing FWakeWrite during the write.
void TLocalSocketServer::Wake() {
  const char byte = 1;
  // A full pipe already wakes the thread.
  (void)!::write(FWakeWrite, &byte, 1);
}

// Empties the pipe before taking the queue. A line published in between leaves its byte behind and
// causes another round; in the reverse order that byte could be drained and the line left waiting.
// Returns false once the server is stopping.
bool TLocalSocketServer::TakePublished() {
  char drain[256];
  while (::read(FWakeRead, drain, sizeof drain) > 0) {
  }
  std::deque<std::string> lines;
  {
    std::lock_guard lock(FLock);
    if (FStopping) return false;
    // Swapping lets the sends below run without FLock, so publishers do not wait for them.
    lines.swap(FQueued);
  }
  for (std::string& line : lines) {
    FCurrent = std::move(line);
    for (TClient& client : FClients) {
      if (client.Follows) Send(client, FCurrent);
    }
  }
  return true;
}

void TLocalSocketServer::Run() {
  std::vector<pollfd> polled;
  for (;;) {
    polled.clear();
    polled.push_back({FWakeRead, POLLIN, 0});
    polled.push_back({FListener, POLLIN, 0});
    for (const TClient& client : FClients) {
      // POLLOUT is asked for only with output pending; an idle socket is nearly always writable,
      // and poll would return immediately each time.
      polled.push_back(
          {client.Handle, static_cast<short>(POLLIN | (client.Pending() ? POLLOUT : 0)), 0});
    }
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      LogError(SystemError("The socket " + FPath + " stops answering", errno));
      return;
    }
    // Handled before the clients, so a stop ends the thread without further requests. It may mark
    // clients dropped but removes none, which keeps the indexes below matched.
    if (polled[0].revents && !TakePublished()) return;
    // The clients polled are the first ones of the list: Accept only adds.
    const size_t polledClients = polled.size() - 2;
    for (size_t k = 0; k < polledClients; ++k) {
      TClient& client = FClients[k];
      const short events = polled[k + 2].revents;
      if (client.Dropped || !events) continue;
      if (events & POLLOUT) Flush(client);
      // Hang-ups and errors go to Receive as well, where recv reports them and the client is
      // dropped; left alone, they would wake poll again and again.
      if (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) Receive(client);
    }
    if (polled[1].revents) Accept();
    for (auto client = FClients.begin(); client != FClients.end();) {
      if (client->Dropped) {
        CloseHandle(client->Handle);
        client = FClients.erase(client);
      } else {
        ++client;
      }
    }
  }
}

void TLocalSocketServer::Accept() {
  for (;;) {
    const int handle = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (handle < 0) return;
    // With MaxClients at 2, a third connection is sent the busy line, as far as that goes without
    // waiting, and closed without entering the list.
    if (FClients.size() >= FLimits.MaxClients) {
      const std::string line = FBusyLine + "\n";
      SendSome(handle, line.data(), line.size());
      ::close(handle);
      continue;
    }
    TClient& client = FClients.emplace_back();
    client.Handle = handle;
  }
}

// Reads once per round, so a client that sends a lot cannot keep the others waiting; poll reports
// what is left. The handler runs here, so a slow one delays everybody.
void TLocalSocketServer::Receive(TClient& client) {
  char buffer[ReadChunk];
  const ssize_t got = ::recv(client.Handle, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    client.Dropped = true;
    return;
  }
  client.Input.append(buffer, static_cast<size_t>(got));
  size_t start = 0;
  // For the input "a\nb\nc" this handles "a" and "b", leaves start at 4, and the erase below keeps
  // "c" for the next read. Dropped is tested each time because Send may set it, and the remaining
  // requests are then not run.
  for (size_t end; !client.Dropped && (end = client.Input.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string request = client.Input.substr(start, end - start);
    if (request.size() > FLimits.MaxRequestBytes) {
      client.Dropped = true;
      return;
    }
    if (!request.empty() && request.back() == '\r') request.pop_back();
    TLocalSocketAnswer answer = FHandler(request, FCurrent);
    if (!answer.Line.empty()) Send(client, answer.Line);
    // Once set it stays set. The answer and this change happen on the thread that also sends
    // published lines, so none can slip in between and be missed.
    client.Follows = client.Follows || answer.Follow;
  }
  client.Input.erase(0, start);
  // Applies the limit to an unfinished line too, or a client that never sends a newline could grow
  // the buffer without end.
  if (client.Input.size() > FLimits.MaxRequestBytes) client.Dropped = true;
}

void TLocalSocketServer::Send(TClient& client, const std::string& line) {
  if (client.Dropped) return;
  // The 1 is the newline: with a limit of 1000 and 900 bytes pending, a line of 99 still fits and
  // one of 100 drops the client.
  if (client.Pending() + line.size() + 1 > FLimits.MaxPendingBytes) {
    // It does not take what it asked for: waiting for it would hold every
    // other client up, and keeping more would grow without bound.
    client.Dropped = true;
    return;
  }
  // Waiting until half is sent keeps the moving cheap: with 100 bytes held and 50 sent, 50 are
  // moved, while erasing after every small send would shift the whole rest each time.
  if (client.Sent > 0 && client.Sent >= client.Output.size() / 2) {
    client.Output.erase(0, client.Sent);
    client.Sent = 0;
  }
  client.Output += line;
  client.Output += '\n';
  Flush(client);
}

void TLocalSocketServer::Flush(TClient& client) {
  while (!client.Dropped && client.Pending()) {
    const ssize_t sent =
        SendSome(client.Handle, client.Output.data() + client.Sent, client.Pending());
    if (sent < 0) client.Dropped = true;
    // Zero means the send could not go on now; the rest stays pending, and Run calls again when
    // poll reports room.
    if (sent <= 0) return;
    client.Sent += static_cast<size_t>(sent);
  }
}

// ---------------------------------------------------------------- client

TLocalSocketClient::~TLocalSocketClient() { CloseHandle(FSocket); }

TLocalConnectResult TLocalSocketClient::Connect(const std::string& path) {
  CloseHandle(FSocket);
  FReceived.clear();
  FClosed = false;
  sockaddr_un address{};
  try {
    address = SocketAddress(path);
  } catch (const ELocalSocketError& e) {
    FLastError = e.Message();
    return TLocalConnectResult::Failed;
  }
  FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) {
    FLastError = SystemError("Cannot make a socket", errno);
    return TLocalConnectResult::Failed;
  }
  if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return TLocalConnectResult::Connected;
  }
  // Saved first, because closing the socket may change errno.
  const int error = errno;
  CloseHandle(FSocket);
  FLastError = SystemError(path, error);
  switch (error) {
    // ENOENT means there is no socket file; ECONNREFUSED is what a file left without a listener
    // gives.
    case ENOENT:
    case ECONNREFUSED:
      return TLocalConnectResult::NotListening;
    case EACCES:
    case EPERM:
      return TLocalConnectResult::PermissionDenied;
    default:
      return TLocalConnectResult::Failed;
  }
}

// Blocks until the whole line is handed over, continuing after partial sends. Without a connection
// the loop is skipped and the result is false, since the text holds at least the newline.
bool TLocalSocketClient::SendLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t sent = 0;
  while (FSocket >= 0 && sent < text.size()) {
    const ssize_t count = ::send(FSocket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      FLastError = SystemError("Cannot send", errno);
      return false;
    }
    sent += static_cast<size_t>(count);
  }
  return sent == text.size();
}

// Lines already received are returned first, even after the connection has ended. Null means
// either a time-out or a closed connection; without a timeout it waits indefinitely.
std::optional<std::string> TLocalSocketClient::ReadLine(
    std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so interrupted waits and partial lines do not extend the time-out.
  const Clock::time_point deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds{0});
  for (;;) {
    if (const size_t end = FReceived.find('\n'); end != std::string::npos) {
      std::string line = FReceived.substr(0, end);
      FReceived.erase(0, end + 1);
      return line;
    }
    if (FClosed || FSocket < 0) return std::nullopt;
    int waitMs = -1;
    if (timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::max<int64_t>(left, 0));
    }
    pollfd polled{FSocket, POLLIN, 0};
    const int ready = ::poll(&polled, 1, waitMs);
    if (ready < 0 && errno != EINTR) FClosed = true;
    // The remaining time is cut to whole milliseconds, so poll can return slightly early; the
    // clock decides whether time is really up.
    if (ready == 0 && Clock::now() >= deadline) return std::nullopt;
    if (ready <= 0) continue;
    char buffer[ReadChunk];
    const ssize_t got = ::recv(FSocket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // No newline is buffered at this point, so the limit measures one unfinished line plus the new
    // chunk.
    if (got <= 0 || FReceived.size() + static_cast<size_t>(got) > MaxAnswerBytes) {
      FClosed = true;
      continue;
    }
    FReceived.append(buffer, static_cast<size_t>(got));
  }
}

// Shuts the connection down but keeps the handle open: a ReadLine waiting in poll wakes, recv
// returns 0 and it ends with null.
void TLocalSocketClient::Interrupt() {
  if (FSocket >= 0) ::shutdown(FSocket, SHUT_RDWR);
}

std::string TLocalSocketClient::FolderGroupName(const std::string& path) {
  struct stat folder {};
  if (::stat(FolderOf(path).c_str(), &folder) != 0) return "";
  std::vector<char> buffer(16 * 1024);
  group entry{};
  group* found = nullptr;
  // getgrgid_r also returns 0 when the group has no entry, leaving found null; the numeric id,
  // such as "1001", is then returned. The name points into buffer and is copied by the return.
  if (::getgrgid_r(folder.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->gr_name;
  }
  return std::to_string(folder.st_gid);
}

}  // namespace corvanta
