// An estimator whose profile comes from somewhere that must be polled. It
// starts itself on its first use: InternalInitialise and one fetch run on the
// caller's thread (so the first estimate may wait for a request), then a
// timer thread checks every second and fetches whenever the data has run out
// (LocalNow() at or past CurrentDataValidTo()).
//
// Subclasses give InternalFetchData and, when they need one, InternalInitialise.
//
// The timer thread calls the subclasses' operations, so it must have ended
// before their destructors run: the owner calls StopThreads first (the
// composition root does for every component), and every class whose state a
// fetch uses calls StopPolling() first in its own destructor, for owners that
// do not. Should this class's destructor still find the thread running, it
// reports a critical error (EThreadStillRunning).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "estimation/PowerEstimator.h"
#include "runtime/ThreadBasedTimer.h"

namespace corvanta {

class TPollingPowerEstimator : public TPowerEstimator {
 public:
  CORVANTA_CLASS(TPollingPowerEstimator, TPowerEstimator)
  static void DescribeClass(TClassDescription<TPollingPowerEstimator>& c);

  TPollingPowerEstimator() = default;
  // Reports a timer thread still running here (see above), then stops it.
  ~TPollingPowerEstimator() override;

  // StopPolling.
  void StopThreads() override { StopPolling(); }

  // Initialises on the first call, then the base computation. An exception
  // of the first use's fetch reaches the caller; polling has started anyway.
  float GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) override;

  // The profile is fresh until then (local time); 0 before any data.
  TDateTime CurrentDataValidTo() const { return FCurrentDataValidTo; }
  bool Initialised() const { return FInitialised; }
  // Whether the timer thread is polling.
  bool Polling() const;

  // One poll: fetches when the data has run out. The timer calls it every
  // second; tests on a frozen clock call it directly. Polls never overlap.
  void FetchDataIfRequired();

 protected:
  // Runs once, before the first fetch, on the first caller's thread.
  virtual void InternalInitialise() {}
  virtual void InternalFetchData() = 0;

  void SetCurrentDataValidTo(TDateTime value) { FCurrentDataValidTo = value; }
  // Called by InternalInitialise when the estimator must never poll (its
  // settings are incomplete): no fetch follows, not even the first.
  void KeepTimerStopped() { FKeepTimerStopped = true; }
  // Stops the timer and waits for a running poll to end. Idempotent.
  void StopPolling();

 private:
  void Initialise();
  void FetchDataIfRequiredLocked();
  void StartPolling();

  std::atomic<bool> FInitialised{false};
  bool FKeepTimerStopped = false;
  std::atomic<TDateTime> FCurrentDataValidTo{0};
  // Serialises the first use and the polls, whichever thread runs them.
  std::mutex FFetchLock;
  // Made when polling starts, when the object's class name is known.
  std::unique_ptr<TThreadBasedTimer> FTimer;
};

}  // namespace corvanta
