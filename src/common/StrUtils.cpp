/*
 * Provides stateless text helpers that work byte by byte and ignore the C library's locale when
 * they compare or change case. The trimming functions return views into the caller's text, which
 * must outlive them; most others build new strings. Case changes touch ASCII letters alone, so
 * UTF-8 sequences pass through unaltered.
 */
#include "common/StrUtils.h"

#include <cstdio>

namespace corvanta {

namespace {
// The cast matters where char is signed: bytes from 0x80 up would be negative and count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string_view TrimLeft(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  return text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiLower(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsText(std::string_view prefix, std::string_view text) {
  return text.size() >= prefix.size() && SameText(prefix, text.substr(0, prefix.size()));
}

std::string IntToHex(uint64_t value, int digits) {
  char buffer[32];
  // The width is a minimum: 255 with 4 digits gives 00FF, and longer values are not cut to it.
  std::snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

std::string AddressText(const void* address) {
  return IntToHex(reinterpret_cast<uintptr_t>(address), 8);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> SplitQuotedFields(std::string_view entry) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (c == '"') {
      // Inside quotes a doubled quote yields one and the field stays quoted: a,"b,""c""" gives the
      // fields a and b,"c".
      if (quoted && i + 1 < entry.size() && entry[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string PercentEncodePathSegment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // A whole segment of "." or ".." would be read as a step in the path.
  const bool dotSegment = text == "." || text == "..";
  std::string encoded;
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~' ||
        (byte == '.' && !dotSegment)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // find matches an empty text at every position, so the loop would not end.
  if (from.empty()) return text;
  // The search resumes after the inserted text, so replacing a with aa does not match its own
  // output.
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The caller must keep `i` below text.size(); the lead byte is read without a check.
uint32_t NextUtf8CodePoint(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
  // ASCII, a stray continuation byte and a sequence cut off by the end of the text each advance by
  // one byte.
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return lead;
  }
  // The mask strips the length bits from the lead, and each further byte adds six bits: E2 82 AC
  // gives 2, then 0x82, then 0x20AC.
  uint32_t codePoint = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      // Moves past the lead only, so the byte that broke the sequence is read afresh by the next
      // call.
      ++i;
      return lead;
    }
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  i += length;
  return codePoint;
}

}  // namespace corvanta
