#include "history/HistoryQueries.h"

namespace corvanta {

namespace {

TDecisionChooser DecisionChooserFromText(const std::string& text) {
  return text == DecisionChooserText(TDecisionChooser::Guard) ? TDecisionChooser::Guard
                                                              : TDecisionChooser::Rules;
}

}  // namespace

THistoryReader::THistoryReader(const std::string& path)
    : FDatabase(path, TSqliteDatabase::ReadOnly) {
  // The writer's transactions are short; wait out one rather than fail.
  FDatabase.SetBusyTimeout(2000);
}

std::vector<TMinuteReading> THistoryReader::Readings(int64_t from, int64_t to) {
  TSqliteStatement query(FDatabase, R"(
SELECT minute, state_of_charge, solar, inverter, grid_import, grid_export, battery_charge,
       battery_discharge, load, count
FROM readings WHERE minute >= ?1 AND minute < ?2 ORDER BY minute)");
  query.Bind(1, from).Bind(2, to);
  std::vector<TMinuteReading> rows;
  while (query.Step()) {
    rows.push_back({.MinuteStart = query.ColumnInteger(0),
                    .StateOfCharge = query.ColumnDouble(1),
                    .Solar = query.ColumnDouble(2),
                    .Inverter = query.ColumnDouble(3),
                    .GridImport = query.ColumnDouble(4),
                    .GridExport = query.ColumnDouble(5),
                    .BatteryCharge = query.ColumnDouble(6),
                    .BatteryDischarge = query.ColumnDouble(7),
                    .Load = query.ColumnDouble(8),
                    .Count = static_cast<int>(query.ColumnInteger(9))});
  }
  return rows;
}

std::vector<TPriceRecord> THistoryReader::Prices(int64_t from, int64_t to) {
  TSqliteStatement query(FDatabase, R"(
SELECT start_time, end_time, sell_price, final, source FROM prices
WHERE end_time > ?1 AND start_time < ?2 ORDER BY start_time)");
  query.Bind(1, from).Bind(2, to);
  std::vector<TPriceRecord> prices;
  while (query.Step()) {
    prices.push_back({.Start = query.ColumnInteger(0),
                      .End = query.ColumnInteger(1),
                      .SellPrice = query.ColumnDouble(2),
                      .Final = query.ColumnInteger(3) != 0,
                      .Source = query.ColumnText(4)});
  }
  return prices;
}

std::vector<TDecisionRecord> THistoryReader::Decisions(int64_t from, int64_t to) {
  TSqliteStatement query(FDatabase, R"(
SELECT time, mode, rate, price_mode, sell_price, price_floor, why, chosen_by, dry_run
FROM decisions
WHERE time >= ?1 AND time < ?2
   OR id = (SELECT id FROM decisions WHERE time < ?1 ORDER BY time DESC, id DESC LIMIT 1)
ORDER BY time, id)");
  query.Bind(1, from).Bind(2, to);
  std::vector<TDecisionRecord> decisions;
  while (query.Step()) {
    decisions.push_back({.Time = query.ColumnInteger(0),
                         .Mode = query.ColumnText(1),
                         .Rate = query.ColumnDouble(2),
                         .PriceMode = query.ColumnText(3),
                         .SellPrice = query.ColumnDouble(4),
                         .PriceFloor = query.ColumnDouble(5),
                         .Why = query.ColumnText(6),
                         .ChosenBy = DecisionChooserFromText(query.ColumnText(7)),
                         .DryRun = query.ColumnInteger(8) != 0});
  }
  return decisions;
}

std::vector<TPeriodFigures> ReadDailyFigures(THistoryReader& reader, TDateTime firstDay, int days,
                                             int64_t nowUTC) {
  // Rows just outside the days bridge a short gap at their edges.
  constexpr int64_t Margin = 60 * (MaxBridgedGap + 1);
  const int64_t from = LocalDayStartUTC(firstDay) - Margin;
  const int64_t to = LocalDayStartUTC(DateOf(firstDay) + days) + Margin;
  const TEnergyLedger ledger(reader.Readings(from, to), reader.Prices(from, to),
                             reader.Decisions(from, to));
  return ledger.PerDay(firstDay, days, nowUTC);
}

}  // namespace corvanta
