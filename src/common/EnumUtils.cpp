/*
 * Splits an enumeration's declaration text into identifiers and turns identifiers into display
 * text. Identifiers keep their declaration order, so a value can index them directly. Display text
 * drops the prefix first and then spaces the words; an out-of-range text passes both steps
 * unchanged, since it starts with a bracket and contains spaces.
 */
#include "common/EnumUtils.h"

#include "common/Exceptions.h"
#include "common/StrUtils.h"

namespace corvanta {

namespace {
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

TEnumNames::TEnumNames(std::string_view typeName, std::string_view declaration)
    : FTypeName(typeName) {
  size_t start = 0;
  while (start <= declaration.size()) {
    size_t comma = declaration.find(',', start);
    if (comma == std::string_view::npos) comma = declaration.size();
    std::string_view identifier = Trim(declaration.substr(start, comma - start));
    // An explicit value would break the match between a value and its index.
    Assert(identifier.find('=') == std::string_view::npos,
           "CORVANTA_ENUM values must run from 0 without explicit values: " + FTypeName);
    // Skips the empty piece left by a trailing comma.
    if (!identifier.empty()) FIdentifiers.emplace_back(identifier);
    start = comma + 1;
  }
}

std::string OutOfRangeText(int64_t value) {
  return "[Out Of Range - Value = " + std::to_string(value) + "]";
}

std::string RemoveEnumPrefix(std::string_view identifier) {
  if (!identifier.empty() && identifier.front() == '[') return std::string(identifier);
  if (size_t underscore = identifier.find('_'); underscore != std::string_view::npos) {
    return std::string(identifier.substr(underscore + 1));
  }
  for (size_t i = 0; i < identifier.size(); ++i) {
    if (IsUpper(identifier[i])) return std::string(identifier.substr(i));
  }
  return std::string(identifier);
}

std::string InsertSpacesBeforeCapitals(std::string_view text) {
  if (text.empty() || text.find(' ') != std::string_view::npos) return std::string(text);
  std::string result(1, text[0]);
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    const char previous = text[i - 1];
    const bool nextIsLower = i + 1 < text.size() && IsLower(text[i + 1]);
    // In "MinSOCTarget" the S follows a lower-case letter and the T precedes one, so both start
    // words, while O and C do not. Digit runs split on both sides: "Mode2Fast" gives "Mode 2
    // Fast".
    const bool startsWord = (IsUpper(c) && (nextIsLower || !IsUpper(previous))) ||
                            (IsDigit(c) && !IsDigit(previous)) ||
                            (!IsDigit(c) && IsDigit(previous));
    if (startsWord) result += ' ';
    result += c;
  }
  return result;
}

std::string EnumStringToHumanString(std::string_view identifier) {
  return InsertSpacesBeforeCapitals(RemoveEnumPrefix(identifier));
}

}  // namespace corvanta
