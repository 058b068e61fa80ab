// Hands work from any thread to the main thread (the process's initial thread).
//
//   QueueForMainThread([this] { RaiseOnUpdate(); }, FLifetime);
//
// On the main thread the work runs at once; from any other thread it is
// appended to one process-wide queue and runs later on the main thread, one
// item at a time in the order queued. Work queued with an object's
// TLifetimeToken is dropped once that object is destroyed, never run on freed
// memory: give the object a `TLifetimeToken FLifetime;` member.
//
// Who runs the queue:
//   - a program without a window (corvantad):
//       TMainThreadLoop loop;           // before building the components
//       ... build ...;  loop.Run();     // until loop.Stop() from any thread
//   - the desktop program: SetMainThreadWakeHook with a function that posts an
//     event to Qt's loop whose handler calls ProcessMainThreadQueue();
//   - a wait on the main thread that handles pending messages
//     (WaitForFunction(..., processMessages = true), Stop with
//     ProcessMessagesInStop), which runs queued work while it waits.
//
// The process "has a main thread" (MainThreadIsServiced) while a
// TMainThreadLoop exists or a wake hook is installed. Timers and event
// despatchers that would queue to a main thread that nobody services run on
// their own threads instead.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace corvanta {

using TMainThreadProc = std::function<void()>;

namespace detail {
struct TLifetimeState;
}

// The lifetime of the object it is a member of, as seen by queued work. Its
// destruction (or Invalidate) waits for work of the object that is running on
// another thread at that moment, then drops whatever is still queued.
class TLifetimeToken {
 public:
  TLifetimeToken();
  ~TLifetimeToken();
  TLifetimeToken(const TLifetimeToken&) = delete;
  TLifetimeToken& operator=(const TLifetimeToken&) = delete;
  // Ends the object's life early, for example first thing in its destructor.
  void Invalidate();
  bool Alive() const;

 private:
  friend void QueueForMainThread(TMainThreadProc proc, const TLifetimeToken& token);
  std::shared_ptr<detail::TLifetimeState> FState;
};

// Runs `proc` at once on the main thread (an exception then reaches the
// caller); otherwise queues it, wakes the main thread and returns. Queued work
// that raises is logged (LogException) and the queue goes on.
void QueueForMainThread(TMainThreadProc proc);
// The same, but `proc` is dropped if the token's object is gone before it runs.
void QueueForMainThread(TMainThreadProc proc, const TLifetimeToken& token);

// Main thread only: runs the work queued before the call; returns how many.
size_t ProcessMainThreadQueue();
// Main thread only: sleeps until work is queued or `timeout` ms pass, then
// runs what is queued.
void ProcessMainThreadQueueFor(int timeout);
// Queued and not yet run.
size_t PendingMainThreadWork();

bool MainThreadIsServiced();
// Called (on the queuing thread) after each append from another thread; an
// empty function removes the hook.
void SetMainThreadWakeHook(std::function<void()> hook);

// The core loop of a program without a window. Create it on the main thread
// before anything may queue work; at most one exists at a time.
class TMainThreadLoop {
 public:
  TMainThreadLoop();
  ~TMainThreadLoop();
  TMainThreadLoop(const TMainThreadLoop&) = delete;
  TMainThreadLoop& operator=(const TMainThreadLoop&) = delete;

  // Runs queued work, sleeping while there is none, until Stop. Returns at
  // once when Stop came first.
  void Run();
  // Any thread (not a signal handler).
  void Stop();
};

}  // namespace corvanta
