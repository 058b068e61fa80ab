#include "runtime/ThreadPlatform.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace corvanta {

uint32_t PlatformCurrentThreadID() {
  // Cached per thread: the id never changes and the system call is not free.
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

// On Linux the initial thread's id is the process id.
uint32_t PlatformMainThreadID() { return static_cast<uint32_t>(::getpid()); }

}  // namespace corvanta
