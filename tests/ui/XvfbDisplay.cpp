/*
 * Starts an Xvfb server for a test, connects to it through Xlib and plays the part of a window
 * manager. The constructor works in a fixed order of server, display number, connection and event
 * selection, and the other methods rely on that connection. Map events gather in Xlib's queue,
 * which WaitForMappedWindow reads and ForgetMappedWindows empties.
 */
#include "XvfbDisplay.h"

#include <X11/Xlib.h>

#include <chrono>
#include <stdexcept>

#include <poll.h>
#include <unistd.h>

namespace corvanta::test {

namespace {
using namespace std::chrono_literals;
constexpr const char* XvfbPath = "/usr/bin/Xvfb";  // Debian's xvfb
Display* Connection(void* connection) { return static_cast<Display*>(connection); }

// A window that is gone by the time its name is asked for is no error here.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

std::string WindowTitle(Display* display, Window window) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return "";
  std::string title = name;
  XFree(name);
  return title;
}
}  // namespace

TXvfbDisplay::TXvfbDisplay() {
  if (::access(XvfbPath, X_OK) != 0) {
    throw std::runtime_error(std::string(XvfbPath) + " is missing (scripts/setup installs xvfb)");
  }
  // -displayfd: Xvfb takes the first free display number and, once it
  // accepts connections, writes the number to standard output.
  FServer = std::make_unique<TChildProcess>(TChildProcess::TOptions{
      .Arguments = {XvfbPath, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
      .OutputFile = FFolder.File("stdout.txt"),
      .ErrorFile = FFolder.File("stderr.txt")});
  const std::optional<std::string> number = FServer->NextOutputLine(30s);
  if (!number || number->empty()) {
    throw std::runtime_error("Xvfb did not start: " + ReadWholeFile(FFolder.File("stderr.txt")));
  }
  FName = ":" + *number;
  FConnection = XOpenDisplay(FName.c_str());
  if (!FConnection) throw std::runtime_error("cannot connect to Xvfb on " + FName);
  // The handler applies to the whole process; Xlib's default one would end it on an error such as
  // BadWindow.
  XSetErrorHandler(IgnoreXErrors);
  Display* display = Connection(FConnection);
  // Told of every top-level window that is mapped.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  // Waits until the server has handled the selection, so a window mapped after the constructor
  // returns is not missed.
  XSync(display, False);
}

void TXvfbDisplay::ForgetMappedWindows() { XSync(Connection(FConnection), True); }

std::optional<unsigned long> TXvfbDisplay::WaitForMappedWindow(const std::string& title,
                                                               std::chrono::milliseconds timeout) {
  Display* display = Connection(FConnection);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Events read here are used up: a window with another title is not seen again by a later wait.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && WindowTitle(display, event.xmap.window) == title) {
        return event.xmap.window;
      }
    }
    // Sleeps for at most 10 ms, so the deadline is checked again even when the server is silent.
    pollfd ready{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    ::poll(&ready, 1, 10);
  }
  return std::nullopt;
}

TXvfbDisplay::~TXvfbDisplay() {
  // Runs before the members are destroyed, so the connection closes while FServer still exists.
  if (FConnection) XCloseDisplay(Connection(FConnection));
}

void TXvfbDisplay::RequestClose(unsigned long window) {
  Display* display = Connection(FConnection);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With NoEventMask the event goes to the client that created the window; XFlush then pushes it
  // out of Xlib's buffer.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace corvanta::test
