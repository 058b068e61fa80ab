// Thread identity and the hand-over to the main thread: which thread is
// running, a fire-and-forget thread, and the threads that must not wait for
// the main thread because it may be waiting for them.
//
// The main thread is the process's initial thread (the one that entered main()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/Logging.h"

namespace corvanta {

CORVANTA_DECLARE_EXCEPTION(EThreadStillRunning, ECriticalError);

// The operating system's id of the calling thread.
uint32_t CurrentThreadID();
bool RunningInMainThread();
// "Main Thread", or "Thread ID = " + the id.
std::string ThreadIdentifier();
// Runs `proc` once on a new thread that ends with it. An exception escaping
// `proc` is logged (LogException) and goes no further.
void StartThread(std::function<void()> proc);
// For the destructor of a class whose thread calls its virtual operations:
// the thread `threadName` was found running there, so the parts of the
// object it calls may be gone already: its owner should have stopped it
// before destroying the object. Reported by
// CriticalErrorWithoutRaising (an assertion failure too in a debug build);
// the caller then stops the thread as well as it still can.
void ReportThreadStillRunning(const std::string& threadName);

// Threads that must not wait for the main thread (a despatcher bars the thread
// that is delivering an event). An id of 0 means the calling thread. Blocking
// twice needs two unblocks.
void BlockSyncWithMainThread(uint32_t threadID = 0);
void UnblockSyncWithMainThread(uint32_t threadID = 0);
bool ThreadIsBlockedFromSyncWithMainThread(uint32_t threadID = 0);

}  // namespace corvanta
