// A display of a test's own: Xvfb on a display number it picks itself (so it
// never takes one in use), and an Xlib connection to it for what a window
// manager would do, such as asking a window to close.
//
//   test::TXvfbDisplay display;                 // std::runtime_error if Xvfb cannot start
//   ... run a program with display.Environment() ...
//   display.RequestClose(window);               // WM_DELETE_WINDOW, as a close box sends it
//
// Xvfb stops with this object, and by itself if the test process dies.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace corvanta::test {

class TXvfbDisplay {
 public:
  TXvfbDisplay();
  ~TXvfbDisplay();
  TXvfbDisplay(const TXvfbDisplay&) = delete;
  TXvfbDisplay& operator=(const TXvfbDisplay&) = delete;

  // ":<number>".
  const std::string& Name() const { return FName; }
  // "DISPLAY=:<number>", for a program's environment.
  std::string Environment() const { return "DISPLAY=" + FName; }

  // Forgets the windows mapped so far, so the next wait sees only new ones.
  void ForgetMappedWindows();
  // The next top-level window titled `title` to be mapped (shown), from the
  // moment of the last ForgetMappedWindows (or the display's start); nullopt
  // when none is within `timeout`.
  std::optional<unsigned long> WaitForMappedWindow(const std::string& title,
                                                   std::chrono::milliseconds timeout);

  // Sends the window the ICCCM close request (WM_PROTOCOLS/WM_DELETE_WINDOW):
  // what a window manager sends when the user clicks the close box. The
  // program may still refuse; the window is not destroyed from here.
  void RequestClose(unsigned long window);

 private:
  TTempDirectory FFolder;
  std::unique_ptr<TChildProcess> FServer;
  std::string FName;
  // Xlib's Display, kept opaque so users need no X headers.
  void* FConnection = nullptr;
};

}  // namespace corvanta::test
