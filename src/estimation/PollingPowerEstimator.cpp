/*
 * Runs the first fetch on the caller's thread and later ones from a timer, both under one lock.
 * The first estimate triggers initialisation, a fetch if the data has run out, and then the timer.
 * Stopping destroys the timer, and a later estimate does not start it again.
 */
#include "estimation/PollingPowerEstimator.h"

#include "runtime/Threads.h"
#include "runtime/TimeSources.h"

namespace corvanta {

CORVANTA_DEFINE_CLASS(TPollingPowerEstimator)

void TPollingPowerEstimator::DescribeClass(TClassDescription<TPollingPowerEstimator>& c) {
  c.Property("CurrentDataValidTo", &T::CurrentDataValidTo).StoreOff();
}

TPollingPowerEstimator::~TPollingPowerEstimator() {
  if (FTimer && FTimer->ThreadRunning()) ReportThreadStillRunning(FTimer->Name());
  StopPolling();
}

float TPollingPowerEstimator::GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) {
  Initialise();
  return TPowerEstimator::GetEstimatedEnergy(startDateTime, minutes);
}

bool TPollingPowerEstimator::Polling() const { return FTimer && FTimer->Enabled(); }

void TPollingPowerEstimator::Initialise() {
  // The exchange lets exactly one caller through; a concurrent second caller goes on at once with
  // the profile as it stands.
  if (FInitialised.exchange(true)) return;
  // Polling starts whatever the first fetch did, so a failure here is
  // retried by the timer rather than never.
  try {
    std::lock_guard lock(FFetchLock);
    InternalInitialise();
    FetchDataIfRequiredLocked();
  } catch (...) {
    // The lock was released on leaving the try block, so the new timer thread can take it.
    if (!FKeepTimerStopped) StartPolling();
    throw;
  }
  if (!FKeepTimerStopped) StartPolling();
}

void TPollingPowerEstimator::FetchDataIfRequired() {
  std::lock_guard lock(FFetchLock);
  FetchDataIfRequiredLocked();
}

void TPollingPowerEstimator::FetchDataIfRequiredLocked() {
  // An estimator left unconfigured (Solcast's second array) asks nobody.
  if (FKeepTimerStopped) return;
  // The validity starts at 0, so without saved data the first check fetches.
  if (LocalNow() >= FCurrentDataValidTo) InternalFetchData();
}

void TPollingPowerEstimator::StartPolling() {
  FTimer = std::make_unique<TThreadBasedTimer>(ClassType()->ClassName() + ".Timer");
  FTimer->SetEventFireMethod(efm_TimerThread);
  // The handler is set before the timer is enabled, so no tick finds it missing.
  FTimer->SetOnTimer([this](TThreadBasedTimer&) { FetchDataIfRequired(); });
  FTimer->SetEnabled(true);
}

void TPollingPowerEstimator::StopPolling() { FTimer.reset(); }

}  // namespace corvanta
