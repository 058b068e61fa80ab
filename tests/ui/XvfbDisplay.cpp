#include "XvfbDisplay.h"

#include <X11/Xlib.h>

#include <chrono>
#include <stdexcept>

#include <unistd.h>

namespace corvanta::test {

namespace {
using namespace std::chrono_literals;
constexpr const char* XvfbPath = "/usr/bin/Xvfb";  // Debian's xvfb
Display* Connection(void* connection) { return static_cast<Display*>(connection); }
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
}

TXvfbDisplay::~TXvfbDisplay() {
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
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace corvanta::test
