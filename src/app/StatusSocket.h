// The status socket of the program in control: DIR/corvanta.sock, mode 0660,
// so the folder's owner and group may read the status and nobody else. It
// only tells; nothing sent to it changes anything. Requests and answers are
// lines:
//
//   {"request":"status"}   one line: the status document (StatusDocument.h)
//   {"request":"watch"}    the same line, then one line for every change to
//                          it, until the connection or the program ends
//   status, watch          the same, as plain words, for a person typing at
//                          socat - UNIX-CONNECT:DIR/corvanta.sock
//   an empty line          nothing
//   anything else          {"error":"..."}; the connection stays open
//
// A request line longer than 64 KiB closes the connection; a ninth client at
// once is told {"error":"too many clients"} and closed; a client that does
// not take what it asked for (1 MiB behind) is dropped, so none can hold the
// program up.
//
//   TStatusSocket socket(ProgramFile(StatusSocketFileName), document.Line());
//   ... socket.Publish(document.Line()); ...   // after each change
//
// Made and used on the main thread; the answers come from the socket's own
// thread, which sees only the lines published.
#pragma once

#include <string>

#include "runtime/LocalSocket.h"

namespace corvanta {

// In the program folder.
constexpr const char* StatusSocketFileName = "corvanta.sock";

class TStatusSocket {
 public:
  // Listens on `path`, with `status` as the status line to start with;
  // ELocalSocketError when it cannot. A socket file an earlier run left is
  // replaced: the caller holds the folder's lock, so nobody else serves it.
  TStatusSocket(const std::string& path, std::string status);

  // The status line from now on (without a line end); watchers get it
  // when it differs from the one before.
  void Publish(std::string status);

 private:
  TLocalSocketServer FServer;
  // The line published last, so an event that changed nothing sends nothing.
  std::string FPublished;
};

// The answer to one request line, given the status line in force.
TLocalSocketAnswer StatusSocketAnswer(const std::string& request, const std::string& status);

}  // namespace corvanta
