// Sees the critical errors a test provokes without the test program acting
// on them: for its lifetime it replaces the critical-error hooks and records
// the class of each critical error sent and each assertion failure of
// CriticalErrorWithoutRaising, which in a debug build then returns instead of
// aborting. The hooks it replaced come back when it goes.
//
//   test::TCriticalErrorRecorder errors;
//   CriticalErrorWithoutRaising<EThreadStillRunning>("...");
//   EXPECT_EQ(errors.Sent(), std::vector<std::string>{"EThreadStillRunning"});
//   EXPECT_EQ(errors.Assertions().size(), test::DebugAssertionsOn ? 1u : 0u);
//
// With it, the two checks of a component's teardown below.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/BaseClass.h"
#include "runtime/Logging.h"

namespace corvanta::test {

// Whether this build checks assertions (a debug build, without NDEBUG).
#ifdef NDEBUG
constexpr bool DebugAssertionsOn = false;
#else
constexpr bool DebugAssertionsOn = true;
#endif

class TCriticalErrorRecorder {
 public:
  // `onSend` runs on the reporting thread as each critical error is sent.
  explicit TCriticalErrorRecorder(std::function<void()> onSend = nullptr);
  ~TCriticalErrorRecorder();
  TCriticalErrorRecorder(const TCriticalErrorRecorder&) = delete;
  TCriticalErrorRecorder& operator=(const TCriticalErrorRecorder&) = delete;

  // The class name of each critical error sent, in order.
  std::vector<std::string> Sent() const;
  // The message of each assertion failure, in order.
  std::vector<std::string> Assertions() const;

 private:
  struct TRecord;
  const std::shared_ptr<TRecord> FRecord;
  TCriticalErrorEventHooks FReplaced;
};

// Destroys `component`, whose thread `threadName` is still running, and
// expects its base class to report it: one EThreadStillRunning critical
// error, its line in the log and, in a debug build, one assertion failure.
// `onSend` runs as the error is sent, before the thread is stopped.
void ExpectReportedWhenDestroyed(std::unique_ptr<TFactoryObject> component,
                                 const std::string& threadName,
                                 std::function<void()> onSend = nullptr);
// Destroys `component`, whose threads are stopped, and expects no report.
void ExpectQuietWhenDestroyed(std::unique_ptr<TFactoryObject> component);

}  // namespace corvanta::test
