#include "prices/ServiceAnswer.h"

#include <cmath>
#include <limits>

#include "common/FormatSettings.h"

namespace corvanta {

nlohmann::json ParseServiceAnswer(std::string_view text) {
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

void RequireArray(const nlohmann::json& answer, const std::string& sourceName) {
  if (answer.is_discarded()) throw EInvalidServiceAnswer(sourceName + " answer is not JSON");
  if (!answer.is_array()) throw EInvalidServiceAnswer(sourceName + " answer is not a JSON array");
}

void RequireObject(const nlohmann::json& element, size_t index, const std::string& sourceName) {
  if (!element.is_object()) {
    throw EInvalidServiceAnswer(sourceName + " answer element " + std::to_string(index) +
                                " is not a JSON object");
  }
}

std::string JsonText(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return "";
}

std::optional<std::string> OptionalMemberText(const nlohmann::json& element, const char* name) {
  const auto member = element.find(name);
  if (member == element.end()) return std::nullopt;
  return JsonText(*member);
}

std::string MemberText(const nlohmann::json& element, const char* name, size_t index,
                       const std::string& sourceName) {
  std::optional<std::string> text = OptionalMemberText(element, name);
  if (!text) {
    throw EInvalidServiceAnswer(sourceName + " answer element " + std::to_string(index) +
                                " has no \"" + name + "\"");
  }
  return std::move(*text);
}

TDateTime ISO8601ToUTCOrZero(std::string_view text) { return TryISO8601ToUTC(text).value_or(0); }

float PriceFromText(std::string_view text) {
  const std::optional<double> value = TryStrToFloat(text, TFormatSettings::Invariant());
  if (!value || std::fabs(*value) > std::numeric_limits<float>::max()) return 0;
  return static_cast<float>(*value);
}

}  // namespace corvanta
