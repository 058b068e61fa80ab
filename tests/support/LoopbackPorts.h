// Loopback ports for failure tests: one where nothing listens, one where a
// connection attempt is never answered, and one that connects but never reads.
#pragma once

namespace corvanta::test {

// A port of 127.0.0.1 that was free a moment ago: connecting is refused.
int UnusedLoopbackPort();

// A listener on 127.0.0.1 whose queue of connections is full and never
// taken from, so a further connection attempt hangs until its time-out.
class TUnansweredListener {
 public:
  TUnansweredListener();
  ~TUnansweredListener();
  TUnansweredListener(const TUnansweredListener&) = delete;
  TUnansweredListener& operator=(const TUnansweredListener&) = delete;

  int Port() const { return FPort; }

 private:
  void Close();

  int FListener = -1;
  int FFiller = -1;
  int FPort = 0;
};

// A listener on 127.0.0.1 that lets connections in but never accepts them:
// connecting succeeds, and whatever is sent stays unread once the system's
// buffers are full.
class TIdleListener {
 public:
  TIdleListener();
  ~TIdleListener();
  TIdleListener(const TIdleListener&) = delete;
  TIdleListener& operator=(const TIdleListener&) = delete;

  int Port() const { return FPort; }

 private:
  int FListener = -1;
  int FPort = 0;
};

}  // namespace corvanta::test
