/*
 * Sends values through despatchers to lists of handlers and checks on which thread, in what order
 * and how often they arrive. TDelivery records what a handler saw, while a TMainThreadLoop in
 * scope makes the main-thread modes available; work queued for that thread runs when a test
 * processes the queue or waits in a way that handles it. Sends in progress are counted, and the
 * tests use that count and the wait for handlers to tell a finished, dropped or refused send from
 * one still under way. Stopping, re-enabling, exceptions and critical errors are checked against
 * the same bookkeeping.
 */
#include "runtime/EventDespatchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "TestSupport.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/Threads.h"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// What a handler saw.
struct TDelivery {
  // Atomic fields, because a handler may run on a new thread while the test polls them.
  std::atomic<int> Calls{0};
  std::atomic<int> Value{0};
  std::atomic<bool> OnMainThread{false};

  std::function<void(const int&)> Handler() {
    // Captures `this`, so the TDelivery must outlive every send that can still reach its handler.
    return [this](const int& value) {
      Value = value;
      OnMainThread = RunningInMainThread();
      // Counted last: tests wait for Calls to reach 1 and then read the other two fields, which
      // must be filled in by then.
      ++Calls;
    };
  }
};

struct TSendModeCase {
  const char* Name;
  TEventDespatcherSendMode Mode;
  bool SendFromOtherThread;
  bool DeliveredOnMainThread;
  // Checked just when true. False means that nothing is promised, since a delivery on another
  // thread may still happen to finish first.
  bool DeliveredBeforeSendReturns;
};

class SendModeTest : public ::testing::TestWithParam<TSendModeCase> {};

TEST_P(SendModeTest, DeliversOnTheThreadTheModeNames) {
  const TSendModeCase& c = GetParam();
  // Has to exist before the mode is set, as a main-thread mode is otherwise replaced by another
  // and the ASSERT below fails.
  TMainThreadLoop loop;  // the main thread is serviced (by the waits below)
  TMultiHandlerEventDespatcher<int> despatcher;
  despatcher.SetSendMode(c.Mode);
  ASSERT_EQ(despatcher.SendMode(), c.Mode);
  TDelivery delivery;
  despatcher.AddEventHandler(delivery.Handler());

  std::atomic<bool> deliveredWhenSendReturned{false};
  auto send = [&] {
    despatcher.SendEvent(42);
    // Sampled on the sending thread right after SendEvent returns, which is the moment the
    // synchronous modes make a promise about.
    deliveredWhenSendReturned = delivery.Calls == 1;
  };
  std::optional<std::thread> sender;
  if (c.SendFromOtherThread) {
    sender.emplace(send);
  } else {
    send();
  }
  // Handles the main-thread queue while it waits.
  EXPECT_TRUE(WaitForFunction([&] { return delivery.Calls == 1; }, test::PatienceMs, true));
  // Joined before the flag is read: the sender writes it after the delivery, so Calls can already
  // be 1 while the flag is not yet set.
  if (sender) sender->join();
  EXPECT_EQ(delivery.Value, 42);
  EXPECT_EQ(delivery.OnMainThread, c.DeliveredOnMainThread);
  if (c.DeliveredBeforeSendReturns) {
    EXPECT_TRUE(deliveredWhenSendReturned);
  }
  EXPECT_TRUE(despatcher.WaitForEventHandlersToFinish(test::PatienceMs));
  EXPECT_EQ(despatcher.ActiveEventCount(), 0);
}

// The three flags follow the field order: sent from another thread, delivered on the main thread,
// delivered before the send returns. Both main-thread modes are sent from another thread, because
// work the main thread queues for itself runs at once and would not show the hand-over.
INSTANTIATE_TEST_SUITE_P(
    AllModes, SendModeTest,
    ::testing::Values(TSendModeCase{"CurrentThread", edsm_CurrentThread, false, true, true},
                      TSendModeCase{"MainThread", edsm_MainThread, true, true, false},
                      TSendModeCase{"MainThreadSync", edsm_MainThreadSync, true, true, true},
                      TSendModeCase{"NewThread", edsm_NewThread, false, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(EventDespatcherTest, MainThreadModesNeedAServicedMainThread) {
  TMultiHandlerEventDespatcher<int> despatcher;
  despatcher.SetSendMode(edsm_MainThread);
  // Each replacement keeps what the sender can expect: the asynchronous mode becomes another that
  // does not wait, and the synchronous one becomes delivery on the sender's own thread.
  EXPECT_EQ(despatcher.SendMode(), edsm_NewThread);
  despatcher.SetSendMode(edsm_MainThreadSync);
  EXPECT_EQ(despatcher.SendMode(), edsm_CurrentThread);
  TMainThreadLoop loop;
  despatcher.SetSendMode(edsm_MainThreadSync);
  EXPECT_EQ(despatcher.SendMode(), edsm_MainThreadSync);
}

TEST(EventDespatcherTest, WithoutHandlersOrWhenInactiveNothingIsDeliveredOrCounted) {
  TMultiHandlerEventDespatcher<int> despatcher;
  despatcher.SetSendMode(edsm_NewThread);
  despatcher.SendEvent(1);
  EXPECT_EQ(despatcher.ActiveEventCount(), 0);
  // A limit of 0 allows no waiting, so true means that nothing was in progress to begin with.
  EXPECT_TRUE(despatcher.WaitForEventHandlersToFinish(0));

  TDelivery delivery;
  despatcher.AddEventHandler(delivery.Handler());
  // A handler is in place this time, so being inactive is the one reason for the next send to be
  // dropped.
  despatcher.SetActive(false);
  despatcher.SendEvent(2);
  EXPECT_EQ(despatcher.ActiveEventCount(), 0);
  EXPECT_TRUE(despatcher.WaitForEventHandlersToFinish(0));
  EXPECT_EQ(delivery.Calls, 0);
}

TEST(EventDespatcherTest, HandlersRunInListOrderAndCanBeRemoved) {
  TMultiHandlerEventDespatcher<int> despatcher;
  // A plain vector is enough because no send mode is set here and the test relies on the default
  // one having run the handlers when SendEvent returns.
  std::vector<std::string> calls;
  const TEventHandlerID b = despatcher.AddEventHandler([&](const int&) { calls.push_back("b"); });
  const TEventHandlerID c = despatcher.AddEventHandler([&](const int&) { calls.push_back("c"); });
  // Inserting at 0 moves the two earlier handlers up: a, b, c are then at 0, 1, 2, and calls
  // follow that order rather than the order of adding.
  const TEventHandlerID a =
      despatcher.InsertEventHandler(0, [&](const int&) { calls.push_back("a"); });
  EXPECT_EQ(despatcher.Count(), 3);
  EXPECT_EQ(despatcher.IndexOf(a), 0);
  EXPECT_EQ(despatcher.IndexOf(c), 2);
  despatcher.SendEvent(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
  despatcher.RemoveEventHandler(b);
  // The ID of a removed handler is no longer found, which is reported as -1.
  EXPECT_EQ(despatcher.IndexOf(b), -1);
  calls.clear();
  despatcher.SendEvent(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

TEST(EventDespatcherTest, AStopDuringASendDeliversNothingAfterwards) {
  TMultiHandlerEventDespatcher<int> despatcher;
  despatcher.SetSendMode(edsm_NewThread);
  // inFirst tells the test that the first send has reached its handler; releaseFirst keeps it
  // there until the stop is under way.
  TEventEx inFirst, releaseFirst;
  std::atomic<int> firstCalls{0};
  TDelivery second;
  despatcher.AddEventHandler([&](const int&) {
    ++firstCalls;
    inFirst.SetEvent();
    releaseFirst.WaitFor(test::PatienceMs);
  });
  despatcher.AddEventHandler(second.Handler());

  despatcher.SendEvent(1);
  ASSERT_EQ(inFirst.WaitFor(test::PatienceMs), wrSignaled);
  despatcher.SendEvent(2);  // waits behind the first
  // Needs its own thread: the stop waits for the running handler, and that handler waits for the
  // event this thread sets below.
  std::thread stopper([&] { despatcher.SetActive(false); });
  // Releasing the handler before the stop has taken effect would let the first send go on to the
  // second handler.
  ASSERT_TRUE(WaitForFunction([&] { return despatcher.EventsStopped(); }, test::PatienceMs));
  releaseFirst.SetEvent();
  stopper.join();  // the stop returns once the send in progress has left
  EXPECT_TRUE(despatcher.WaitForEventHandlersToFinish(test::PatienceMs));
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(second.Calls, 0) << "nothing after the stop, not even the rest of the first send";

  despatcher.SetActive(true);
  // Send 1 reached the first handler only and send 2 reached none, so this one brings firstCalls
  // to 2 and gives `second` its first call, with value 3.
  despatcher.SendEvent(3);
  EXPECT_TRUE(despatcher.WaitForEventHandlersToFinish(test::PatienceMs));
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(second.Calls, 1);
  EXPECT_EQ(second.Value, 3);
}

TEST(EventDespatcherTest, ASendFromBeforeAStopAndReEnableIsNotDelivered) {
  TMainThreadLoop loop;
  TMultiHandlerEventDespatcher<int> despatcher;
  despatcher.SetSendMode(edsm_MainThread);
  TDelivery delivery;
  despatcher.AddEventHandler(delivery.Handler());
  std::thread([&] { despatcher.SendEvent(1); }).join();  // queued for the main thread
  despatcher.SetActive(false);
  // Being active again when the queue is processed is not enough: the send belongs to the time
  // before the stop and is expected to stay dropped.
  despatcher.SetActive(true);
  ProcessMainThreadQueue();
  EXPECT_EQ(delivery.Calls, 0);
  EXPECT_EQ(despatcher.ActiveEventCount(), 0);
  std::thread([&] { despatcher.SendEvent(2); }).join();
  ProcessMainThreadQueue();
  EXPECT_EQ(delivery.Calls, 1);
  EXPECT_EQ(delivery.Value, 2);
}

TEST(EventDespatcherTest, ADeliveringThreadMayNotSendSynchronouslyToTheMainThread) {
  // Without a serviced main thread the inner despatcher would fall back to the current thread and
  // deliver, and no exception would come.
  TMainThreadLoop loop;
  TMultiHandlerEventDespatcher<int> inner("TInnerEvent");
  inner.SetSendMode(edsm_MainThreadSync);
  TDelivery innerDelivery;
  inner.AddEventHandler(innerDelivery.Handler());
  TMultiHandlerEventDespatcher<int> outer;
  // The outer send delivers on this thread, so the inner exception passes through the outer
  // despatcher and reaches the catch below.
  outer.AddEventHandler([&](const int& value) {
    EXPECT_TRUE(ThreadIsBlockedFromSyncWithMainThread());
    inner.SendEvent(value);
  });
  try {
    outer.SendEvent(5);
    FAIL() << "no exception";
  } catch (const ESyncWithMainThreadBlocked& e) {
    EXPECT_EQ(e.Message(),
              "Blocked from Sending Event with MainThreadSync mode in TInnerEvent.SendEvent");
  }
  EXPECT_EQ(innerDelivery.Calls, 0);
  EXPECT_EQ(inner.ActiveEventCount(), 0) << "the refused send is not left counted";
  EXPECT_EQ(outer.ActiveEventCount(), 0);
  EXPECT_FALSE(ThreadIsBlockedFromSyncWithMainThread()) << "unbarred after the delivery";
}

TEST(EventDespatcherTest, DebugModeTracesTheSendLockAndTheDestruction) {
  test::TLogCapture log;
  {
    // The block ends the despatcher's life before the log is read, since two of the four expected
    // lines are written on destruction.
    TMultiHandlerEventDespatcher<int> despatcher("TTracedEvent");
    despatcher.SetDebugMode(true, "Traced");
    TDelivery delivery;
    despatcher.AddEventHandler(delivery.Handler());
    despatcher.SendEvent(7);
    EXPECT_EQ(delivery.Calls, 1);
  }
  // Only this despatcher's lines: other tests' threads may still be logging.
  std::vector<std::string> messages;
  // Removes the fixed prefix: 23 characters of date and time, a space, 8 of level and a space make
  // 33. Searching for "Traced" finds both the debug text and the name TTracedEvent, so one search
  // collects all four lines.
  for (const std::string& line : log.LinesContaining("Traced")) messages.push_back(line.substr(33));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_THAT(messages[0],
              ::testing::MatchesRegex("[0-9A-F]{8,} Traced Got SendEventCriticalSection"));
  EXPECT_THAT(messages[1],
              ::testing::MatchesRegex("[0-9A-F]{8,} Traced Releasing SendEventCriticalSection"));
  EXPECT_EQ(messages[2], "TTracedEvent.Destroy Start");
  EXPECT_EQ(messages[3], "TTracedEvent.Destroy Finish");
}

struct THandlerErrorCase {
  const char* Name;
  bool CatchExceptions;
  const char* ExpectedClass;
  size_t ExpectedLogLines;
};

class HandlerErrorTest : public ::testing::TestWithParam<THandlerErrorCase> {};

TEST_P(HandlerErrorTest, AnExceptionInAHandlerEndsTheSend) {
  const THandlerErrorCase& c = GetParam();
  test::TLogCapture log;
  TMultiHandlerEventDespatcher<int> despatcher;
  despatcher.SetCatchExceptions(c.CatchExceptions);
  TDelivery later;
  // Comes first in the list, so a count of 0 in `later` shows that the exception ended the send
  // instead of skipping one handler.
  despatcher.AddEventHandler([](const int&) { throw EConvertError("boom"); });
  despatcher.AddEventHandler(later.Handler());
  std::string raised;
  try {
    despatcher.SendEvent(1);
  } catch (const Exception& e) {
    // Stays empty if nothing is thrown, which matches neither expected class.
    raised = e.ClassName();
  }
  EXPECT_EQ(raised, c.ExpectedClass);
  EXPECT_EQ(later.Calls, 0);
  EXPECT_EQ(despatcher.ActiveEventCount(), 0);
  EXPECT_EQ(
      log.LinesContaining("Caught Exception: EConvertError boom in TEventHandler<T>.SendEvent")
          .size(),
      c.ExpectedLogLines);
}

// Without catching, the handler's own exception reaches the sender and is not logged; with
// catching, it is logged once and the sender gets an ECriticalException in its place.
INSTANTIATE_TEST_SUITE_P(CatchOrNot, HandlerErrorTest,
                         ::testing::Values(THandlerErrorCase{"PassedOn", false, "EConvertError", 0},
                                           THandlerErrorCase{"ReportedAsCritical", true,
                                                             "ECriticalException", 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CriticalErrorEventTest, CriticalErrorCallsTheHandlersOnTheirOwnThreadAndWaitsForThem) {
  auto& event = TApplicationEvents::CriticalErrorDetectedEvent();
  EXPECT_EQ(event.SendMode(), edsm_NewThread);
  std::mutex lock;
  std::vector<std::string> classes;
  std::atomic<bool> onMainThread{false};
  const TEventHandlerID id = event.AddEventHandler([&](const ECriticalErrorExceptionClass& c) {
    std::this_thread::sleep_for(50ms);  // CriticalError must wait for this
    onMainThread = RunningInMainThread();
    std::lock_guard guard(lock);
    classes.emplace_back(c->Name);
  });

  // The exception must come after the handlers are done: without the wait, `classes` would still
  // be empty at the check that follows, because of the handler's 50 ms sleep.
  EXPECT_THROW(CriticalError<ECriticalException>("direct"), ECriticalException);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(classes, std::vector<std::string>{"ECriticalException"});
  }
  // Lock misuse reports through the same path.
  auto section = TCriticalSectionEx<>::Create("TTest.CriticalSection");
  // Releasing a section that was not acquired takes its count below zero, and that class name is
  // added as the second entry.
  EXPECT_THROW(section->Release(), ECriticalSectionHoldCountGoneNegative);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(classes, (std::vector<std::string>{"ECriticalException",
                                                 "ECriticalSectionHoldCountGoneNegative"}));
  }
  EXPECT_FALSE(onMainThread);
  // The handler refers to locals of this test, so it has to be removed before they go out of
  // scope.
  event.RemoveEventHandler(id);
}

}  // namespace
}  // namespace corvanta
