// What the benchmark programs share: times written as the web services write
// them, a scratch program folder whose forecasts never go out to the network,
// the two Solcast arrays the decision benchmarks estimate with, and a battery
// manager wired to its inputs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/DateUtils.h"
#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "estimation/SolcastPowerEstimator.h"
#include "framework/IniFileSettingsStore.h"
#include "management/StandardBatteryManager.h"

namespace corvanta::bench {

// "2024-01-31T04:00:00Z", or "2024-01-31T04:00:00.0000000Z" with Solcast's
// `fraction` of ".0000000".
inline std::string ServiceTimeText(TDateTime utc, const char* fraction = "") {
  const TDateTimeParts p = DecodeDateTime(utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%sZ", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, fraction);
  return text;
}

// A fresh program folder with its Data folder for the scope of a benchmark.
// Saved answers placed there are read instead of fetching; should anything
// be fetched all the same, it goes to a closed loopback port.
class TScratchProgramFolder {
 public:
  TScratchProgramFolder() {
    char folderTemplate[] = "/tmp/corvanta-bench-XXXXXX";
    FFolder = ::mkdtemp(folderTemplate);
    SetProgramFolder(FFolder);
    ForceDirectories(DataFolder());
    ::setenv("CORVANTA_SOLCAST_URL", "https://127.0.0.1:1", 1);
    ::setenv("CORVANTA_AMBER_URL", "https://127.0.0.1:1", 1);
  }
  ~TScratchProgramFolder() {
    SetProgramFolder("");
    std::filesystem::remove_all(FFolder);
  }
  TScratchProgramFolder(const TScratchProgramFolder&) = delete;
  TScratchProgramFolder& operator=(const TScratchProgramFolder&) = delete;

 private:
  std::string FFolder;
};

// Two arrays, "Roof" and "Shed", whose forecasts are read from
// Data/Solcast-Roof.txt and Data/Solcast-Shed.txt.
inline void UseRoofAndShedArrays(TSolcastPowerEstimator& generation) {
  generation.ResetToDefaults();
  generation.SetAPIKey("bench-key");
  generation.SetResourceID1("R1");
  generation.SetArrayName1("Roof");
  generation.SetResourceID2("R2");
  generation.SetArrayName2("Shed");
}

// `manager` with its default settings, wired to its inputs and controller as
// the session wires it.
inline void WireManager(TStandardBatteryManager& manager, TGridPriceDataSource& prices,
                        TPowerEstimator& generation, TPowerEstimator& usage,
                        TMainsBatteryController& controller) {
  manager.ResetToDefaults();
  TIniFileSettingsStore noSettings;
  manager.LoadSettings(noSettings);
  manager.SetGridPriceDataSource(&prices);
  manager.SetGenerationEstimator(&generation);
  manager.SetUsageEstimator(&usage);
  manager.SetMainsBatteryController(&controller);
}

}  // namespace corvanta::bench
