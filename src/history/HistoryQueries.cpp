/*
 * Reads the history database into records and combines them into daily, current-day and all-time
 * energy figures. THistoryReader runs one query per method and maps columns by position. The free
 * functions build on it: ReadLedger loads the rows for a span, ReadDailyFigures prefers stored day
 * totals and computes the other days through a ledger, and ReadRecordedEnergy adds up stored days,
 * later days and today. Time spans are in UTC seconds and mostly exclude their end, while days are
 * chosen by local date.
 */
#include "history/HistoryQueries.h"

#include <algorithm>
#include <cmath>

#include "web/ResponseArchive.h"

namespace corvanta {

namespace {

// Any text other than the guard's reads as Rules, so an unknown value does not fail the read.
TDecisionChooser DecisionChooserFromText(const std::string& text) {
  return text == DecisionChooserText(TDecisionChooser::Guard) ? TDecisionChooser::Guard
                                                              : TDecisionChooser::Rules;
}

}  // namespace

// FDatabase is initialised from *FOwned, so the class has to declare FOwned first; members are
// initialised in declaration order, not in the order of this list.
THistoryReader::THistoryReader(const std::string& path)
    : FOwned(std::make_unique<TSqliteDatabase>(path, TSqliteDatabase::ReadOnly)),
      FDatabase(*FOwned) {
  // The writer's transactions are short; wait out one rather than fail.
  FDatabase.SetBusyTimeout(2000);
}

// Works on the caller's database and leaves its busy timeout as it is.
THistoryReader::THistoryReader(TSqliteDatabase& db) : FDatabase(db) {}

std::vector<TMinuteReading> THistoryReader::Readings(int64_t from, int64_t to) {
  TSqliteStatement query(FDatabase, R"(
SELECT minute, state_of_charge, solar, inverter, grid_import, grid_export, battery_charge,
       battery_discharge, load, count
FROM readings WHERE minute >= ?1 AND minute < ?2 ORDER BY minute)");
  query.Bind(1, from).Bind(2, to);
  std::vector<TMinuteReading> rows;
  while (query.Step()) {
    // Columns count from 0 in the order of the SELECT, while bound parameters count from 1. A
    // column added in the middle of the query shifts every number after it.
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
  // Selects intervals that overlap the span, not just those starting in it: with `from` at 2400,
  // an interval from 1800 to 3600 is included, and one ending exactly at 2400 is not.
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

namespace {

// These nine columns are numbers 0 to 8 in DecisionOfRow, and BasisJoin appends 9 to 12, so the
// lists and the reading code have to change together. The d. prefix keeps the names unambiguous
// once other tables are joined.
constexpr const char* DecisionColumns =
    "d.time, d.mode, d.rate, d.price_mode, d.sell_price, d.price_floor, d.why, d.chosen_by, "
    "d.dry_run";
// With the basis: the settings' hash and text and the inputs, NULL without one.
constexpr const char* BasisJoin =
    ", i.settings, s.text, i.inputs, i.report FROM decisions d "
    "LEFT JOIN decision_inputs i ON i.decision = d.id LEFT JOIN settings s ON s.hash = i.settings";

// A row of DecisionColumns, then the basis columns when `withBasis`.
TDecisionRecord DecisionOfRow(const TSqliteStatement& row, bool withBasis) {
  TDecisionRecord decision{.Time = row.ColumnInteger(0),
                           .Mode = row.ColumnText(1),
                           .Rate = row.ColumnDouble(2),
                           .PriceMode = row.ColumnText(3),
                           .SellPrice = row.ColumnDouble(4),
                           .PriceFloor = row.ColumnDouble(5),
                           .Why = row.ColumnText(6),
                           .ChosenBy = DecisionChooserFromText(row.ColumnText(7)),
                           .DryRun = row.ColumnInteger(8) != 0};
  // The left join gives NULL here for a decision without a basis. `withBasis` is tested first
  // because without the join the row has no column 9.
  if (withBasis && !row.ColumnIsNull(9)) {
    decision.Basis = TDecisionBasis{.SettingsHash = row.ColumnText(9),
                                    .Settings = row.ColumnText(10),
                                    .Report = row.ColumnText(12)};
    // Damaged inputs read as none; whoever uses them says so.
    try {
      // Runs after the other fields are filled, so an EFileError costs only the inputs; the hash,
      // settings and report stay. Other exceptions pass through.
      decision.Basis->Inputs = GzipDecompress(row.ColumnBlob(11));
    } catch (const EFileError&) {
    }
  }
  return decision;
}

}  // namespace

std::vector<TDecisionRecord> THistoryReader::Decisions(int64_t from, int64_t to,
                                                       TWithBasis withBasis) {
  const bool basis = withBasis == TWithBasis::Yes;
  // Starts with the decision already in force at `from`, so a reader knows the state at the start
  // of the span. The inner query finds the time of the last decision before `from`, and coalesce
  // falls back to `from` itself when there is none. With decisions at 100, 200 and 300, a span
  // from 250 to 400 returns those at 200 and 300. Decisions made in the same second keep the order
  // of their ids.
  TSqliteStatement query(FDatabase, std::string("SELECT ") + DecisionColumns +
                                        (basis ? BasisJoin : " FROM decisions d") + R"(
WHERE d.time >= (SELECT coalesce(max(time), ?1) FROM decisions WHERE time < ?1) AND d.time < ?2
ORDER BY d.time, d.id)");
  query.Bind(1, from).Bind(2, to);
  std::vector<TDecisionRecord> decisions;
  while (query.Step()) decisions.push_back(DecisionOfRow(query, basis));
  return decisions;
}

std::optional<TDecisionRecord> THistoryReader::LastDecisionWithBasis(int64_t from, int64_t to) {
  // The condition on i.inputs passes over decisions stored without inputs, so the result may be
  // older than the last decision in the span.
  TSqliteStatement query(FDatabase, std::string("SELECT ") + DecisionColumns + BasisJoin + R"(
WHERE d.time >= ?1 AND d.time < ?2 AND i.inputs IS NOT NULL
ORDER BY d.time DESC, d.id DESC LIMIT 1)");
  query.Bind(1, from).Bind(2, to);
  if (!query.Step()) return std::nullopt;
  return DecisionOfRow(query, true);
}

TBatteryPowerPeaks THistoryReader::BatteryPowerPeaks(int64_t from, int64_t to) {
  TSqliteStatement query(FDatabase, R"(
SELECT coalesce(max(battery_charge), 0), coalesce(max(battery_discharge), 0) FROM readings
WHERE minute >= ?1 AND minute < ?2)");
  query.Bind(1, from).Bind(2, to);
  // An aggregate without GROUP BY gives one row even over no readings, and coalesce turns its
  // NULLs into 0, so an empty span reports peaks of zero.
  query.Step();
  return {.ChargeKW = query.ColumnDouble(0), .DischargeKW = query.ColumnDouble(1)};
}

std::optional<TDecisionRecord> THistoryReader::DecisionInForce(int64_t at) {
  // Unlike the ends of the spans above, `at` is included: a decision made in that very second is
  // in force. Of several in one second, the highest id wins.
  TSqliteStatement query(FDatabase, std::string("SELECT ") + DecisionColumns + BasisJoin + R"(
WHERE d.time <= ?1 ORDER BY d.time DESC, d.id DESC LIMIT 1)");
  query.Bind(1, at);
  if (!query.Step()) return std::nullopt;
  return DecisionOfRow(query, true);
}

std::optional<int64_t> THistoryReader::EarliestMinute(int64_t from) {
  TSqliteStatement query(FDatabase, "SELECT min(minute) FROM readings WHERE minute >= ?1");
  query.Bind(1, from);
  // min() over no rows still gives a row, holding NULL; without the second test an empty result
  // would pass for minute 0.
  if (!query.Step() || query.ColumnIsNull(0)) return std::nullopt;
  return query.ColumnInteger(0);
}

std::optional<int64_t> THistoryReader::LatestMinute(int64_t to) {
  TSqliteStatement query(FDatabase, "SELECT max(minute) FROM readings WHERE minute < ?1");
  query.Bind(1, to);
  // As in EarliestMinute, NULL means that no row matched.
  if (!query.Step() || query.ColumnIsNull(0)) return std::nullopt;
  return query.ColumnInteger(0);
}

std::map<std::string, TEnergyFigures> THistoryReader::DayTotals(const std::string& first,
                                                                const std::string& last) {
  std::map<std::string, TEnergyFigures> totals;
  // A file of the first layout has no totals; it is read, never migrated, here.
  if (FDatabase.QueryInteger(
          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'day_totals'") == 0) {
    // An empty map makes ReadDailyFigures compute each day from its minutes, so callers need no
    // case of their own for such a file.
    return totals;
  }
  // Days are compared as text, which matches date order because the labels are zero-padded with
  // the year first. Both ends are included.
  TSqliteStatement query(FDatabase, R"(
SELECT day, exported_kwh, imported_kwh, discharged_kwh, forced_export_kwh, earned_cents,
       forced_earned_cents, unpriced_export_kwh, unknown_minutes, known_minutes
FROM day_totals WHERE day >= ?1 AND day <= ?2)");
  query.Bind(1, first).Bind(2, last);
  while (query.Step()) {
    totals[query.ColumnText(0)] = {.ExportedKWh = query.ColumnDouble(1),
                                   .ImportedKWh = query.ColumnDouble(2),
                                   .DischargedKWh = query.ColumnDouble(3),
                                   .ForcedExportKWh = query.ColumnDouble(4),
                                   .EarnedCents = query.ColumnDouble(5),
                                   .ForcedEarnedCents = query.ColumnDouble(6),
                                   .UnpricedExportKWh = query.ColumnDouble(7),
                                   .UnknownMinutes = static_cast<int>(query.ColumnInteger(8)),
                                   .KnownMinutes = static_cast<int>(query.ColumnInteger(9))};
  }
  return totals;
}

TEnergyLedger ReadLedger(THistoryReader& reader, int64_t from, int64_t to) {
  // Rows just outside the span bridge a short gap at its edges.
  const int64_t before = from - BridgeMargin;
  const int64_t after = to + BridgeMargin;
  // The decisions come with the one in force at the start of the widened span, which the ledger
  // needs to tell whether the first minutes were forced.
  return TEnergyLedger(reader.Readings(before, after), reader.Prices(before, after),
                       reader.Decisions(before, after));
}

// Gives one entry per day, in order. Stored totals are used as they are, whatever `nowUTC` is; it
// only limits the days computed from minutes.
std::vector<TPeriodFigures> ReadDailyFigures(THistoryReader& reader, TDateTime firstDay, int days,
                                             int64_t nowUTC) {
  const TDateTime first = DateOf(firstDay);
  std::vector<TPeriodFigures> figures;
  // Callers may ask for zero days, as ReadRecordedEnergy does when nothing lies between the stored
  // days and today.
  if (days <= 0) return figures;
  const std::map<std::string, TEnergyFigures> totals =
      reader.DayTotals(DayLabel(first), DayLabel(first + days - 1));
  const auto kept = [&](int day) { return totals.find(DayLabel(first + day)); };
  for (int day = 0; day < days;) {
    if (const auto found = kept(day); found != totals.end()) {
      figures.push_back({found->first, found->second});
      ++day;
      continue;
    }
    // A run of days without totals, from their minutes.
    int run = 1;
    while (day + run < days && kept(day + run) == totals.end()) ++run;
    // One ledger serves the whole run, so its rows are read once. Of five days with totals for the
    // first and fourth, the second and third share a ledger and the fifth gets its own.
    const TEnergyLedger ledger =
        ReadLedger(reader, LocalDayStartUTC(first + day), LocalDayStartUTC(first + day + run));
    for (TPeriodFigures& figure : ledger.PerDay(first + day, run, nowUTC)) {
      figures.push_back(std::move(figure));
    }
    day += run;
  }
  return figures;
}

std::optional<TEnergyFigures> ReadTodaysFigures(THistoryReader& reader, TDateTime localNow,
                                                int64_t nowUTC) {
  const std::optional<int64_t> latest = reader.LatestMinute(nowUTC);
  // Counting stops after the latest row, so minutes whose rows are not written yet do not show up
  // as unknown. If rows stay away for longer than BridgeMargin, counting goes on to that margin
  // before now and the missing minutes do become unknown. With now at 10000, the latest row at
  // 9900 and a margin above 40, it stops at 9960. The outer min keeps a row for the running minute
  // from pushing the end past now.
  const int64_t counted =
      std::min(nowUTC, std::max(latest ? *latest + 60 : 0, nowUTC - BridgeMargin));
  // One day asked for gives exactly one entry, so front() has something to return.
  const TEnergyFigures today =
      ReadDailyFigures(reader, DateOf(localNow), 1, counted).front().Figures;
  // No known minute means nothing was recorded, which is told apart from a day of real zeros.
  if (today.KnownMinutes == 0) return std::nullopt;
  return today;
}

TRecordedEnergy ReadRecordedEnergy(THistoryReader& reader, TDateTime localNow, int64_t nowUTC) {
  const TDateTime today = DateOf(localNow);
  TRecordedEnergy energy{.Today = ReadTodaysFigures(reader, localNow, nowUTC),
                         .Total = {},
                         .TodayStart = LocalDayStartUTC(today)};
  // By label, which is day order.
  const std::map<std::string, TEnergyFigures> kept = reader.DayTotals("", DayLabel(today - 1));
  // The stored days read here end with yesterday, because today's figures are added separately at
  // the end and would otherwise count twice.
  for (const auto& [day, figures] : kept) energy.Total += figures;
  // Days are kept once settled, so the days after the last kept one are a
  // few; a stretch without rows before the first of them is skipped.
  const std::optional<TDateTime> lastKept =
      kept.empty() ? std::nullopt : DayOfLabel(kept.rbegin()->first);
  // Local midnight after the last stored day, or 0 to search the whole history when no day is
  // stored.
  const int64_t keptUntil = lastKept ? LocalDayStartUTC(*lastKept + 1) : 0;
  if (const std::optional<int64_t> next = reader.EarliestMinute(keptUntil)) {
    const TDateTime first = LocalDayOf(*next);
    // Today is not included: from the 3rd to the 6th gives 3 days, the 3rd to the 5th. The
    // difference of two dates is a floating-point number, so it is rounded rather than cut off,
    // which could lose a day.
    const int days = static_cast<int>(std::lround(today - first));
    for (const TPeriodFigures& day : ReadDailyFigures(reader, first, days, nowUTC)) {
      energy.Total += day.Figures;
    }
  }
  if (energy.Today) energy.Total += *energy.Today;
  return energy;
}

}  // namespace corvanta
