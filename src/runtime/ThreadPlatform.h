// The operating-system side of thread identity, kept in one place so the
// rest of the runtime services stay portable.
#pragma once

#include <cstdint>

namespace corvanta {

// The kernel's id of the calling thread (never 0).
uint32_t PlatformCurrentThreadID();
// The id of the process's initial thread: the one that entered main().
uint32_t PlatformMainThreadID();

}  // namespace corvanta
