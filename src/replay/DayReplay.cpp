/*
 * Replays recorded days minute by minute to compare what happened with what the current settings,
 * optionally tried settings, and plain self consumption would have given. ReplayDays sizes the
 * battery from the records, builds a rig per settings and hands each day to TDayReplayer. There
 * the recorded decisions set each run's command, the recorded solar and load drive its battery
 * model, and the exports are priced into that day's figures. Decisions and readings are walked
 * with indexes that only move forward, so both must come in time order. Problems with single
 * decisions are listed as gaps and do not stop the replay.
 */
#include "replay/DayReplay.h"

#include <algorithm>
#include <map>

#include "history/EnergyLedger.h"
#include "management/BatteryManager.h"
#include "replay/DecisionRig.h"

namespace corvanta {

namespace {

constexpr int64_t MinuteSeconds = 60;
constexpr double MinuteHours = 1.0 / 60;

std::string MinuteText(int64_t utcSeconds) {
  return FormatDateTime("yyyy-mm-dd hh:nn", UTCToLocal(UnixTimeToDateTime(utcSeconds)),
                        TFormatSettings::Invariant());
}

// A recorded decision as a replay uses it: its inputs read once.
struct TDecisionStep {
  // UTC seconds, as are all the times compared in the replay; local time is used only for texts.
  int64_t Time = 0;
  bool Guard = false;
  bool ActualForcedExport = false;
  // Empty for a guard's decision, and when the inputs were not recorded or could not be read.
  std::optional<TDecisionInputs> Inputs{};
};

// One run of a day: a battery model under the commands of a rig (none:
// self consumption throughout).
struct TRun {
  TDecisionRig* Rig;
  // Points into the day being replayed, the last element of FResult.Days, so no day may be added
  // while runs exist.
  TReplayFigures* Figures;
  std::optional<TBatteryModel> Model{};
  TBatteryCommand Command{};
  // UTC seconds after which a forced export or curtailment no longer holds
  // without a new decision, as the live guard has it.
  int64_t Expires = 0;
  // Set only for the run of the current settings; null means its decisions are not listed.
  std::vector<TReplayedDecision>* Decisions = nullptr;
};

class TDayReplayer {
 public:
  TDayReplayer(THistoryReader& reader, const TReplayRequest& request, TReplayResult& result)
      : FReader(reader), FRequest(request), FResult(result) {}

  // False when cancelled.
  bool Replay(TDateTime day, TDecisionRig& current, TDecisionRig* tried);

 private:
  std::vector<TDecisionStep> ReadDecisions(int64_t from, int64_t to);
  void Decide(TRun& run, const TDecisionStep& step);
  void Count(TReplayFigures& figures, double exportKWh, std::optional<double> price,
             double stateOfCharge, bool forced);

  THistoryReader& FReader;
  const TReplayRequest& FRequest;
  TReplayResult& FResult;
  // The limit used for self consumption. A day without readable inputs keeps the limit of the day
  // before it.
  float FExportLimit = 0;
};

std::vector<TDecisionStep> TDayReplayer::ReadDecisions(int64_t from, int64_t to) {
  std::vector<TDecisionStep> steps;
  for (const TDecisionRecord& record :
       FReader.Decisions(from, to, THistoryReader::TWithBasis::Yes)) {
    TDecisionStep step{.Time = record.Time,
                       .Guard = record.ChosenBy == TDecisionChooser::Guard,
                       .ActualForcedExport = record.Mode == ForceExportModeText};
    // The decision in force at the start was named with its own day.
    const auto gap = [&](const std::string& why) {
      if (record.Time >= from) FResult.Gaps.push_back(MinuteText(record.Time) + ": " + why);
    };
    // A guard's decision is not decided again, so its missing inputs are no gap.
    if (!step.Guard && record.Basis) {
      try {
        step.Inputs = DecisionInputsFromJson(record.Basis->Inputs);
      } catch (const EDecisionInputs& e) {
        gap(e.Message());
      }
    } else if (!step.Guard) {
      gap("the decision was recorded without its inputs");
    }
    // A step without inputs is kept too, since it ends the decision before it and marks the
    // minutes to leave out.
    steps.push_back(std::move(step));
  }
  return steps;
}

void TDayReplayer::Decide(TRun& run, const TDecisionStep& step) {
  const TBatteryCommand selfConsumption = TBatteryCommand::Create(bmSelfConsumption, FExportLimit);
  // Set first, so that every early return below leaves the run on self consumption instead of the
  // previous decision's command.
  run.Command = selfConsumption;
  if (!run.Rig || step.Guard || !step.Inputs) return;
  // A copy, because the runs share the step. The recorded charge is replaced by the model's own,
  // since each run's battery drifts away from the real one as its commands differ.
  TDecisionInputs inputs = *step.Inputs;
  inputs.StateOfCharge = static_cast<float>(run.Model->StateOfCharge());
  inputs.CurrentCapacity = static_cast<float>(run.Model->StoredKWh());
  const TRigDecision decision = run.Rig->Decide(inputs);
  if (!decision.Failure.empty()) {
    FResult.Gaps.push_back(MinuteText(step.Time) + ": the rules failed: " + decision.Failure);
    return;
  }
  run.Command = decision.Sent;
  // The command outlives its price interval by the grace time, which bridges a slightly late next
  // decision.
  run.Expires = DateTimeToUnixTime(inputs.IntervalEndUTC) +
                std::chrono::duration_cast<std::chrono::seconds>(CommandGrace).count();
  if (run.Decisions) run.Decisions->push_back({step.Time, decision.Sent.ToString()});
}

void TDayReplayer::Count(TReplayFigures& figures, double exportKWh, std::optional<double> price,
                         double stateOfCharge, bool forced) {
  figures.ExportedKWh += exportKWh;
  // Without a final price the energy still counts as exported but earns nothing. With one, 0.05
  // kWh at 30 cents adds 1.5 cents, and a negative price takes away.
  if (price) figures.EarnedCents += exportKWh * *price;
  figures.LowestStateOfCharge = std::min(figures.LowestStateOfCharge, stateOfCharge);
  if (forced) ++figures.ForcedExportMinutes;
}

bool TDayReplayer::Replay(TDateTime day, TDecisionRig& current, TDecisionRig* tried) {
  const int64_t start = LocalDayStartUTC(day);
  // The end is the next day's own start, not the start plus 86400 s, so a day on which the clocks
  // change can have 1380 or 1500 minutes.
  const int64_t end = LocalDayStartUTC(day + 1);
  // Added before the first cancel check, so that ReplayDays can remove the last day whenever this
  // returns false.
  TReplayDay& result = FResult.Days.emplace_back(TReplayDay{.Day = day});
  if (FRequest.Cancel && FRequest.Cancel->load()) return false;
  const std::vector<TMinuteReading> readings = FReader.Readings(start, end);
  const std::vector<TDecisionStep> steps = ReadDecisions(start, end);
  std::map<int64_t, TPriceRecord> finalPrices;  // by start
  for (const TPriceRecord& price : FReader.Prices(start, end)) {
    if (price.Final) finalPrices[price.Start] = price;
  }
  const auto priceAt = [&](int64_t minute) -> std::optional<double> {
    // The first price starting after the minute is found, and the one before it is the candidate.
    // With a single price from 10:00 to 10:30, 09:59 has none before it, 10:29 gets it, and 10:30
    // gets nothing because the end is exclusive.
    const auto after = finalPrices.upper_bound(minute);
    if (after == finalPrices.begin()) return std::nullopt;
    const TPriceRecord& price = std::prev(after)->second;
    if (minute >= price.End) return std::nullopt;
    return price.SellPrice;
  };
  if (readings.empty()) {
    FResult.Gaps.push_back(DayLabel(day) + ": no readings were recorded");
    result.LeftOutMinutes = static_cast<int>((end - start) / MinuteSeconds);
    return true;
  }
  // The last readable inputs of the day win, and their limit holds for the whole day.
  for (const TDecisionStep& step : steps) {
    if (step.Inputs) FExportLimit = step.Inputs->MaxExportPower;
  }

  std::vector<TRun> runs;
  runs.push_back(
      {.Rig = &current, .Figures = &result.CurrentSettings, .Decisions = &result.CurrentDecisions});
  if (tried) runs.push_back({.Rig = tried, .Figures = &result.TriedSettings});
  runs.push_back({.Rig = nullptr, .Figures = &result.SelfConsumption});
  for (TRun& run : runs) {
    // Every run starts the day from the first recorded charge, so differences do not build up
    // across days: 80 % of 13.5 kWh gives 10.8 kWh.
    run.Model.emplace(FResult.Battery,
                      readings.front().StateOfCharge / 100 * FResult.Battery.CapacityKWh);
    run.Command = TBatteryCommand::Create(bmSelfConsumption, FExportLimit);
  }

  size_t nextReading = 0;
  size_t nextStep = 0;
  bool actualForced = false;
  // Left out up to here: a decision's inputs are missing.
  int64_t leftOutUntil = 0;
  for (int64_t minute = start; minute < end; minute += MinuteSeconds) {
    if (FRequest.Cancel && FRequest.Cancel->load()) return false;
    // A decision takes effect for the whole minute it falls in: one at 10:00:20 already governs
    // 10:00. The first minute also takes up decisions from before the day began.
    while (nextStep < steps.size() && steps[nextStep].Time < minute + MinuteSeconds) {
      const TDecisionStep& step = steps[nextStep++];
      actualForced = step.ActualForcedExport;
      const bool usable = step.Guard || step.Inputs;
      // An unusable decision leaves out the minutes until the next one, or to the day's end if it
      // is the last. Unusable at 10:00 with the next at 10:05, 10:00 to 10:04 are left out, and
      // 10:05 is judged by its own decision.
      leftOutUntil = usable ? 0 : (nextStep < steps.size() ? steps[nextStep].Time : end);
      for (TRun& run : runs) Decide(run, step);
    }
    while (nextReading < readings.size() && readings[nextReading].MinuteStart < minute) {
      ++nextReading;
    }
    // Without a reading the models stand still and nobody is credited, the actual figures
    // included, so all columns cover the same minutes. The decisions above were still applied.
    if (nextReading == readings.size() || readings[nextReading].MinuteStart != minute) {
      ++result.LeftOutMinutes;
      continue;
    }
    const TMinuteReading& reading = readings[nextReading];
    const bool counted = minute >= leftOutUntil;
    if (!counted) ++result.LeftOutMinutes;
    const std::optional<double> price = priceAt(minute);
    // The models also run through minutes that are not counted, so their charge is up to date when
    // counting resumes.
    for (TRun& run : runs) {
      // Self consumption has no expiry; other modes fall back to it once their time is up.
      if (run.Command.Mode != bmSelfConsumption && minute >= run.Expires) {
        run.Command = TBatteryCommand::Create(bmSelfConsumption, FExportLimit);
      }
      // The state at the minute's start, as a reading's is near it.
      const double stateOfCharge = run.Model->StateOfCharge();
      const TMinuteFlows flows = run.Model->Step(run.Command, reading.Solar, reading.Load);
      if (counted) {
        // The mode is read after Step, which turns a forced export at its reserve into self
        // consumption. That minute then does not count as forced, and the run stays so until its
        // next decision.
        Count(*run.Figures, flows.ExportKWh, price, stateOfCharge,
              run.Command.Mode == bmForceExport);
      }
    }
    if (counted) {
      // The reading is a power, so 3 kW over one minute counts as 0.05 kWh.
      Count(result.Actual, reading.GridExport * MinuteHours, price, reading.StateOfCharge,
            actualForced);
    }
  }
  return true;
}

// The battery as the recorded days show it: the capacity the inverter
// reported, and as much power each way as the readings ever show, or the
// export limit when that is more.
TBatteryLimits BatteryOf(THistoryReader& reader, int64_t from, int64_t to, double efficiency) {
  TBatteryLimits limits{.RoundTripEfficiency = efficiency};
  const std::optional<TDecisionRecord> last = reader.LastDecisionWithBasis(from, to);
  // The capacity is still 0 here, which ReplayDays takes to mean that the days cannot be replayed.
  if (!last) return limits;
  std::optional<TDecisionInputs> inputs;
  try {
    inputs = DecisionInputsFromJson(last->Basis->Inputs);
  } catch (const EDecisionInputs&) {
    return limits;
  }
  const TBatteryPowerPeaks peaks = reader.BatteryPowerPeaks(from, to);
  limits.CapacityKWh = inputs->FullCapacity;
  // With a charging peak of 3.2 kW and an export limit of 5 kW the model may charge at 5 kW.
  limits.ChargeKW = std::max<double>(peaks.ChargeKW, inputs->MaxExportPower);
  limits.DischargeKW = std::max<double>(peaks.DischargeKW, inputs->MaxExportPower);
  return limits;
}

}  // namespace

TReplayResult ReplayDays(THistoryReader& reader, const TReplayRequest& request) {
  // Both days are included, so equal days give 1; a last day before the first gives 0 or less and
  // is refused below.
  const int days = static_cast<int>(request.LastDay - request.FirstDay) + 1;
  const int64_t from = LocalDayStartUTC(request.FirstDay);
  const int64_t to = LocalDayStartUTC(request.LastDay + 1);
  TReplayResult result;
  result.Battery = BatteryOf(reader, from, to, request.RoundTripEfficiency);
  if (days < 1 || result.Battery.CapacityKWh <= 0) {
    throw EReplayNeeds("Replay needs days recorded with the inputs of their decisions, and " +
                       DayLabel(request.FirstDay) + " to " + DayLabel(request.LastDay) +
                       " hold none: the service records them as it decides, so let it run a "
                       "day first");
  }
  // The rigs are made once and serve all days, whereas the battery models are made anew for each
  // day.
  TDecisionRig current(request.CurrentSettings);
  std::optional<TDecisionRig> tried;
  if (request.TriedSettings) tried.emplace(*request.TriedSettings);
  TDayReplayer replayer(reader, request, result);
  for (int d = 0; d < days; ++d) {
    if (!replayer.Replay(request.FirstDay + d, current, tried ? &*tried : nullptr)) {
      result.Cancelled = true;
      // The cancelled day is incomplete and is dropped; the days finished before it stay in the
      // result.
      result.Days.pop_back();
      break;
    }
    if (request.OnProgress) request.OnProgress(d + 1, days);
  }
  return result;
}

}  // namespace corvanta
