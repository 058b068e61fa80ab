// Small text helpers shared by the settings store, the field system and the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// Blanks are spaces and control characters, as the INI reader and the
// number parsers treat them.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Case-insensitive comparison of ASCII letters; other bytes compare exactly.
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view text);

// `value` as upper-case hexadecimal, zero-padded to at least `digits` digits.
std::string IntToHex(uint64_t value, int digits);
// An object's address in hexadecimal, for debug lines that tell objects apart.
std::string AddressText(const void* address);

// The lines of `text`, split at CR LF, LF or CR; a final line break adds no
// empty line.
std::vector<std::string> SplitLines(std::string_view text);

// The fields of one comma-separated entry: split at commas outside double
// quotes; the quotes themselves are dropped and a doubled quote inside them
// stands for one. Always at least one field.
std::vector<std::string> SplitQuotedFields(std::string_view entry);

// `text` as one URL path segment: everything but letters, digits, '-', '.',
// '_' and '~' is percent-encoded, and so are the dots of a whole "." or "..",
// so a setting can neither leave its segment, add a query, nor step up the
// path.
std::string PercentEncodePathSegment(std::string_view text);

// Every occurrence of `from` in `text` replaced by `to`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The code point that starts at `i` in UTF-8 text, advancing `i` past it. A
// byte that does not start a valid sequence stands for itself (Latin-1).
uint32_t NextUtf8CodePoint(std::string_view text, size_t& i);

}  // namespace corvanta
