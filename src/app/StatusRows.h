// The ten rows of live values that the desktop window and the service show:
// a caption each and the controller's value in its display form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "battery/MainsBatteryController.h"
#include "common/DateUtils.h"
#include "common/EnumUtils.h"

namespace corvanta {

// The value is the row's index.
CORVANTA_ENUM(TBatteryData, uint8_t, bdBatteryStatus, bdCurrentCommand, bdExportLimit,
              bdStateOfCharge, bdCurrentCapacity, bdSolarGeneration, bdInverterPower, bdGridPower,
              bdBatteryPower, bdLoadPower);

constexpr int BatteryDataRowCount = 10;

// "State Of Charge" and so on.
std::string StatusRowCaption(TBatteryData row);
// The row's text for the controller's current values: "80.3%", "1.50 kW", ...
std::string StatusRowText(const TMainsBatteryController& controller, TBatteryData row);

// The live values shown are those of an earlier reading: the controller has
// read the inverter before, but its last attempt failed.
bool LiveValuesStale(const TMainsBatteryController& controller);
// "as of 19:52": when the live values were last read, in the user's time
// form without seconds.
std::string LiveValuesAsOfText(const TMainsBatteryController& controller);
// The same for a reading at `readingUTC`.
std::string ReadingAsOfText(TDateTime readingUTC);

// The rows each controller event brings up to date, in the order they are
// written.
const std::vector<TBatteryData>& StatusChangeRows();
const std::vector<TBatteryData>& CurrentCommandRows();
const std::vector<TBatteryData>& ReadDataRows();

}  // namespace corvanta
