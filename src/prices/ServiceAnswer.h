// Reading the JSON answers of the price services: any value as text (a
// string's content, a number as written, true/false), members looked up by
// exact name, and the conversions the parsers apply to that text. A member
// that is absent, or a value of the wrong kind, raises
// EInvalidServiceAnswer naming the element, so the log says what was wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/DateUtils.h"
#include "common/Exceptions.h"

namespace corvanta {

CORVANTA_DECLARE_EXCEPTION(EInvalidServiceAnswer, Exception);

// The parsed text; a discarded value (is_discarded()) when it is not JSON.
nlohmann::json ParseServiceAnswer(std::string_view text);

// `answer` must be an array; `sourceName` names the service in the error.
void RequireArray(const nlohmann::json& answer, const std::string& sourceName);
// Element `index` of an answer must be an object.
void RequireObject(const nlohmann::json& element, size_t index, const std::string& sourceName);

// A value's text: a string's content, a number's text, "true" or "false";
// "" for null, objects and arrays.
std::string JsonText(const nlohmann::json& value);
// The text of the member `name` of an element, or nullopt when it has none.
std::optional<std::string> OptionalMemberText(const nlohmann::json& element, const char* name);
// The same, raising EInvalidServiceAnswer when the member is absent.
std::string MemberText(const nlohmann::json& element, const char* name, size_t index,
                       const std::string& sourceName);

// An ISO 8601 time as UTC; the zero date-time (1899-12-30) when it does not parse.
TDateTime ISO8601ToUTCOrZero(std::string_view text);
// A number written with '.'; 0 when it does not convert or does not fit a
// 32-bit float.
float PriceFromText(std::string_view text);

}  // namespace corvanta
