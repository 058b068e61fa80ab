/*
 * Runs a battery model minute by minute and writes what it does to a SQLite history, all in one
 * transaction. At each interval's start the price, the decision and its inputs are written from
 * the battery's state before that minute moves it; then the minute's step gives the reading. The
 * decisions are only recorded: one self consumption command drives the battery throughout. The
 * price function is asked several times for the same moment, so it must give the same answer each
 * time.
 */
#include "RecordedDays.h"

#include <cmath>

#include "framework/IniFileSettingsStore.h"
#include "history/DecisionBasis.h"
#include "history/EnergyLedger.h"
#include "history/HistorySchema.h"
#include "history/SqliteDatabase.h"
#include "management/DecisionInputs.h"
#include "management/StandardBatteryManager.h"
#include "replay/BatteryModel.h"
#include "web/ResponseArchive.h"

namespace corvanta::test {

namespace {

// The estimators' steps.
constexpr int StepMinutes = 30;

// A flat block of sun: 08:00 is inside it and 16:00 is already outside.
double SolarAt(TDateTime local, const TRecordedDaysOptions& options) {
  const double hour = TimeOf(local) * 24;
  return hour >= 8 && hour < 16 ? options.SolarKW : 0;
}

TDecisionInputs InputsAt(TDateTime local, const TBatteryModel& battery,
                         const TRecordedDaysOptions& options) {
  const TDateTime utc = LocalToUTC(local);
  const double price = options.Price(local);
  const int interval = options.IntervalMinutes;
  TDecisionInputs inputs{.DecidedAt = local,
                         .DecidedAtUTC = utc,
                         .StateOfCharge = static_cast<float>(battery.StateOfCharge()),
                         .CurrentCapacity = static_cast<float>(battery.StoredKWh()),
                         .FullCapacity = static_cast<float>(options.CapacityKWh),
                         .MaxExportPower = static_cast<float>(options.PowerKW),
                         .CurrentSellPrice = static_cast<float>(price),
                         .IntervalStartUTC = utc,
                         .IntervalEndUTC = utc + interval * OneMinute};
  // The current interval, then a day of half-hour forecasts, as the
  // services send them.
  inputs.Prices.push_back({local, interval * 60, static_cast<float>(price)});
  // These steps begin where the current interval ends, so the prices neither overlap nor leave a
  // gap: for a half-hour interval at 10:00 they run from 10:30 to 10:30 the next day.
  for (int step = 0; step < 48; ++step) {
    const TDateTime start = local + interval * OneMinute + step * StepMinutes * OneMinute;
    inputs.Prices.push_back({start, StepMinutes * 60, static_cast<float>(options.Price(start))});
  }
  for (int step = 0; step < 80; ++step) {
    const TDateTime start = local + step * StepMinutes * OneMinute;
    // Power at the step's start counts for the whole step, turned into energy: a load of 0.5 kW
    // over 30 minutes is 0.25 kWh, and 3 kW of sun is 1.5 kWh.
    inputs.Estimates.push_back({DateTimeToMilliseconds(start), StepMinutes,
                                static_cast<float>(options.LoadKW * StepMinutes / 60),
                                static_cast<float>(SolarAt(start, options) * StepMinutes / 60)});
  }
  return inputs;
}

}  // namespace

std::string StandardManagerSettings(float minSellPrice, float reserve, float targetLevel) {
  TStandardBatteryManager manager;
  TIniFileSettingsStore none;
  // Loading from the empty store comes first, so that it cannot replace the three values set
  // below.
  manager.LoadSettings(none);
  manager.SetNormalMinSellPrice(minSellPrice);
  manager.SetNormalReserve(reserve);
  manager.SetMinSOCTargetLevel(targetLevel);
  return ManagerSettingsText(manager);
}

void WriteRecordedDays(const std::string& path, TDateTime firstDay, int days,
                       const TRecordedDaysOptions& options) {
  TSqliteDatabase db(path, TSqliteDatabase::ReadWriteCreate);
  PrepareHistoryForWriting(db);
  // Nothing is kept in the file until Commit, and SQLite need not sync to disk for each of a day's
  // 1440 readings.
  TSqliteTransaction transaction(db);
  TSqliteStatement reading(db, R"(
INSERT INTO readings(minute, state_of_charge, solar, inverter, grid_import, grid_export,
                     battery_charge, battery_discharge, load, count)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 12))");
  TSqliteStatement price(db,
                         "INSERT INTO prices(start_time, end_time, sell_price, final, source) "
                         "VALUES(?1, ?2, ?3, 1, 'Test')");
  TSqliteStatement decision(db, R"(
INSERT INTO decisions(time, mode, rate, price_mode, sell_price, price_floor, why, chosen_by, dry_run)
VALUES(?1, 'Self Consumption', ?2, 'Normal', ?3, 0, 'Why: recorded', 'rules', 0))");
  // last_insert_rowid() must still mean the decision, so this runs straight after it with no other
  // insert on the connection in between.
  TSqliteStatement basis(db, R"(
INSERT INTO decision_inputs(decision, settings, inputs, report)
VALUES(last_insert_rowid(), 'recorded', ?1, ''))");
  // The row is made if it is missing and then updated, so writing to the same file again replaces
  // the text for the earlier days too.
  db.Exec("INSERT OR IGNORE INTO settings(hash, text) VALUES('recorded', '')");
  TSqliteStatement settings(db, "UPDATE settings SET text = ?1 WHERE hash = 'recorded'");
  settings.Bind(1, options.Settings).Run();

  const TBatteryLimits limits{.CapacityKWh = options.CapacityKWh,
                              .ChargeKW = options.PowerKW,
                              .DischargeKW = options.PowerKW,
                              .RoundTripEfficiency = 0.9};
  // Percent to energy: 50 % of 10 kWh starts the battery at 5 kWh.
  TBatteryModel battery(limits, options.StateOfCharge / 100 * options.CapacityKWh);
  TBatteryCommand command =
      TBatteryCommand::Create(bmSelfConsumption, static_cast<float>(options.PowerKW));
  for (int d = 0; d < days; ++d) {
    const TDateTime day = firstDay + d;
    const int64_t start = LocalDayStartUTC(day);
    // The next day's start is looked up rather than reckoned as 86400 seconds on, since a day on
    // which the clocks change has 23 or 25 hours.
    const int64_t end = LocalDayStartUTC(day + 1);
    for (int64_t minute = start; minute < end; minute += 60) {
      const TDateTime local = UTCToLocal(UnixTimeToDateTime(minute));
      if ((minute - start) % (options.IntervalMinutes * 60) == 0) {
        const TDecisionInputs inputs = InputsAt(local, battery, options);
        price.Bind(1, minute).Bind(2, minute + options.IntervalMinutes * 60);
        price.Bind(3, options.Price(local)).Run();
        decision.Bind(1, minute).Bind(2, options.PowerKW).Bind(3, options.Price(local)).Run();
        basis.BindBlob(1, GzipCompress(DecisionInputsToJson(inputs))).Run();
      }
      // Both are read before the step, so the reading holds the level at the minute's start and
      // the difference afterwards is this minute's change.
      const double stored = battery.StoredKWh();
      const double stateOfCharge = battery.StateOfCharge();
      const double solar = SolarAt(local, options);
      const TMinuteFlows flows = battery.Step(command, solar, options.LoadKW);
      // Energy in one minute times 60 is power: a rise of 0.04 kWh is 2.4 kW of charge. The sign
      // picks the column, and the other one gets 0.
      const double batteryKW = (battery.StoredKWh() - stored) * 60;
      reading.Bind(1, minute).Bind(2, stateOfCharge).Bind(3, solar).Bind(4, solar);
      reading.Bind(5, flows.ImportKWh * 60).Bind(6, flows.ExportKWh * 60);
      reading.Bind(7, std::max(0.0, batteryKW)).Bind(8, std::max(0.0, -batteryKW));
      reading.Bind(9, options.LoadKW).Run();
    }
  }
  transaction.Commit();
}

}  // namespace corvanta::test
