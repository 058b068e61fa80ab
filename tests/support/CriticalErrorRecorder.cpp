/*
 * Replaces the critical error hooks with recording ones for as long as a recorder lives, then puts
 * the earlier ones back. Two checks build on this: destroying a component must either report a
 * thread that is still running, or report nothing. Recorders that overlap must end in reverse
 * order, or the wrong hooks are put back.
 */
#include "CriticalErrorRecorder.h"

#include <gtest/gtest.h>

#include <mutex>

#include "TestSupport.h"

namespace corvanta::test {

// Shared with the hooks, which any thread may call.
struct TCriticalErrorRecorder::TRecord {
  mutable std::mutex Lock;
  std::vector<std::string> Sent;
  std::vector<std::string> Assertions;
};

TCriticalErrorRecorder::TCriticalErrorRecorder(std::function<void()> onSend)
    : FRecord(std::make_shared<TRecord>()) {
  // Each recording hook shares ownership of the record, so a call that outlasts the recorder still
  // writes to live memory.
  FReplaced = SetCriticalErrorEventHooks(
      {.Send =
           [record = FRecord, onSend = std::move(onSend)](ECriticalErrorExceptionClass c) {
             {
               std::lock_guard lock(record->Lock);
               record->Sent.emplace_back(c->Name);
             }
             // Runs after the lock is released, so the callback may itself call Sent() or
             // Assertions() without deadlocking.
             if (onSend) onSend();
           },
       .WaitForHandlersToFinish = [](int) { return true; },
       .DebugAssertionFailed =
           [record = FRecord](const std::string& msg) {
             std::lock_guard lock(record->Lock);
             record->Assertions.push_back(msg);
           }});
}

TCriticalErrorRecorder::~TCriticalErrorRecorder() { SetCriticalErrorEventHooks(FReplaced); }

std::vector<std::string> TCriticalErrorRecorder::Sent() const {
  std::lock_guard lock(FRecord->Lock);
  return FRecord->Sent;
}

std::vector<std::string> TCriticalErrorRecorder::Assertions() const {
  std::lock_guard lock(FRecord->Lock);
  return FRecord->Assertions;
}

void ExpectReportedWhenDestroyed(std::unique_ptr<TFactoryObject> component,
                                 const std::string& threadName, std::function<void()> onSend) {
  TLogCapture log;
  TCriticalErrorRecorder errors(std::move(onSend));
  // The log capture and the hooks must already be in place, since the report is expected during
  // this destruction.
  component.reset();
  EXPECT_EQ(errors.Sent(), std::vector<std::string>{"EThreadStillRunning"});
  const std::string message = threadName + " is still running while its owner is being destroyed";
  EXPECT_EQ(log.LinesContaining(message).size(), 1u) << message;
  const std::vector<std::string> assertions = errors.Assertions();
  // The sent error and the log line are expected in every build, the assertion only where debug
  // assertions are on.
  EXPECT_EQ(assertions.size(), DebugAssertionsOn ? 1u : 0u);
  for (const std::string& assertion : assertions) {
    EXPECT_NE(assertion.find(message), std::string::npos) << assertion;
  }
}

void ExpectQuietWhenDestroyed(std::unique_ptr<TFactoryObject> component) {
  TCriticalErrorRecorder errors;
  component.reset();
  EXPECT_TRUE(errors.Sent().empty());
  EXPECT_TRUE(errors.Assertions().empty());
}

}  // namespace corvanta::test
