/*
 * Hands out thread ids from the platform layer, starts detached threads that log whatever escapes
 * them, and keeps one process-wide list of thread ids that must not wait for the main thread. The
 * three functions working on that list share its mutex and turn an id of 0 into the caller's own.
 * The list only records: code about to wait for the main thread has to ask it first.
 */
#include "runtime/Threads.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/ThreadPlatform.h"

namespace corvanta {

namespace {

// Process-wide, never destroyed: detached threads may still look at it while
// the program's static objects are being torn down.
struct TBarredThreads {
  std::mutex Lock;
  std::vector<uint32_t> IDs;
};

TBarredThreads& BarredThreads() {
  static TBarredThreads* barred = [] {
    auto* list = new TBarredThreads;
    list->IDs.reserve(10);
    return list;
  }();
  return *barred;
}

uint32_t ThreadOrCaller(uint32_t threadID) { return threadID == 0 ? CurrentThreadID() : threadID; }

}  // namespace

uint32_t CurrentThreadID() { return PlatformCurrentThreadID(); }

bool RunningInMainThread() { return CurrentThreadID() == PlatformMainThreadID(); }

std::string ThreadIdentifier() {
  return RunningInMainThread() ? "Main Thread" : "Thread ID = " + std::to_string(CurrentThreadID());
}

void StartThread(std::function<void()> proc) {
  // An exception leaving a std::thread's function would end the process through std::terminate,
  // hence the catch-all. Nobody can join a detached thread, so whatever `proc` refers to must
  // outlive it.
  std::thread([proc = std::move(proc)] {
    try {
      proc();
    } catch (const std::exception& e) {
      LogException(e, "StartThread");
    } catch (...) {
      LogError("Unknown exception in StartThread");
    }
  }).detach();
}

void ReportThreadStillRunning(const std::string& threadName) {
  CriticalErrorWithoutRaising<EThreadStillRunning>(
      threadName + " is still running while its owner is being destroyed: stop it first");
}

void BlockSyncWithMainThread(uint32_t threadID) {
  auto& barred = BarredThreads();
  std::lock_guard lock(barred.Lock);
  barred.IDs.push_back(ThreadOrCaller(threadID));
}

void UnblockSyncWithMainThread(uint32_t threadID) {
  auto& barred = BarredThreads();
  std::lock_guard lock(barred.Lock);
  // Takes out one entry only: {7, 7} becomes {7} and thread 7 stays barred. An id that is not
  // listed changes nothing.
  auto found = std::find(barred.IDs.begin(), barred.IDs.end(), ThreadOrCaller(threadID));
  if (found != barred.IDs.end()) barred.IDs.erase(found);
}

bool ThreadIsBlockedFromSyncWithMainThread(uint32_t threadID) {
  auto& barred = BarredThreads();
  std::lock_guard lock(barred.Lock);
  return std::find(barred.IDs.begin(), barred.IDs.end(), ThreadOrCaller(threadID)) !=
         barred.IDs.end();
}

}  // namespace corvanta
