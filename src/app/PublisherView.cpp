#include "app/PublisherView.h"

namespace corvanta {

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

}  // namespace corvanta
