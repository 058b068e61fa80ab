// Event despatchers: deliver one value to a list of handlers on the calling
// thread, the main thread or a new thread, and stop so that no delivery
// starts after the stop.
//
//   TMultiHandlerEventDespatcher<int> OnLevel;           // owned by value
//   OnLevel.SetSendMode(edsm_NewThread);
//   auto id = OnLevel.AddEventHandler([](const int& level) { ... });
//   OnLevel.SendEvent(42);
//   OnLevel.RemoveEventHandler(id);                      // waits for a send in progress
//
// Destroying a despatcher stops it: sends already begun deliver nothing more.
// Deliveries on other threads keep the despatcher's inner state alive, never
// the owner; handlers must not outlive what they capture beyond that stop.
//
// The critical-error event: TApplicationEvents::CriticalErrorDetectedEvent().
// CriticalError (Logging.h) sends it on a new thread and waits at most
// CriticalErrorDetectedEventHandlerTimeout ms for its handlers. Its hooks into
// Logging are installed when this unit's objects are set up at program start
// and, at the latest, by the first call of CriticalErrorDetectedEvent(), so
// any program that can register a handler has them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/EnumUtils.h"
#include "runtime/CriticalSection.h"
#include "runtime/Logging.h"
#include "runtime/SharedValues.h"
#include "runtime/Waits.h"

namespace corvanta {

// edsm_MainThread and edsm_MainThreadSync need a serviced main thread
// (MainThreadIsServiced); without one they become edsm_NewThread and
// edsm_CurrentThread when set.
CORVANTA_ENUM(TEventDespatcherSendMode, uint8_t, edsm_CurrentThread, edsm_MainThread,
              edsm_MainThreadSync, edsm_NewThread);
CORVANTA_ENUM(TEventDespatcherSendEventAcquirerID, uint8_t, edseaid_NotSet,
              edseaid_TBaseEventDespatcher_StopEvents,
              edseaid_TBaseEventDespatcher_SendEventIfActive,
              edseaid_TSimpleEventDespatcher_SetHandler,
              edseaid_TMultiHandlerEventDespatcher_RemoveEventHandler);

// A main-thread-synchronous send from a thread that is delivering an event.
CORVANTA_DECLARE_EXCEPTION(ESyncWithMainThreadBlocked, ECriticalError);

// Identifies a handler for removal (handlers are closures, which cannot be compared).
using TEventHandlerID = uint64_t;

namespace detail {

// What a despatcher shares with its deliveries in flight: the send protocol.
class TDespatcherCore : public std::enable_shared_from_this<TDespatcherCore> {
 public:
  explicit TDespatcherCore(std::string className);
  virtual ~TDespatcherCore() = default;

  // Counts the send, then delivers `sendTheEvent` by the send mode.
  void SendEvent(std::function<void()> sendTheEvent);
  virtual bool CanSendEvents() { return FActive; }
  virtual void StopEvents();
  virtual void EnableEvents();

  const std::string& ClassName() const { return FClassName; }
  bool Active() const { return FActive; }
  void SetActive(bool value);
  TEventDespatcherSendMode SendMode() const { return FSendMode; }
  void SetSendMode(TEventDespatcherSendMode mode);
  int ActiveEventCount() const { return FActiveEventCount.Value(); }
  bool WaitForEventHandlersToFinish(int timeout);
  bool DebugMode() const { return FDebugMode; }
  void SetDebug(bool debugMode, std::string debugName);

  const ICriticalSectionEx<TEventDespatcherSendEventAcquirerID> SendEventCriticalSection;

 private:
  void Deliver(int enableSeqNo, const std::function<void()>& sendTheEvent);
  void DebugLine(const std::string& step);

  const std::string FClassName;
  std::atomic<TEventDespatcherSendMode> FSendMode{edsm_CurrentThread};
  std::atomic<bool> FActive{true};
  std::atomic<bool> FDebugMode{false};
  std::string FDebugName;
  std::atomic<int> FEnableSeqNo{0};
  TEventEx FStopEvent;
  TThreadSafeInteger FActiveEventCount;
};

template <class T>
class THandlerListCore : public TDespatcherCore {
 public:
  using TEventProcedure = std::function<void(const T&)>;
  struct THandler {
    TEventHandlerID ID;
    TEventProcedure Proc;
    std::atomic<bool> CatchExceptions;
  };
  using THandlerRef = std::shared_ptr<THandler>;

  explicit THandlerListCore(const std::string& className)
      : TDespatcherCore(className),
        ListCriticalSection(TCriticalSectionEx<>::Create(className + ".ListCriticalSection")) {}

  bool CanSendEvents() override {
    if (!Active()) return false;
    auto guard = ListCriticalSection->StartAutoCriticalSection();
    return !FList.empty();
  }
  void StopEvents() override {
    ListCriticalSection->SetFlag(true);
    TDespatcherCore::StopEvents();
  }
  void EnableEvents() override {
    ListCriticalSection->SetFlag(false);
    TDespatcherCore::EnableEvents();
  }

  // Calls the handlers listed when the send starts, without a list lock held;
  // stops at a stop request or at the first handler removed meanwhile.
  void SendTheEvent(const T& value) {
    std::vector<THandlerRef> handlers;
    if (!ListCriticalSection->AcquireIfFlagNotSet()) return;
    handlers = FList;
    ListCriticalSection->Release();
    for (const THandlerRef& handler : handlers) {
      if (SendEventCriticalSection->GetFlag()) return;
      if (!StillListed(handler)) return;
      CallHandler(*handler, value);
    }
  }

  const ICriticalSectionEx<> ListCriticalSection;
  std::vector<THandlerRef> FList;  // guarded by ListCriticalSection
  std::atomic<bool> FCatchExceptions{false};
  TEventHandlerID FNextID = 1;  // guarded by ListCriticalSection

 private:
  bool StillListed(const THandlerRef& handler) {
    if (!ListCriticalSection->AcquireIfFlagNotSet()) return false;
    const bool listed = std::find(FList.begin(), FList.end(), handler) != FList.end();
    ListCriticalSection->Release();
    return listed;
  }
  static void CallHandler(THandler& handler, const T& value) {
    try {
      handler.Proc(value);
    } catch (const std::exception& e) {
      if (!handler.CatchExceptions) throw;
      CriticalException(e, "TEventHandler<T>.SendEvent");
    }
  }
};

}  // namespace detail

// The part of every despatcher that does not depend on the value type.
class TBaseEventDespatcher {
 public:
  virtual ~TBaseEventDespatcher();
  TBaseEventDespatcher(const TBaseEventDespatcher&) = delete;
  TBaseEventDespatcher& operator=(const TBaseEventDespatcher&) = delete;

  bool Active() const { return FCore->Active(); }
  // False stops the events; true re-enables them with a new sequence number,
  // so sends begun before the stop are not delivered afterwards.
  void SetActive(bool value) { FCore->SetActive(value); }
  TEventDespatcherSendMode SendMode() const { return FCore->SendMode(); }
  void SetSendMode(TEventDespatcherSendMode mode) { FCore->SetSendMode(mode); }
  // Waits until a send in progress has finished; nothing starts afterwards.
  void StopEvents() { FCore->StopEvents(); }
  void EnableEvents() { FCore->EnableEvents(); }
  // Between StopEvents (or SetActive(false)) and EnableEvents.
  bool EventsStopped() const { return FCore->SendEventCriticalSection->GetFlag(); }
  // Sends begun and not yet finished.
  int ActiveEventCount() const { return FCore->ActiveEventCount(); }
  bool AnyEventsActive() const { return ActiveEventCount() > 0; }
  // True when no send is active any more.
  bool WaitForEventHandlersToFinish(int timeout) {
    return FCore->WaitForEventHandlersToFinish(timeout);
  }
  // Traces the send lock's hand-offs and the destruction at debug level.
  void SetDebugMode(bool debugMode, std::string debugName = "") {
    FCore->SetDebug(debugMode, std::move(debugName));
  }

 protected:
  explicit TBaseEventDespatcher(std::shared_ptr<detail::TDespatcherCore> core)
      : FCore(std::move(core)) {}

 private:
  std::shared_ptr<detail::TDespatcherCore> FCore;
};

// Delivers a T to every handler, in the order they were added.
template <class T>
class TMultiHandlerEventDespatcher : public TBaseEventDespatcher {
  using TCore = detail::THandlerListCore<T>;

 public:
  using TEventProcedure = typename TCore::TEventProcedure;

  // `className` names the despatcher's locks in diagnostics.
  explicit TMultiHandlerEventDespatcher(const std::string& className = "TEventHandlerList")
      : TMultiHandlerEventDespatcher(std::make_shared<TCore>(className)) {}

  void SendEvent(const T& value) {
    FCore->SendEvent([core = FCore.get(), value] { core->SendTheEvent(value); });
  }

  TEventHandlerID AddEventHandler(TEventProcedure proc) {
    auto guard = FCore->ListCriticalSection->StartAutoCriticalSection();
    return InsertLocked(FCore->FList.size(), std::move(proc));
  }
  // Index past the end appends.
  TEventHandlerID InsertEventHandler(size_t index, TEventProcedure proc) {
    auto guard = FCore->ListCriticalSection->StartAutoCriticalSection();
    return InsertLocked(std::min(index, FCore->FList.size()), std::move(proc));
  }
  // Lets a send in progress finish first.
  void RemoveEventHandler(TEventHandlerID id) {
    auto sendGuard = FCore->SendEventCriticalSection->StartAutoCriticalSection(
        edseaid_TMultiHandlerEventDespatcher_RemoveEventHandler);
    auto listGuard = FCore->ListCriticalSection->StartAutoCriticalSection();
    auto& list = FCore->FList;
    const int index = IndexOfLocked(id);
    if (index >= 0) list.erase(list.begin() + index);
  }
  int Count() const {
    auto guard = FCore->ListCriticalSection->StartAutoCriticalSection();
    return static_cast<int>(FCore->FList.size());
  }
  // -1 when not listed.
  int IndexOf(TEventHandlerID id) const {
    auto guard = FCore->ListCriticalSection->StartAutoCriticalSection();
    return IndexOfLocked(id);
  }
  // Handlers that catch exceptions report them as critical exceptions
  // (CriticalException); others let them reach the delivering thread. New
  // handlers take the despatcher's setting.
  bool CatchExceptions() const { return FCore->FCatchExceptions; }
  void SetCatchExceptions(bool value) {
    auto guard = FCore->ListCriticalSection->StartAutoCriticalSection();
    FCore->FCatchExceptions = value;
    for (auto& handler : FCore->FList) handler->CatchExceptions = value;
  }

 private:
  explicit TMultiHandlerEventDespatcher(std::shared_ptr<TCore> core)
      : TBaseEventDespatcher(core), FCore(std::move(core)) {}

  TEventHandlerID InsertLocked(size_t index, TEventProcedure proc) {
    auto handler = std::make_shared<typename TCore::THandler>();
    handler->ID = FCore->FNextID++;
    handler->Proc = std::move(proc);
    handler->CatchExceptions = FCore->FCatchExceptions.load();
    FCore->FList.insert(FCore->FList.begin() + static_cast<std::ptrdiff_t>(index), handler);
    return handler->ID;
  }
  int IndexOfLocked(TEventHandlerID id) const {
    const auto& list = FCore->FList;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->ID == id) return static_cast<int>(i);
    }
    return -1;
  }

  std::shared_ptr<TCore> FCore;
};

using TCriticalErrorEventHandlerList = TMultiHandlerEventDespatcher<ECriticalErrorExceptionClass>;

class TApplicationEvents {
 public:
  // The process-wide critical-error event; its value is the class of the
  // critical error. Handlers run on threads of their own.
  static TCriticalErrorEventHandlerList& CriticalErrorDetectedEvent();
  static void SendCriticalErrorDetectedEvent(ECriticalErrorExceptionClass exceptionClass);
};

}  // namespace corvanta
