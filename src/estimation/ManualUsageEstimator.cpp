#include "estimation/ManualUsageEstimator.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "common/Exceptions.h"
#include "common/FileUtils.h"
#include "common/FormatSettings.h"
#include "common/ProgramFolders.h"
#include "common/StrUtils.h"

namespace corvanta {

namespace {

constexpr int64_t SecondsPerDay = 86400;
constexpr int32_t MinutesPerDay = 1440;

// '.' always works; a value written in the user's own form (quoted when its
// decimal separator is a comma) works too. 0 when neither converts.
float KilowattsFromText(std::string_view text) {
  std::optional<double> value = TryStrToFloat(text, TFormatSettings::Invariant());
  if (!value) value = TryStrToFloat(text, GetFormatSettings());
  return static_cast<float>(value.value_or(0));
}

// The file's own form H:MM[:SS] always works, whatever separator the user's
// clock is written with; a time in the user's own form works too.
std::optional<TDateTime> TimeOfDayFromText(std::string_view text) {
  std::optional<TDateTime> time = TryStrToTime(text, TFormatSettings::Invariant());
  if (!time) time = TryStrToTime(text, GetFormatSettings());
  return time;
}

}  // namespace

CORVANTA_DEFINE_CLASS(TManualUsageEstimator)

void TManualUsageEstimator::DescribeClass(TClassDescription<TManualUsageEstimator>& c) {
  c.TypeStr("ManualUsageEstimator").DefaultType(true);
  c.Property("Data", &T::Data, &T::SetData)
      .Unit("W")
      .Help("usage over a day: start,watts pairs joined by |, start in seconds after midnight")
      .Check(DataProblem);
}

std::string TManualUsageEstimator::DataProblem(const std::string& text) {
  if (text.empty()) return "";
  const std::string_view divider = DataDivider;
  int64_t previousStart = -1;
  size_t entryStart = 0;
  for (size_t i = 0; entryStart <= text.size(); ++i) {
    const size_t entryEnd = std::min(text.find(divider, entryStart), text.size());
    const std::vector<std::string> fields =
        SplitQuotedFields(std::string_view(text).substr(entryStart, entryEnd - entryStart));
    entryStart = entryEnd + divider.size();
    const std::optional<int64_t> start = TryStrToInt64(fields[0]);
    const bool valid = (fields.size() == 2 || fields.size() == 3) && start &&
                       *start > previousStart && *start < SecondsPerDay && TryStrToInt(fields[1]) &&
                       (fields.size() == 2 || TryStrToInt(fields[2]));
    if (!valid) {
      return "Please enter Data as \"start,watts\" entries joined by " + std::string(DataDivider) +
             ", starts in seconds from 0 rising below 86400 (0,500|21600,800); entry " +
             std::to_string(i + 1) + " is not one";
    }
    previousStart = *start;
  }
  return "";
}

std::string TManualUsageEstimator::Data() const {
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  return EstimatedPowerLevels().ToString(0, DateTimeToUnixTime(1.0), DataDivider, false);
}

void TManualUsageEstimator::SetData(const std::string& value) {
  if (!value.empty()) {
    const auto guard = CriticalSection()->StartAutoCriticalSection();
    EstimatedPowerLevels().FromString(value, DataDivider, 0, 0);
    return;
  }
  LoadDataFromFile();
  if (GetEstimatedEnergy(0, MinutesPerDay) == 0) SetEstimatedPower(DefaultPower, 0, MinutesPerDay);
}

void TManualUsageEstimator::SetEstimatedPower(float power, TDateTime startDateTime,
                                              int32_t minutes) {
  const int32_t watts = KilowattsToWatts(power);
  const int64_t start = DateTimeToUnixTime(startDateTime);
  const int64_t end = DateTimeToUnixTime(startDateTime + minutes * OneMinute);
  const auto guard = CriticalSection()->StartAutoCriticalSection();
  EstimatedPowerLevels().SetValue_SE(sm_Change, start, end, watts, 0, true);
}

float TManualUsageEstimator::GetEstimatedEnergy(TDateTime startDateTime, int32_t minutes) {
  return TPowerEstimator::GetEstimatedEnergy(TimeOf(startDateTime), minutes);
}

std::vector<double> TManualUsageEstimator::HourlyPowers() {
  constexpr int32_t MinutesPerHour = 60;
  std::vector<double> powers;
  for (int hour = 0; hour < HoursPerDay; ++hour) {
    powers.push_back(GetEstimatedEnergy(EncodeTime(hour, 0), MinutesPerHour));
  }
  return powers;
}

double TManualUsageEstimator::DailyUsage(const std::vector<double>& hourlyKilowatts) {
  // Summed in whole watt-hours and rounded there, so the total depends
  // neither on how the hours' float values add up nor on 19.15 being a
  // little less than that in binary.
  constexpr int64_t WattHoursPerTenth = 100;
  int64_t wattHours = 0;
  for (double kilowatts : hourlyKilowatts) wattHours += KilowattsToWatts(kilowatts);
  const int64_t tenths = (wattHours + WattHoursPerTenth / 2) / WattHoursPerTenth;
  return static_cast<double>(tenths) / 10;
}

void TManualUsageEstimator::LoadDataFromFile() {
  const std::string fileName = ProgramFile(EstimatedUsageFileName);
  if (!FileExists(fileName)) return;
  TTextEncoding encoding;
  const std::optional<std::string> text = ReadTextFile(fileName, encoding);
  if (!text) throw EFileError("Could not read " + fileName);
  const std::vector<std::string> lines = SplitLines(*text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = SplitQuotedFields(lines[i]);
    const std::optional<TDateTime> time = TimeOfDayFromText(fields[0]);
    if (!time) {
      throw EConvertError("'" + fields[0] + "' is not a valid time (line " + std::to_string(i + 1) +
                          " of " + EstimatedUsageFileName + ")");
    }
    const float power = fields.size() > 1 ? KilowattsFromText(fields[1]) : 0;
    // Whole minutes to the end of the day, rounded up, counted in seconds
    // so that no rounding of the time of day adds a minute.
    const int64_t secondsLeft = SecondsPerDay - DateTimeToUnixTime(*time);
    SetEstimatedPower(power, *time, static_cast<int32_t>((secondsLeft + 59) / 60));
  }
}

}  // namespace corvanta
