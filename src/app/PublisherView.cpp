/*
 * Passes the session's events on to the current publisher and drops them while there is none,
 * except for the energy figures: those are kept as they arrive, so that SetPublisher can hand them
 * to a publisher that comes later.
 */
#include "app/PublisherView.h"

namespace corvanta {

void TPublisherView::SetPublisher(TPublisher* value) {
  FPublisher = value;
  if (FPublisher && FEnergy) FPublisher->PublishEnergy(*FEnergy);
}

void TPublisherView::ShowRows(const TMainsBatteryController& controller,
                              const std::vector<TBatteryData>& rows) {
  // A new command changes nothing the publisher reads from the controller;
  // its decision does, and comes as one.
  if (FPublisher && (rows == ReadDataRows() || rows == StatusChangeRows())) {
    FPublisher->PublishReading(controller);
  }
}

void TPublisherView::ShowDecision(const TBatteryManager& manager) {
  if (FPublisher) FPublisher->PublishDecision(manager);
}

void TPublisherView::ShowRecordedEnergy(const TRecordedEnergy& energy) {
  // With no figures for today an empty set stands in, so the total and the start of the day are
  // still published.
  const TEnergyFigures today = energy.Today.value_or(TEnergyFigures{});
  FEnergy = {.ExportedTodayKWh = today.ExportedKWh,
             .ImportedTodayKWh = today.ImportedKWh,
             .EarnedTodayCents = today.EarnedCents,
             .ExportedTotalKWh = energy.Total.ExportedKWh,
             .ImportedTotalKWh = energy.Total.ImportedKWh,
             .TodayStart = UnixTimeToDateTime(energy.TodayStart)};
  if (FPublisher) FPublisher->PublishEnergy(*FEnergy);
}

}  // namespace corvanta
