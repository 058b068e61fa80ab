/*
 * Works out energy and earnings minute by minute from rows held in memory. AddMinute is the
 * centre: it looks up the minute's flows, whether export was forced and which price applies, and
 * adds the outcome to a set of figures. Between runs it over a span, and the interval, day and
 * month views are built from such spans. The lookups are binary searches, so they depend on the
 * lists being in time order.
 */
#include "history/EnergyLedger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvanta {

namespace {

constexpr int64_t SecondsPerMinute = 60;
constexpr double HoursPerMinute = 1.0 / 60;

// Rounds to the nearest minute, so 36001 becomes 36000, while 36030 is exactly halfway and goes up
// to 36060.
int64_t ToWholeMinute(int64_t utcSeconds) {
  return static_cast<int64_t>(std::llround(static_cast<double>(utcSeconds) / 60)) * 60;
}

std::string DateLabel(TDateTime day, bool withDay) {
  const TDateTimeParts parts = DecodeDateTime(day);
  char text[16];
  if (withDay) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d", parts.Year, parts.Month);
  }
  return text;
}

}  // namespace

TEnergyFigures& TEnergyFigures::operator+=(const TEnergyFigures& other) {
  ExportedKWh += other.ExportedKWh;
  ImportedKWh += other.ImportedKWh;
  DischargedKWh += other.DischargedKWh;
  ForcedExportKWh += other.ForcedExportKWh;
  EarnedCents += other.EarnedCents;
  ForcedEarnedCents += other.ForcedEarnedCents;
  UnpricedExportKWh += other.UnpricedExportKWh;
  UnknownMinutes += other.UnknownMinutes;
  KnownMinutes += other.KnownMinutes;
  return *this;
}

int64_t LocalDayStartUTC(TDateTime day) { return DateTimeToUnixTime(LocalToUTC(DateOf(day))); }

TDateTime LocalDayOf(int64_t utcSeconds) {
  return DateOf(UTCToLocal(UnixTimeToDateTime(utcSeconds)));
}

std::string DayLabel(TDateTime day) { return DateLabel(day, true); }

std::optional<TDateTime> DayOfLabel(const std::string& label) {
  int year = 0;
  int month = 0;
  int day = 0;
  int length = 0;
  // %n stores how many characters were read and is not counted in the result of 3. Comparing it
  // with the label's size turns away trailing text: "2024-10-06x" reads 10 characters out of 11.
  if (std::sscanf(label.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &length) != 3 ||
      static_cast<size_t>(length) != label.size()) {
    return std::nullopt;
  }
  // Numbers in the right shape can still be no date, such as 2024-02-30.
  if (!IsValidDateTime({.Year = year, .Month = month, .Day = day})) return std::nullopt;
  return EncodeDateTime(year, month, day);
}

// Takes the lists as they come and does not sort them.
TEnergyLedger::TEnergyLedger(std::vector<TMinuteReading> readings, std::vector<TPriceRecord> prices,
                             std::vector<TDecisionRecord> decisions)
    : FReadings(std::move(readings)),
      FPrices(std::move(prices)),
      FDecisions(std::move(decisions)) {}

std::optional<TEnergyLedger::TMinuteFlows> TEnergyLedger::FlowsAt(int64_t minute) const {
  const auto next = std::lower_bound(
      FReadings.begin(), FReadings.end(), minute,
      [](const TMinuteReading& row, int64_t value) { return row.MinuteStart < value; });
  const auto flows = [](const TMinuteReading& row) {
    return TMinuteFlows{row.GridExport, row.GridImport, row.BatteryDischarge};
  };
  if (next != FReadings.end() && next->MinuteStart == minute) return flows(*next);
  // A gap can only be bridged with a row on both sides, so minutes before the first row or after
  // the last are unknown.
  if (next == FReadings.end() || next == FReadings.begin()) return std::nullopt;
  const TMinuteReading& before = *std::prev(next);
  // Counts the minutes strictly between the two rows: rows at 600 and 780 give 180 / 60 - 1 = 2,
  // which is still bridged, while 600 and 840 give 3 and are unknown.
  const int64_t missing = (next->MinuteStart - before.MinuteStart) / SecondsPerMinute - 1;
  if (missing > MaxBridgedGap) return std::nullopt;
  const TMinuteFlows a = flows(before);
  const TMinuteFlows b = flows(*next);
  // Each minute of the gap gets the same plain mean, wherever it lies in the gap.
  return TMinuteFlows{(a.ExportKW + b.ExportKW) / 2, (a.ImportKW + b.ImportKW) / 2,
                      (a.DischargeKW + b.DischargeKW) / 2};
}

const TPriceRecord* TEnergyLedger::PriceAt(int64_t minute) const {
  // The last interval starting (to the minute) at or before the minute.
  auto after = std::upper_bound(
      FPrices.begin(), FPrices.end(), minute,
      [](int64_t value, const TPriceRecord& price) { return value < ToWholeMinute(price.Start); });
  if (after == FPrices.begin()) return nullptr;
  const TPriceRecord& price = *std::prev(after);
  // The end is exclusive, so a minute on the border of two intervals belongs to the later one. A
  // minute in a hole between intervals gets null.
  return minute < ToWholeMinute(price.End) ? &price : nullptr;
}

bool TEnergyLedger::ForcedAt(int64_t minute) const {
  // For the minute starting at 600 the middle is 630: a decision made at 620 already counts for
  // it, one made at 640 only from the next minute.
  const int64_t middle = minute + SecondsPerMinute / 2;
  auto after = std::upper_bound(
      FDecisions.begin(), FDecisions.end(), middle,
      [](int64_t value, const TDecisionRecord& decision) { return value < decision.Time; });
  if (after == FDecisions.begin()) return false;
  const TDecisionRecord& decision = *std::prev(after);
  // Only the latest decision is looked at, so a dry run made after a real force export ends the
  // forced stretch.
  return decision.Mode == ForceExportModeText && !decision.DryRun;
}

void TEnergyLedger::AddMinute(int64_t minute, TEnergyFigures& figures) const {
  const std::optional<TMinuteFlows> flows = FlowsAt(minute);
  if (!flows) {
    ++figures.UnknownMinutes;
    return;
  }
  ++figures.KnownMinutes;
  // Mean power over one minute becomes energy: 6 kW gives 0.1 kWh, which at a price of 25 earns
  // 2.5 cents.
  const double exported = flows->ExportKW * HoursPerMinute;
  figures.ExportedKWh += exported;
  figures.ImportedKWh += flows->ImportKW * HoursPerMinute;
  figures.DischargedKWh += flows->DischargeKW * HoursPerMinute;
  const bool forced = ForcedAt(minute);
  // Added before the price is looked at, so forced energy includes export without a final price,
  // while the forced earnings below do not.
  if (forced) figures.ForcedExportKWh += exported;
  const TPriceRecord* price = PriceAt(minute);
  if (!price || !price->Final) {
    figures.UnpricedExportKWh += exported;
    return;
  }
  const double cents = exported * price->SellPrice;
  figures.EarnedCents += cents;
  if (forced) figures.ForcedEarnedCents += cents;
}

TEnergyFigures TEnergyLedger::Between(int64_t from, int64_t to) const {
  TEnergyFigures figures;
  // The steps start at `from`, and FlowsAt matches rows by their exact start, so `from` has to lie
  // on a whole minute. An empty or reversed span gives all zeros.
  for (int64_t minute = from; minute < to; minute += SecondsPerMinute) {
    AddMinute(minute, figures);
  }
  return figures;
}

std::vector<TIntervalFigures> TEnergyLedger::PerInterval(int64_t from, int64_t to) const {
  std::vector<TIntervalFigures> intervals;
  for (const TPriceRecord& price : FPrices) {
    const int64_t start = ToWholeMinute(price.Start);
    const int64_t end = ToWholeMinute(price.End);
    // Both spans are half-open, so an interval that merely touches an edge is left out.
    if (end <= from || start >= to) continue;
    // Start and End stay those of the whole interval; only the figures are clipped. An interval
    // from 1800 to 3600 asked for from 2400 on counts 20 minutes.
    intervals.push_back({.Start = start,
                         .End = end,
                         .FinalPrice = price.Final ? std::optional(price.SellPrice) : std::nullopt,
                         .Figures = Between(std::max(start, from), std::min(end, to))});
  }
  return intervals;
}

std::vector<TPeriodFigures> TEnergyLedger::PerDay(TDateTime firstDay, int days,
                                                  int64_t nowUTC) const {
  std::vector<TPeriodFigures> result;
  for (int i = 0; i < days; ++i) {
    const TDateTime day = DateOf(firstDay) + i;
    const int64_t start = LocalDayStartUTC(day);
    // The running minute is cut off, as its row may still be to come: a nowUTC of 36045 counts up
    // to 36000.
    const int64_t end = std::min(LocalDayStartUTC(day + 1), nowUTC - nowUTC % SecondsPerMinute);
    // A day that has not begun gets an empty span and zero figures, but still its own entry, so
    // callers get one entry per day asked for.
    result.push_back({DayLabel(day), Between(start, std::max(start, end))});
  }
  return result;
}

std::vector<TPeriodFigures> TEnergyLedger::PerMonth(TDateTime firstDay, TDateTime lastDay,
                                                    int64_t nowUTC) const {
  std::vector<TPeriodFigures> result;
  for (TDateTime day = DateOf(firstDay); day <= DateOf(lastDay); day += 1) {
    const TPeriodFigures figures = PerDay(day, 1, nowUTC).front();
    const std::string month = DateLabel(day, false);
    // Days come in order, so a month is new exactly when its label differs from the last entry's.
    if (result.empty() || result.back().Label != month) result.push_back({month, {}});
    result.back().Figures += figures.Figures;
  }
  return result;
}

}  // namespace corvanta
