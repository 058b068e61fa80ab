// Energy and money from the history: how much went to and came from the
// grid and out of the battery, and what the exports earned, per price
// interval, per local calendar day and per month. Pure: it works on rows
// already read.
//
// Each minute row counts as its mean power for that minute. A stretch of up
// to MaxBridgedGap missing minutes between two rows takes the mean of the
// rows on either side; a longer one is unknown: it adds no energy and is
// counted in UnknownMinutes, never taken as zero.
//
// Earnings are exported energy × the interval's final sell price (a negative
// price makes them a cost). Export in an interval with no final price (a
// forecast that never became final, or no price at all) earns nothing here
// and is counted in UnpricedExportKWh instead. Price services date a
// half-hour as 10:00:01–10:30:00, so interval bounds are taken to the
// nearest whole minute.
//
// Export is forced while the decision in force at the middle of the minute
// (the latest made at or before it) is a force export that was written: a
// dry run's decisions never force anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "history/HistoryRecords.h"

namespace corvanta {

constexpr int MaxBridgedGap = 2;  // minutes

struct TEnergyFigures {
  double ExportedKWh = 0;
  double ImportedKWh = 0;
  double DischargedKWh = 0;
  double ForcedExportKWh = 0;
  double EarnedCents = 0;
  double ForcedEarnedCents = 0;
  double UnpricedExportKWh = 0;
  int UnknownMinutes = 0;
  // Minutes whose flows are known (a row of their own or bridged): none
  // means nothing was recorded.
  int KnownMinutes = 0;

  TEnergyFigures& operator+=(const TEnergyFigures& other);
};

struct TIntervalFigures {
  int64_t Start = 0;  // UTC seconds, to the minute
  int64_t End = 0;
  std::optional<double> FinalPrice;  // cents per kWh
  TEnergyFigures Figures;
};

struct TPeriodFigures {
  std::string Label;  // "2024-10-06" for a day, "2024-10" for a month
  TEnergyFigures Figures;
};

class TEnergyLedger {
 public:
  // Each list in time order (as THistoryReader returns them). Rows and
  // decisions should reach a few minutes before the first period asked for.
  TEnergyLedger(std::vector<TMinuteReading> readings, std::vector<TPriceRecord> prices,
                std::vector<TDecisionRecord> decisions);

  // The minutes from `from` to `to` (UTC seconds, whole minutes).
  TEnergyFigures Between(int64_t from, int64_t to) const;
  // Per price interval that overlaps [from, to), its minutes outside left out.
  std::vector<TIntervalFigures> PerInterval(int64_t from, int64_t to) const;
  // The local calendar days from `firstDay` (a local date) on, `days` of
  // them, each as long as the zone makes it; minutes from `nowUTC` on are
  // not counted (nor unknown).
  std::vector<TPeriodFigures> PerDay(TDateTime firstDay, int days, int64_t nowUTC) const;
  // The local calendar months from the one holding `firstDay` to the one
  // holding `lastDay`, as PerDay.
  std::vector<TPeriodFigures> PerMonth(TDateTime firstDay, TDateTime lastDay, int64_t nowUTC) const;

 private:
  struct TMinuteFlows {
    double ExportKW = 0;
    double ImportKW = 0;
    double DischargeKW = 0;
  };
  // The minute's flows, bridged over a short gap; none when unknown.
  std::optional<TMinuteFlows> FlowsAt(int64_t minute) const;
  // The interval holding the minute, bounds to the minute; null when none.
  const TPriceRecord* PriceAt(int64_t minute) const;
  bool ForcedAt(int64_t minute) const;
  void AddMinute(int64_t minute, TEnergyFigures& figures) const;

  std::vector<TMinuteReading> FReadings;
  std::vector<TPriceRecord> FPrices;
  std::vector<TDecisionRecord> FDecisions;
};

// UTC seconds of local midnight starting the local date `day`.
int64_t LocalDayStartUTC(TDateTime day);
// The local date holding the UTC second `utcSeconds`.
TDateTime LocalDayOf(int64_t utcSeconds);
// "2024-10-06": a day as the figures label it.
std::string DayLabel(TDateTime day);
// The date that DayLabel gave `label`; none when it is no such label.
std::optional<TDateTime> DayOfLabel(const std::string& label);

}  // namespace corvanta
