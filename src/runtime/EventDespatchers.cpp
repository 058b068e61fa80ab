#include "runtime/EventDespatchers.h"

#include "common/StrUtils.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/Threads.h"

namespace corvanta {

namespace detail {

namespace {

// Runs `action` when the scope ends, also by an exception.
template <class F>
class TOnExit {
 public:
  explicit TOnExit(F action) : FAction(std::move(action)) {}
  ~TOnExit() {
    if (FArmed) FAction();
  }
  void Disarm() { FArmed = false; }

 private:
  F FAction;
  bool FArmed = true;
};

}  // namespace

TDespatcherCore::TDespatcherCore(std::string className)
    : SendEventCriticalSection(TCriticalSectionEx<TEventDespatcherSendEventAcquirerID>::Create(
          className + ".SendEventCriticalSection")),
      FClassName(std::move(className)) {}

void TDespatcherCore::SendEvent(std::function<void()> sendTheEvent) {
  FActiveEventCount.Increment();
  // Until a delivery takes over the count, every way out gives it back.
  TOnExit countBack([this] { FActiveEventCount.Decrement(); });
  if (!CanSendEvents()) return;

  auto deliver = [self = shared_from_this(), enableSeqNo = FEnableSeqNo.load(),
                  sendTheEvent = std::move(sendTheEvent)] {
    self->Deliver(enableSeqNo, sendTheEvent);
  };
  switch (FSendMode.load()) {
    case edsm_CurrentThread:
      countBack.Disarm();
      deliver();
      break;
    case edsm_MainThread:
      countBack.Disarm();
      QueueForMainThread(std::move(deliver));
      break;
    case edsm_MainThreadSync: {
      if (ThreadIsBlockedFromSyncWithMainThread()) {
        CriticalError<ESyncWithMainThreadBlocked>(
            "Blocked from Sending Event with MainThreadSync mode in " + FClassName + ".SendEvent");
        return;
      }
      countBack.Disarm();
      auto finished = std::make_shared<TEventEx>();
      QueueForMainThread([deliver = std::move(deliver), finished] {
        TOnExit signal([&finished] { finished->SetEvent(); });
        deliver();
      });
      WaitForMultiple({finished.get(), &FStopEvent}, WaitForever, false);
      break;
    }
    case edsm_NewThread:
      StartThread(std::move(deliver));
      countBack.Disarm();
      break;
  }
}

void TDespatcherCore::Deliver(int enableSeqNo, const std::function<void()>& sendTheEvent) {
  TOnExit countBack([this] { FActiveEventCount.Decrement(); });
  IAutoCriticalSection guard;
  if (!SendEventCriticalSection->StartAutoCriticalSectionIfFlagNotSet(
          edseaid_TBaseEventDespatcher_SendEventIfActive, guard)) {
    return;  // stopped
  }
  DebugLine("Got SendEventCriticalSection");
  // A stop and re-enable since the send began also cancels it.
  if (FActive && enableSeqNo == FEnableSeqNo) {
    // A delivering thread must not wait for the main thread, which may be
    // waiting for this very send.
    BlockSyncWithMainThread();
    TOnExit unblock([] { UnblockSyncWithMainThread(); });
    sendTheEvent();
  }
  DebugLine("Releasing SendEventCriticalSection");
}

void TDespatcherCore::StopEvents() {
  FStopEvent.SetEvent();
  SendEventCriticalSection->SetFlag(true);
  // Waits for a send in progress to leave the section.
  SendEventCriticalSection->Acquire(edseaid_TBaseEventDespatcher_StopEvents);
  SendEventCriticalSection->Release();
}

void TDespatcherCore::EnableEvents() {
  FStopEvent.ResetEvent();
  SendEventCriticalSection->SetFlag(false);
}

void TDespatcherCore::SetActive(bool value) {
  if (FActive == value) return;
  if (value) {
    ++FEnableSeqNo;
    EnableEvents();
    FActive = true;
  } else {
    FActive = false;
    StopEvents();
  }
}

void TDespatcherCore::SetSendMode(TEventDespatcherSendMode mode) {
  if (!MainThreadIsServiced()) {
    if (mode == edsm_MainThread) mode = edsm_NewThread;
    if (mode == edsm_MainThreadSync) mode = edsm_CurrentThread;
  }
  FSendMode = mode;
}

bool TDespatcherCore::WaitForEventHandlersToFinish(int timeout) {
  return WaitForFunctionFalse([this] { return FActiveEventCount.Value() > 0; }, timeout, false);
}

void TDespatcherCore::SetDebug(bool debugMode, std::string debugName) {
  FDebugName = std::move(debugName);
  FDebugMode = debugMode;
}

void TDespatcherCore::DebugLine(const std::string& step) {
  if (!FDebugMode) return;
  DebugMsg(AddressText(this) + " " + FDebugName + " " + step);
}

}  // namespace detail

TBaseEventDespatcher::~TBaseEventDespatcher() {
  const bool debugMode = FCore->DebugMode();
  if (debugMode) DebugMsg(FCore->ClassName() + ".Destroy Start");
  try {
    FCore->StopEvents();
  } catch (const std::exception& e) {
    LogException(e, FCore->ClassName() + ".Destroy");
  }
  if (debugMode) DebugMsg(FCore->ClassName() + ".Destroy Finish");
}

namespace {

TCriticalErrorEventHandlerList& CreateCriticalErrorEvent() {
  // Never destroyed: a critical error may be reported while the program's
  // static objects are being torn down, and deliveries run on their own threads.
  static auto* event = new TCriticalErrorEventHandlerList("TCriticalErrorEventHandlerList");
  event->SetSendMode(edsm_NewThread);
  SetCriticalErrorEventHooks(
      {.Send =
           [](ECriticalErrorExceptionClass exceptionClass) {
             TApplicationEvents::SendCriticalErrorDetectedEvent(exceptionClass);
           },
       .WaitForHandlersToFinish =
           [](int timeout) {
             return TApplicationEvents::CriticalErrorDetectedEvent().WaitForEventHandlersToFinish(
                 timeout);
           },
       // A failed assertion stops the program.
       .DebugAssertionFailed = nullptr});
  return *event;
}

// Installs the hooks at program start in every program that links this unit;
// the accessor below does it anyway on first use.
[[maybe_unused]] const bool CriticalErrorEventInstalled =
    (TApplicationEvents::CriticalErrorDetectedEvent(), true);

}  // namespace

TCriticalErrorEventHandlerList& TApplicationEvents::CriticalErrorDetectedEvent() {
  static TCriticalErrorEventHandlerList& event = CreateCriticalErrorEvent();
  return event;
}

void TApplicationEvents::SendCriticalErrorDetectedEvent(
    ECriticalErrorExceptionClass exceptionClass) {
  CriticalErrorDetectedEvent().SendEvent(exceptionClass);
}

}  // namespace corvanta
