// The session's record of what happens, kept in History.db: a view like the
// window and the status document, so it sees the same events. Readings
// become one row a minute; each decision is kept with the prices it was made
// on, and one of the rules with all it read and the settings it was made
// with (DecisionBasis.h); written commands with what was read back; a guard
// taking over and giving back as failsafe starts and ends.
//
// After the file opens, each decision and each minute row, the store works
// out the figures of today and of every day (HistoryQueries.h's
// ReadRecordedEnergy) on its own thread and hands them to `onEnergy` there.
//
//   THistoryRecorder history(dryRun);
//   history.Open(ProgramFile(HistoryFileName), onReport, onEnergy);   // session start
//   TViewFanOut views({&window, &history});
//   ...
//   history.Close();   // after the components stopped: the last minute written
//
// Main thread only, as every view; the store writes on its own thread, so
// nothing here waits on the disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CorvantaView.h"
#include "history/HistoryStore.h"
#include "history/MinuteAggregator.h"

namespace corvanta {

class THistoryRecorder : public ICorvantaView {
 public:
  explicit THistoryRecorder(bool dryRun) : FDryRun(dryRun) {}

  // Called on the writer's thread with the figures.
  using TEnergyHandler = std::function<void(const TRecordedEnergy&)>;

  // From here on events are recorded in the file at `path`; `onReport` as
  // THistoryStore's (the writer's thread).
  void Open(const std::string& path, THistoryStore::TReportHandler onReport,
            TEnergyHandler onEnergy = {});
  // Writes the minute gathered so far and what is queued, and closes the file.
  void Close();
  bool IsOpen() const { return FStore != nullptr; }

  void ClearStatus() override {}
  void ShowRows(const TMainsBatteryController& controller,
                const std::vector<TBatteryData>& rows) override;
  void ShowDecision(const TBatteryManager& manager) override;
  void ShowInvalidConfiguration(const std::vector<TValidationFailure>& /*failures*/) override {}
  void ShowWarning(const std::string& /*text*/) override {}
  void ShowDryRunWrite(const std::string& text) override;

 private:
  void RecordReading(const TMainsBatteryController& controller);
  void RecordPrices(const TGridPriceDataSource& source);
  void Record(THistoryRecord record);
  // Has the store work out the figures after what was handed over so far.
  void RefreshEnergy();

  const bool FDryRun;
  TEnergyHandler FOnEnergy;
  std::unique_ptr<THistoryStore> FStore;
  TMinuteAggregator FMinutes;
  TDateTime FLastReadingAt = 0;
  // The guard's reason while one holds the decisions.
  std::string FFailsafe;
};

}  // namespace corvanta
