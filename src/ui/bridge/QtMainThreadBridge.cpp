#include "ui/bridge/QtMainThreadBridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <mutex>

#include "runtime/MainThreadQueue.h"

namespace corvanta {

namespace {
const QEvent::Type WakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

struct TQtMainThreadBridge::TWakeState {
  std::mutex Lock;
  // Null once the bridge is gone; guarded by Lock.
  QObject* Receiver = nullptr;
  // A wake event is on its way and has not started draining yet: later work
  // rides on it instead of posting another.
  std::atomic<bool> Pending{false};
  std::atomic<int> Posted{0};
};

TQtMainThreadBridge::TQtMainThreadBridge() : FWake(std::make_shared<TWakeState>()) {
  FWake->Receiver = this;
  SetMainThreadWakeHook([wake = FWake] {
    if (wake->Pending.exchange(true)) return;
    std::lock_guard lock(wake->Lock);
    if (!wake->Receiver) return;
    ++wake->Posted;
    QCoreApplication::postEvent(wake->Receiver, new QEvent(WakeEventType));
  });
  // Work queued before the hook was there would otherwise wait for the next.
  if (PendingMainThreadWork() > 0) {
    FWake->Pending = true;
    ++FWake->Posted;
    QCoreApplication::postEvent(this, new QEvent(WakeEventType));
  }
}

TQtMainThreadBridge::~TQtMainThreadBridge() {
  SetMainThreadWakeHook({});
  std::lock_guard lock(FWake->Lock);
  FWake->Receiver = nullptr;
}

int TQtMainThreadBridge::WakesPosted() const { return FWake->Posted; }

bool TQtMainThreadBridge::event(QEvent* event) {
  // A wake event is made on the queuing thread and handed over under Qt's
  // own lock, which the thread sanitizer cannot see; taking the lock it was
  // posted under orders the hand-over for the sanitizer as well.
  { std::lock_guard lock(FWake->Lock); }
  if (event->type() != WakeEventType) return QObject::event(event);
  // Cleared first: work queued while this drain runs posts a new wake, since
  // a drain runs only what was queued before it started.
  FWake->Pending = false;
  ProcessMainThreadQueue();
  return true;
}

}  // namespace corvanta
