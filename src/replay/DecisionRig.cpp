#include "replay/DecisionRig.h"

#include <algorithm>
#include <utility>

#include "framework/IniFileSettingsStore.h"
#include "runtime/Logging.h"
#include "runtime/TimeSources.h"

namespace corvanta {

namespace {

TDateTime AddMilliseconds(TDateTime time, int64_t ms) {
  return MillisecondsToDateTime(DateTimeToMilliseconds(time) + ms);
}

// The override whose display name is `name`; moAuto for none.
TModeOverride OverrideNamed(const std::string& name) {
  using TNames = TEnumUtils<TModeOverride>;
  for (int64_t value = 0; value < TNames::Count(); ++value) {
    if (TNames::EnumValueToString(value) == name) return static_cast<TModeOverride>(value);
  }
  return moAuto;
}

}  // namespace

// Both wall clocks stand still at the pass's moment; the monotonic clock
// stands at a fixed point, so a reading dated at the pass is fresh.
class THeldClock : public TTimeSource {
 public:
  void Hold(TDateTime local, TDateTime utc) {
    FLocal = local;
    FUTC = utc;
  }

 protected:
  TDateTime InternalLocalNow() const override { return FLocal; }
  TDateTime InternalUTCNow() const override { return FUTC; }
  TMonotonicTime InternalMonotonicNow() const override { return TMonotonicTime{}; }

 private:
  TDateTime FLocal = 0;
  TDateTime FUTC = 0;
};

// The inverter as it was read; a command is taken and kept, never written.
class TRecordedController : public TMainsBatteryController {
 public:
  CORVANTA_CLASS(TRecordedController, TMainsBatteryController)

  void Load(const TDecisionInputs& inputs) {
    SetFullCapacity(inputs.FullCapacity);
    SetStateOfCharge(inputs.StateOfCharge);
    SetMaxExportPower(inputs.MaxExportPower);
    FCurrentCapacity = inputs.CurrentCapacity;
    SetLastReadingTime(inputs.DecidedAtUTC);
  }
  void SetNewCommand(const TBatteryCommand& command) override { FSent = command; }
  const TBatteryCommand& Sent() const { return FSent; }

 protected:
  void GetStateOfCharge() override {}
  float GetCurrentCapacity() const override { return FCurrentCapacity; }

 private:
  float FCurrentCapacity = 0;
  TBatteryCommand FSent;
};
CORVANTA_DEFINE_CLASS(TRecordedController)

// The price list and current price as the source held them.
class TRecordedPrices : public TGridPriceDataSource {
 public:
  CORVANTA_CLASS(TRecordedPrices, TGridPriceDataSource)

  void Load(const TDecisionInputs& inputs) {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    TTimeBasedPrices& list = SellPrices();
    list.Clear();
    for (const TRecordedPrice& price : inputs.Prices) {
      // Each interval keeps its own start and length, as the source had
      // them: across a change of daylight saving local ends may go back.
      list.SetStartTime(price.Start);
      list.AddPrice(price.Start, AddMilliseconds(price.Start, int64_t{price.Duration} * 1000),
                    price.Price);
    }
    SetCurrentSellPrice(inputs.CurrentSellPrice, inputs.CurrentSellPriceIsEstimate);
    SetCurrentIntervalTimes(inputs.IntervalStartUTC, inputs.IntervalEndUTC);
  }
};
CORVANTA_DEFINE_CLASS(TRecordedPrices)

// One estimator's answers as recorded. A question asked before is answered
// exactly as then; another (a replay with other settings walks to another
// end) from the recorded steps it overlaps, pro rata; time no step covers
// counts as no energy.
class TRecordedEstimates : public TPowerEstimator {
 public:
  CORVANTA_CLASS(TRecordedEstimates, TPowerEstimator)

  explicit TRecordedEstimates(float TEstimateStep::*kind) : FKind(kind) {}

  void Load(const std::vector<TEstimateStep>& steps) {
    FSteps = steps;
    std::sort(FSteps.begin(), FSteps.end(), [](const TEstimateStep& a, const TEstimateStep& b) {
      return a.StartMs != b.StartMs ? a.StartMs < b.StartMs : a.Minutes > b.Minutes;
    });
    // Per start, the longest step recorded from it: the walks share a grid,
    // so these do not overlap one another.
    FLongest.clear();
    for (const TEstimateStep& step : FSteps) {
      if (FLongest.empty() || FLongest.back().StartMs != step.StartMs) FLongest.push_back(step);
    }
  }

  float GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) override {
    const int64_t startMs = DateTimeToMilliseconds(startDateTime);
    const auto exact = std::lower_bound(
        FSteps.begin(), FSteps.end(), std::pair{startMs, minutes},
        [](const TEstimateStep& step, const std::pair<int64_t, int32_t>& key) {
          return step.StartMs != key.first ? step.StartMs < key.first : step.Minutes > key.second;
        });
    if (exact != FSteps.end() && exact->StartMs == startMs && exact->Minutes == minutes) {
      return (*exact).*FKind;
    }
    const int64_t endMs = startMs + int64_t{minutes} * 60'000;
    double energy = 0;
    for (const TEstimateStep& step : FLongest) {
      const int64_t stepEnd = step.StartMs + int64_t{step.Minutes} * 60'000;
      const int64_t overlap = std::min(endMs, stepEnd) - std::max(startMs, step.StartMs);
      if (overlap > 0 && step.Minutes > 0) {
        energy += static_cast<double>(step.*FKind) * static_cast<double>(overlap) /
                  (static_cast<double>(step.Minutes) * 60'000);
      }
    }
    return static_cast<float>(energy);
  }

 private:
  float TEstimateStep::*FKind;
  // By start, the longer first.
  std::vector<TEstimateStep> FSteps;
  std::vector<TEstimateStep> FLongest;
};
CORVANTA_DEFINE_CLASS(TRecordedEstimates)

TDecisionRig::TDecisionRig(const std::string& managerSettings)
    : FController(std::make_unique<TRecordedController>()),
      FPrices(std::make_unique<TRecordedPrices>()),
      FGeneration(std::make_unique<TRecordedEstimates>(&TEstimateStep::Generation)),
      FUsage(std::make_unique<TRecordedEstimates>(&TEstimateStep::Usage)),
      FClock(std::make_unique<THeldClock>()) {
  TIniFileSettingsStore store;
  store.LoadFromString(managerSettings);
  {
    const TQuietThreadScope quiet;
    FManager = BatteryManagerFactory().CreateObjectFromSubPath(store, ManagerSettingsSection);
  }
  if (!FManager) throw EDecisionRig("The recorded settings name no battery manager");
  FManager->SetTimeSource(FClock.get());
  FManager->SetMainsBatteryController(FController.get());
  FManager->SetGridPriceDataSource(FPrices.get());
  FManager->SetGenerationEstimator(FGeneration.get());
  FManager->SetUsageEstimator(FUsage.get());
}

TDecisionRig::~TDecisionRig() {
  // The manager lets go of the price source before either goes.
  FManager.reset();
}

TRigDecision TDecisionRig::Decide(const TDecisionInputs& inputs) {
  const TQuietThreadScope quiet;
  FClock->Hold(inputs.DecidedAt, inputs.DecidedAtUTC);
  const TThreadTimeSourceScope clock(*FClock);
  FController->Load(inputs);
  FPrices->Load(inputs);
  FGeneration->Load(inputs.Estimates);
  FUsage->Load(inputs.Estimates);

  TRigDecision decision;
  FManager->SetOnPassFailed([&](const std::string& reason) { decision.Failure = reason; });
  // Setting the override (or none) runs the pass, as it does live.
  FManager->SetModeOverride(OverrideNamed(inputs.Override), inputs.OverrideFrom,
                            std::chrono::milliseconds(inputs.OverrideLeftMs));
  FManager->SetOnPassFailed(nullptr);
  if (decision.Failure.empty() && FManager->LastDecision()) {
    decision.Summary = *FManager->LastDecision();
    decision.Sent = FController->Sent();
    decision.Report = FManager->LastDecisionReport();
  }
  return decision;
}

}  // namespace corvanta
