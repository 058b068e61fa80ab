/*
 * Threads append work under one mutex to a single process-wide queue, and the main thread takes it
 * off in order and runs it with that mutex released. Appending signals a condition variable for a
 * sleeping loop or timed wait, then calls the wake hook if one is set. Work tied to a token also
 * passes through that token's shared state, whose lock makes running the work and ending the
 * object's life exclude each other.
 */
#include "runtime/MainThreadQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/Exceptions.h"
#include "runtime/Logging.h"
#include "runtime/Threads.h"

namespace corvanta {

namespace detail {

// Recursive: work running for an object may destroy that object.
struct TLifetimeState {
  std::recursive_mutex Lock;
  bool Alive = true;
};

}  // namespace detail

namespace {

struct TQueueState {
  std::mutex Lock;
  std::condition_variable WorkOrStop;
  std::deque<TMainThreadProc> Work;
  std::function<void()> WakeHook;
  bool LoopExists = false;
  bool StopRequested = false;
};

// Never destroyed: threads may still queue work while static objects are
// being torn down at program end.
TQueueState& Queue() {
  static TQueueState* queue = new TQueueState;
  return *queue;
}

// Exceptions end here, so one failing item cannot stop the drain from reaching the next.
void RunQueued(const TMainThreadProc& proc) {
  try {
    proc();
  } catch (const std::exception& e) {
    LogException(e, "QueueForMainThread");
  } catch (...) {
    LogError("Unknown exception in work queued for the main thread");
  }
}

}  // namespace

TLifetimeToken::TLifetimeToken() : FState(std::make_shared<detail::TLifetimeState>()) {}

TLifetimeToken::~TLifetimeToken() { Invalidate(); }

void TLifetimeToken::Invalidate() {
  std::lock_guard lock(FState->Lock);
  FState->Alive = false;
}

bool TLifetimeToken::Alive() const {
  std::lock_guard lock(FState->Lock);
  return FState->Alive;
}

void QueueForMainThread(TMainThreadProc proc) {
  if (RunningInMainThread()) {
    // Runs ahead of anything other threads have already queued.
    proc();
    return;
  }
  TQueueState& queue = Queue();
  std::function<void()> wakeHook;
  {
    std::lock_guard lock(queue.Lock);
    queue.Work.push_back(std::move(proc));
    wakeHook = queue.WakeHook;
  }
  queue.WorkOrStop.notify_all();
  // Called from a copy with the lock released, since a hook that calls back into the queue would
  // otherwise deadlock on the non-recursive mutex.
  if (wakeHook) wakeHook();
}

void QueueForMainThread(TMainThreadProc proc, const TLifetimeToken& token) {
  // The closure shares ownership of the state, so the lock and flag outlive the token.
  QueueForMainThread([state = token.FState, proc = std::move(proc)] {
    // Held while the work runs, so the object cannot be destroyed under it.
    std::lock_guard lock(state->Lock);
    if (state->Alive) proc();
  });
}

size_t ProcessMainThreadQueue() {
  Assert(RunningInMainThread(), "ProcessMainThreadQueue called outside the main thread");
  TQueueState& queue = Queue();
  size_t queued;
  {
    std::lock_guard lock(queue.Lock);
    queued = queue.Work.size();
  }
  // Only what was queued before the call: a busy producer cannot keep the
  // main thread here. One item at a time, so a nested drain keeps the order.
  size_t ran = 0;
  for (; ran < queued; ++ran) {
    TMainThreadProc proc;
    {
      std::lock_guard lock(queue.Lock);
      // A nested drain may have emptied the queue: with 3 items queued, if the first drains the
      // other two, this call stops here and returns 1.
      if (queue.Work.empty()) break;
      proc = std::move(queue.Work.front());
      queue.Work.pop_front();
    }
    RunQueued(proc);
  }
  return ran;
}

void ProcessMainThreadQueueFor(int timeout) {
  TQueueState& queue = Queue();
  {
    std::unique_lock lock(queue.Lock);
    // Returns at once if work is already queued. A negative timeout counts as 0, and a Stop does
    // not end this wait because the predicate looks only at the work.
    queue.WorkOrStop.wait_for(lock, std::chrono::milliseconds(std::max(timeout, 0)),
                              [&queue] { return !queue.Work.empty(); });
  }
  ProcessMainThreadQueue();
}

size_t PendingMainThreadWork() {
  TQueueState& queue = Queue();
  std::lock_guard lock(queue.Lock);
  return queue.Work.size();
}

bool MainThreadIsServiced() {
  TQueueState& queue = Queue();
  std::lock_guard lock(queue.Lock);
  return queue.LoopExists || static_cast<bool>(queue.WakeHook);
}

void SetMainThreadWakeHook(std::function<void()> hook) {
  TQueueState& queue = Queue();
  std::lock_guard lock(queue.Lock);
  queue.WakeHook = std::move(hook);
}

TMainThreadLoop::TMainThreadLoop() {
  Assert(RunningInMainThread(), "TMainThreadLoop created outside the main thread");
  TQueueState& queue = Queue();
  std::lock_guard lock(queue.Lock);
  Assert(!queue.LoopExists, "A TMainThreadLoop already exists");
  queue.LoopExists = true;
  // Clears a stop left by an earlier loop; a Stop made after this point but before Run still
  // counts.
  queue.StopRequested = false;
}

TMainThreadLoop::~TMainThreadLoop() {
  TQueueState& queue = Queue();
  std::lock_guard lock(queue.Lock);
  queue.LoopExists = false;
}

void TMainThreadLoop::Run() {
  Assert(RunningInMainThread(), "TMainThreadLoop.Run called outside the main thread");
  TQueueState& queue = Queue();
  for (;;) {
    {
      std::unique_lock lock(queue.Lock);
      queue.WorkOrStop.wait(lock, [&queue] { return queue.StopRequested || !queue.Work.empty(); });
      // A stop wins over waiting work, which stays in the queue; a batch already being drained
      // finishes first.
      if (queue.StopRequested) return;
    }
    ProcessMainThreadQueue();
  }
}

void TMainThreadLoop::Stop() {
  TQueueState& queue = Queue();
  {
    std::lock_guard lock(queue.Lock);
    // Set under the lock so Run cannot miss it between testing its condition and going to sleep.
    queue.StopRequested = true;
  }
  queue.WorkOrStop.notify_all();
}

}  // namespace corvanta
