/*
 * Detects a tracer through Linux's /proc and turns off the file-size signal.
 */
#include "common/Platform.h"

#include <csignal>
#include <fstream>
#include <string>

namespace corvanta {

bool IsDebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The id is 0 when nothing traces the process.
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  }
  return false;
}

void IgnoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace corvanta
