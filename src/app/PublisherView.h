// The publisher as a view of the session: readings, status changes,
// decisions and the history's figures reach the running publisher as they
// reach the window, so the hub hears what the user sees. It follows the components: the session
// points it at each new publisher and away from one about to go.
//
//   TPublisherView publisherView;
//   TViewFanOut views({&window, &publisherView});
//   publisherView.SetPublisher(config.Publisher());   // once it runs
//
// Main thread only, as every view.
#pragma once

#include <optional>

#include "app/CorvantaView.h"
#include "publisher/Publisher.h"

namespace corvanta {

class TPublisherView : public ICorvantaView {
 public:
  // Not owned; null while no publisher runs. A new one gets the history's
  // last figures at once: the next come up to a minute later.
  void SetPublisher(TPublisher* value);

  void ClearStatus() override {}
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const TBatteryManager& manager) override;
  void ShowInvalidConfiguration(const std::vector<TValidationFailure>& /*failures*/) override {}
  void ShowWarning(const std::string& /*text*/) override {}
  void ShowRecordedEnergy(const TRecordedEnergy& energy) override;

 private:
  TPublisher* FPublisher = nullptr;
  std::optional<TPublishedEnergy> FEnergy;
};

}  // namespace corvanta
