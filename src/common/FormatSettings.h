// The user's regional settings (decimal separator, date and time formats) and
// the number conversions that use them. None of the conversions follows the C
// library's locale, which a toolkit may set from the environment.
//
// The process-wide instance is the form of what the desktop window shows: the
// invariant form ('.') until the desktop program sets it from the system
// locale at start; tests replace it with SetFormatSettings before any worker
// thread runs. Whatever a file, the log or a peer reads (Settings.ini, log.txt,
// Data/, the service's output) and every web-service answer uses Invariant().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Patterns in the d/m/y h/n/s/z letters of FormatDateTime (DateUtils).
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";

  // The settings with a full stop as decimal separator: service answers and
  // declared defaults are read with these.
  static TFormatSettings Invariant();
  // The settings of the system locale (LC_ALL / LC_NUMERIC / LC_TIME / LANG);
  // the defaults above for the C and POSIX locales.
  static TFormatSettings FromSystemLocale();
};

// The form of what the window shows (see above).
const TFormatSettings& GetFormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// The general form: at most 15 significant digits, no trailing zeros, the
// exponent form only below 0.00001 or at 10^15 and above.
std::string FloatToStr(double value, const TFormatSettings& settings = GetFormatSettings());
// Fixed point with exactly `decimals` decimals ("%.2f").
std::string FormatFixed(double value, int decimals,
                        const TFormatSettings& settings = GetFormatSettings());

// A number in the given settings' form; surrounding blanks are allowed, a
// thousands separator, infinities and NaN are not.
std::optional<double> TryStrToFloat(std::string_view text,
                                    const TFormatSettings& settings = GetFormatSettings());
double StrToFloatDef(std::string_view text, double defaultValue,
                     const TFormatSettings& settings = GetFormatSettings());

// Decimal, or hexadecimal after "$" or "0x" (any case), with an optional sign.
std::optional<int64_t> TryStrToInt64(std::string_view text);
// As TryStrToInt64 but within 32 bits; hexadecimal up to $FFFFFFFF wraps.
std::optional<int32_t> TryStrToInt(std::string_view text);

}  // namespace corvanta
