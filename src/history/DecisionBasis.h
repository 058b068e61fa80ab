// How a decision becomes a row of the history, with what it was made on:
// the battery manager's settings as settings text (its own section alone,
// so nothing secret of another component goes in) and the inputs the pass
// read. The settings text is what TDecisionRig builds the manager from
// again.
//
//   THistoryStore::Record(DecisionRecordOf(manager, dryRun));
#pragma once

#include <optional>
#include <string>

#include "history/HistoryRecords.h"
#include "management/BatteryManager.h"

namespace corvanta {

// The settings file's section of the battery manager.
constexpr const char* ManagerSettingsSection = "BatteryManager";

// The manager's class and settings as the [BatteryManager] section of a
// settings file, and nothing else.
std::string ManagerSettingsText(const TBatteryManager& manager);
// A short name of a settings text that stays the same from run to run and
// version to version (16 hex digits of its FNV-1a hash): the key under which
// the history keeps each version once.
std::string SettingsHash(const std::string& settingsText);
// What the manager's last decision was made on; none when a guard, not the
// rules, chose the command.
std::optional<TDecisionBasis> DecisionBasisOf(const TBatteryManager& manager);
// The manager's last decision as the history keeps it (UTC whole seconds);
// none before the first.
std::optional<TDecisionRecord> DecisionRecordOf(const TBatteryManager& manager, bool dryRun);

}  // namespace corvanta
