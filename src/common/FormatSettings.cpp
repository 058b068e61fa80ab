/*
 * Reads the decimal separator and the date and time patterns from the POSIX locale variables,
 * keeps one process-wide copy of the settings, and converts numbers to and from text.
 * FromSystemLocale only builds a value, which becomes the default for the conversions once it is
 * passed to SetFormatSettings. Floating-point conversions rest on to_chars and from_chars, which
 * know only '.', so another separator is put in after formatting and taken out before parsing. The
 * integer parsers share one step that splits sign, base and magnitude, then apply their own range.
 */
#include "common/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/StrUtils.h"

namespace corvanta {

namespace {

// Built on first use, so code that runs during static initialisation finds it ready. That first
// construction is thread-safe; later assignments are not synchronised.
TFormatSettings& ProcessFormatSettings() {
  static TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

// The locale name that governs `category`, by the POSIX precedence.
std::string LocaleNameFor(const char* categoryVariable) {
  for (const char* variable : {"LC_ALL", categoryVariable, "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset, so an empty LC_ALL lets LC_TIME decide.
    if (value && *value) return value;
  }
  return "C";
}

// Names such as C.UTF-8 count too; the caller then keeps its defaults without a lookup.
bool IsPlainCLocale(const std::string& name) {
  return name == "C" || name == "POSIX" || StartsText("C.", name);
}

// Turns a strftime pattern into the d/m/y h/n/s letters of FormatDateTime,
// with '/' and ':' standing for the separators found in it.
std::string ConvertStrftimePattern(std::string_view pattern, char& separator, char slot) {
  std::string result;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      char c = pattern[i];
      // The first literal that is not a space becomes the separator, and it turns into the slot
      // wherever it occurs: %d.%m.%Y gives dd/mm/yyyy with '.' as separator.
      if (c != ' ' && !separator) separator = c;
      result += c == separator ? slot : c;
      continue;
    }
    switch (pattern[++i]) {
      case 'd':
        result += "dd";
        break;
      case 'e':
        result += "d";
        break;
      case 'm':
        result += "mm";
        break;
      case 'Y':
        result += "yyyy";
        break;
      case 'y':
        result += "yy";
        break;
      case 'H':
        result += "hh";
        break;
      case 'I':
        result += "hh";
        break;
      case 'M':
        // Minutes are nn because mm already stands for the month.
        result += "nn";
        break;
      case 'S':
        result += "ss";
        break;
      case 'p':
        result += "ampm";
        break;
      case 'T':
        result += std::string("hh") + slot + "nn" + slot + "ss";
        separator = ':';
        break;
      case 'R':
        result += std::string("hh") + slot + "nn";
        separator = ':';
        break;
      case 'D':
        result += std::string("mm") + slot + "dd" + slot + "yy";
        separator = '/';
        break;
      default:
        // Other conversions add nothing. A pattern of just %r comes out empty, and the caller then
        // keeps its default.
        break;
    }
  }
  return result;
}

}  // namespace

TFormatSettings TFormatSettings::Invariant() { return TFormatSettings{}; }

TFormatSettings TFormatSettings::FromSystemLocale() {
  TFormatSettings settings;
  const std::string numericName = LocaleNameFor("LC_NUMERIC");
  if (!IsPlainCLocale(numericName)) {
    // A locale that is not installed gives null, which leaves the '.' default. The object is
    // separate from the process's own locale, which stays unchanged.
    if (locale_t numeric = newlocale(LC_NUMERIC_MASK, numericName.c_str(), nullptr)) {
      const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
      // The field holds one char, so a radix of several bytes is passed over.
      if (radix && radix[0] && !radix[1]) settings.DecimalSeparator = radix[0];
      freelocale(numeric);
    }
  }
  const std::string timeName = LocaleNameFor("LC_TIME");
  if (!IsPlainCLocale(timeName)) {
    if (locale_t time = newlocale(LC_TIME_MASK, timeName.c_str(), nullptr)) {
      char dateSeparator = 0;
      char timeSeparator = 0;
      std::string date = ConvertStrftimePattern(nl_langinfo_l(D_FMT, time), dateSeparator, '/');
      std::string clock = ConvertStrftimePattern(nl_langinfo_l(T_FMT, time), timeSeparator, ':');
      if (!date.empty()) settings.ShortDateFormat = date;
      if (!clock.empty()) settings.LongTimeFormat = clock;
      if (dateSeparator) settings.DateSeparator = dateSeparator;
      if (timeSeparator) settings.TimeSeparator = timeSeparator;
      if (const char* am = nl_langinfo_l(AM_STR, time); am && *am) settings.TimeAMString = am;
      if (const char* pm = nl_langinfo_l(PM_STR, time); pm && *pm) settings.TimePMString = pm;
      // The strings from nl_langinfo_l belong to this object; the settings hold copies by now.
      freelocale(time);
    }
  }
  return settings;
}

const TFormatSettings& GetFormatSettings() { return ProcessFormatSettings(); }

void SetFormatSettings(const TFormatSettings& settings) { ProcessFormatSettings() = settings; }

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero compares equal too, so it loses its sign here.
  if (value == 0) return "0";

  // 15 significant digits and the decimal exponent of the first one;
  // to_chars, unlike printf, ignores the C library's locale.
  char buffer[32];
  // One digit before the point and 14 after: 1234.5 gives 1.23450000000000e+03.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                          std::chars_format::scientific, 14);
  std::string digits;
  const char* p = buffer;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  int exponent = 0;
  if (p != end) {
    const char* exponentStart = p + 1;
    // from_chars does not accept a leading '+'.
    if (exponentStart != end && *exponentStart == '+') ++exponentStart;
    std::from_chars(exponentStart, end, exponent);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string result = value < 0 ? "-" : "";
  // 0.00001 has exponent -5 and stays in plain form, while 10^15 becomes 1E15.
  if (exponent < -5 || exponent > 14) {
    result += digits[0];
    if (digits.size() > 1) result += settings.DecimalSeparator + digits.substr(1);
    result += 'E' + std::to_string(exponent);
  } else if (exponent < 0) {
    result += "0";
    result += settings.DecimalSeparator;
    // 0.00025 has digits 25 and exponent -4, so three zeros go before the digits.
    result += std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t integerDigits = static_cast<size_t>(exponent) + 1;
    // With exponent 3 there are four integer digits: 12 is padded to 1200, and 12345 splits into
    // 1234.5.
    if (digits.size() <= integerDigits) {
      result += digits + std::string(integerDigits - digits.size(), '0');
    } else {
      result += digits.substr(0, integerDigits) + settings.DecimalSeparator +
                digits.substr(integerDigits);
    }
  }
  return result;
}

std::string FormatFixed(double value, int decimals, const TFormatSettings& settings) {
  // to_chars, unlike printf, ignores the C library's locale. Room for any
  // double in fixed form (up to 309 integer digits) with a sane count of
  // decimals.
  char buffer[512];
  // The clamp keeps the longest result (sign, 309 digits, point, 100 decimals) inside the buffer.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::fixed, std::clamp(decimals, 0, 100));
  std::string result(buffer, error == std::errc() ? end : buffer);
  if (size_t point = result.find('.'); point != std::string::npos) {
    result[point] = settings.DecimalSeparator;
  }
  return result;
}

std::optional<double> TryStrToFloat(std::string_view text, const TFormatSettings& settings) {
  std::string normalised(Trim(text));
  if (!normalised.empty() && normalised.front() == '+') normalised.erase(0, 1);
  if (normalised.empty()) return std::nullopt;
  if (settings.DecimalSeparator != '.') {
    // With ',' as decimal separator, 1.234 is refused; from_chars would otherwise take its '.' as
    // the decimal point.
    if (normalised.find('.') != std::string::npos) return std::nullopt;
    for (char& c : normalised) {
      if (c == settings.DecimalSeparator) c = '.';
    }
  }
  double value = 0;
  const char* end = normalised.data() + normalised.size();
  auto [stop, error] = std::from_chars(normalised.data(), end, value);
  // The whole text must be used up, so 12abc fails, and 1,2,3 fails at its second separator.
  // from_chars also reads inf and nan, hence the finite test.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

double StrToFloatDef(std::string_view text, double defaultValue, const TFormatSettings& settings) {
  return TryStrToFloat(text, settings).value_or(defaultValue);
}

namespace {

// Parses the magnitude and sign; hexadecimal magnitudes are returned raw so
// the caller can wrap them to its width.
struct TParsedInteger {
  bool Negative = false;
  bool Hex = false;
  uint64_t Magnitude = 0;
};

std::optional<TParsedInteger> ParseInteger(std::string_view text) {
  text = Trim(text);
  TParsedInteger parsed;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    parsed.Negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    text.remove_prefix(1);
    base = 16;
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // A lone sign, $ or 0x ends here.
  if (text.empty()) return std::nullopt;
  parsed.Hex = base == 16;
  // With an unsigned target from_chars refuses a second minus, so --5 fails, as does a magnitude
  // beyond 64 bits.
  auto [stop, error] =
      std::from_chars(text.data(), text.data() + text.size(), parsed.Magnitude, base);
  if (error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<int64_t> TryStrToInt64(std::string_view text) {
  auto parsed = ParseInteger(text);
  if (!parsed) return std::nullopt;
  // The negative range reaches one further: 9223372036854775808 passes only with a minus sign.
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (parsed->Negative ? 1 : 0);
  if (!parsed->Hex && parsed->Magnitude > limit) return std::nullopt;
  const auto value = static_cast<int64_t>(parsed->Magnitude);
  // Negating the unsigned magnitude wraps instead of overflowing, which lets the lowest int64_t
  // through.
  return parsed->Negative ? static_cast<int64_t>(0 - parsed->Magnitude) : value;
}

std::optional<int32_t> TryStrToInt(std::string_view text) {
  auto parsed = ParseInteger(text);
  if (!parsed) return std::nullopt;
  if (parsed->Hex) {
    if (parsed->Magnitude > UINT32_MAX) return std::nullopt;
    // Keeps the bit pattern, so $FFFFFFFF becomes -1.
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(parsed->Magnitude));
    return parsed->Negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value;
  }
  const uint64_t limit = static_cast<uint64_t>(INT32_MAX) + (parsed->Negative ? 1 : 0);
  if (parsed->Magnitude > limit) return std::nullopt;
  // Negated in 64 bits, because 2147483648 does not fit in an int32_t before its sign is applied.
  return static_cast<int32_t>(parsed->Negative ? -static_cast<int64_t>(parsed->Magnitude)
                                               : static_cast<int64_t>(parsed->Magnitude));
}

}  // namespace corvanta
