/*
 * Turns a battery manager's last decision into a history record. DecisionRecordOf fills the row
 * and asks DecisionBasisOf for what lies behind it: the settings text, the hash of that same text,
 * the inputs and the report. The two can differ in outcome, since a guard's decision still gives a
 * record but one without a basis.
 */
#include "history/DecisionBasis.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/IniFileSettingsStore.h"

namespace corvanta {

std::string ManagerSettingsText(const TBatteryManager& manager) {
  TIniFileSettingsStore store;
  // The section is selected before anything is written, because the setters take only a name and
  // write under the current path.
  store.ChangePath(ManagerSettingsSection);
  store.SetString(manager.ClassType()->TypeName(), manager.TypeStr());
  manager.FieldsList().WriteSettingsToSettingsStore(manager, store, saLoadOrSave);
  return store.StringData();
}

std::string SettingsHash(const std::string& settingsText) {
  uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : settingsText) {
    // FNV-1a mixes the byte in before multiplying, and the unsigned product wraps modulo 2^64.
    // Changing the order or either constant would give known settings a new key.
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  // Sixteen zero-padded digits and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

std::optional<TDecisionBasis> DecisionBasisOf(const TBatteryManager& manager) {
  const std::optional<TDecisionSummary>& decision = manager.LastDecision();
  const std::optional<TDecisionInputs>& inputs = manager.LastDecisionInputs();
  if (!decision || !decision->Failsafe.empty() || !inputs) return std::nullopt;
  std::string settings = ManagerSettingsText(manager);
  // Hashed while the text is still here; it is moved into the result below.
  std::string hash = SettingsHash(settings);
  std::string report;
  for (const std::string& line : manager.LastDecisionReport()) report += line + "\n";
  return TDecisionBasis{.SettingsHash = std::move(hash),
                        .Settings = std::move(settings),
                        .Inputs = DecisionInputsToJson(*inputs),
                        .Report = std::move(report)};
}

std::optional<TDecisionRecord> DecisionRecordOf(const TBatteryManager& manager, bool dryRun) {
  const std::optional<TDecisionSummary>& decision = manager.LastDecision();
  if (!decision) return std::nullopt;
  const bool guarded = !decision->Failsafe.empty();
  return TDecisionRecord{
      .Time = static_cast<int64_t>(std::floor(UnixSecondsOf(LocalToUTC(decision->DecidedAt)))),
      .Mode = decision->Command.ToString(),
      .Rate = decision->Command.Rate,
      .PriceMode = EnumValueToString(decision->PriceMode),
      .SellPrice = decision->CurrentSellPrice,
      .PriceFloor = decision->PriceFloor,
      .Why = decision->Why(),
      .ChosenBy = guarded ? TDecisionChooser::Guard : TDecisionChooser::Rules,
      .DryRun = dryRun,
      .Basis = DecisionBasisOf(manager)};
}

}  // namespace corvanta
