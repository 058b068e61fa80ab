// The household's usage as a profile over one day, repeated every day: the
// default usage estimator. The user edits it hour by hour; it is stored as
// the one setting Data, change points "start,watts" joined by '|', starts in
// seconds since midnight ("0,500|21600,800": 500 W until 06:00, then 800 W).
//
// A profile that is stored empty is imported once from EstimatedUsage.txt in
// the program folder (lines "H:MM[:SS],kW", each holding from its time to the
// end of the day), and with no usable import becomes a flat 1 kW day.
//
// All calls come from the main thread; estimates take the lock all the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "estimation/PowerEstimator.h"

namespace corvanta {

class TManualUsageEstimator : public TPowerEstimator {
 public:
  CORVANTA_CLASS(TManualUsageEstimator, TPowerEstimator)
  static void DescribeClass(TClassDescription<TManualUsageEstimator>& c);

  static constexpr const char* DataDivider = "|";
  static constexpr const char* EstimatedUsageFileName = "EstimatedUsage.txt";
  // The day that an empty profile and no import leave.
  static constexpr float DefaultPower = 1.0;  // kW

  // Why `text` is not a profile in the Data form, as the setting's prompt
  // (naming the first entry that is not "start,watts" with a whole-second
  // start below 86400 after the one before it, and whole watts); empty when
  // it is one, and for the empty text, which imports the file.
  static std::string DataProblem(const std::string& text);

  // The day's profile in its text form.
  std::string Data() const;
  // A text replaces the whole profile (entries whose start does not convert
  // or does not increase are dropped). The empty text imports
  // EstimatedUsage.txt and, if the day then holds no energy, sets the flat
  // 1 kW day; a line of the file without a valid time raises EConvertError,
  // with the lines before it applied.
  void SetData(const std::string& value);

  // Sets `power` kW from the time of day `startDateTime` for `minutes`.
  // EOverflow when the power in watts does not fit 32 bits.
  void SetEstimatedPower(float power, TDateTime startDateTime, int32_t minutes);

  // The profile read at the time of day of `startDateTime`: the same day
  // serves every date.
  float GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) override;

  // The profile's hourly powers (kW) from midnight: each hour's average, as
  // the usage editor shows and edits them.
  std::vector<double> HourlyPowers();
  // The day's usage (kWh) of hourly powers (kW), each taken as the profile
  // stores it (whole watts), rounded to 0.1 kWh with halves up: the one
  // total that the usage editor and the usage tab both show.
  static double DailyUsage(const std::vector<double>& hourlyKilowatts);

  // The one-off import; nothing happens without the file.
  void LoadDataFromFile();
};

}  // namespace corvanta
