// Settings.ini for a window test against the simulated home: every component
// valid, the API keys in plain text as a hand-edited file may hold them.
#pragma once

#include <string>

#include "SimulatedHome.h"

namespace corvanta::test {

// A current price above every other makes the battery at 80 % export at the
// high-price rate, whatever the time of day: no reserve, no target level and
// a household drawing only 100 W.
constexpr double ExportPrice = 500;

inline std::string HomeSettings(const std::string& inverterAddress,
                                TInverterKind inverter = TInverterKind::Sigenergy) {
  return "[BatteryManager]\nType=StandardBatteryManager\nNormalReserve=0\nHighPriceReserve=0\n"
         "MinSOCTargetLevel=0\nHighPriceExportRate=4.2\n"
         "[PriceDataSource]\nType=Amber\nAPIKey=window-test-amber\nSiteID=SIM-SITE-1\n"
         "[GenerationEstimator]\nType=SolcastPowerEstimator\nAPIKey=window-test-solcast\n"
         "ResourceID1=sim-rooftop-1\nArrayName1=Roof\n"
         "[UsageEstimator]\nType=ManualUsageEstimator\nData=0,100\n"
         "[BatteryController]\nType=" +
         std::string(inverter == TInverterKind::Sungrow ? "Sungrow" : "Sigenergy") +
         "\nAddress=" + inverterAddress + "\nSlaveAddress=1\n";
}

}  // namespace corvanta::test
