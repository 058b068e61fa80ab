#include "prices/ServiceAnswer.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/FormatSettings.h"

namespace corvanta {

// Receives the parser's events and keeps the wanted members of each element
// of a top-level array. Depth 0 is the top level, 1 the array's elements,
// 2 the members of an element object; anything deeper is skipped.
class TServiceAnswer::TReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TReader(TServiceAnswer& answer) : FAnswer(answer) {}

  bool null() override { return Value(""); }
  bool boolean(bool value) override { return Value(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return Value(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Value(std::to_string(value)); }
  // The number as written, but for its decimal point: the parser puts the C
  // library locale's there ("-6,44" under a decimal-comma locale). Nothing
  // else in a JSON number is anything but a digit, a sign or an exponent.
  bool number_float(number_float_t, const string_t& text) override {
    std::string written = text;
    for (char& c : written) {
      if (std::string_view("0123456789+-eE").find(c) == std::string_view::npos) c = '.';
    }
    return Value(std::move(written));
  }
  bool string(string_t& value) override { return Value(std::move(value)); }
  bool binary(binary_t&) override { return Value(""); }

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (FDepth == 2) FMember = MemberIndex(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  static constexpr size_t NotKept = static_cast<size_t>(-1);

  size_t MemberIndex(const std::string& name) const {
    for (size_t i = 0; i < FAnswer.FMemberNames.size(); ++i) {
      if (FAnswer.FMemberNames[i] == name) return i;
    }
    return NotKept;
  }

  // A scalar, or the start of an object or array, at the current depth.
  bool Value(std::string text) {
    if (FDepth == 0) {
      FAnswer.FIsArray = false;
    } else if (FDepth == 1 && FInArray) {
      FAnswer.FElements.push_back({});
    } else if (FDepth == 2 && FElementIsObject && FMember != NotKept) {
      // A member given twice keeps its last value.
      FAnswer.FElements.back().Members[FMember] = std::move(text);
      FMember = NotKept;
    }
    return true;
  }

  bool Open(bool isObject) {
    if (FDepth == 0) {
      FInArray = !isObject;
      FAnswer.FIsArray = FInArray;
    } else if (FDepth == 1 && FInArray) {
      FAnswer.FElements.push_back({isObject, {}});
      if (isObject) FAnswer.FElements.back().Members.resize(FAnswer.FMemberNames.size());
      FElementIsObject = isObject;
      FMember = NotKept;
    } else {
      Value("");
    }
    ++FDepth;
    return true;
  }

  bool Close() {
    --FDepth;
    if (FDepth == 1) FElementIsObject = false;
    return true;
  }

  TServiceAnswer& FAnswer;
  int FDepth = 0;
  bool FInArray = false;
  bool FElementIsObject = false;
  size_t FMember = NotKept;
};

TServiceAnswer::TServiceAnswer(std::string_view text,
                               std::initializer_list<std::string_view> memberNames,
                               std::string sourceName)
    : FMemberNames(memberNames), FSourceName(std::move(sourceName)) {
  TReader reader(*this);
  FIsJSON = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader);
  if (!FIsJSON) {
    FIsArray = false;
    FElements.clear();
  }
}

void TServiceAnswer::RequireArray() const {
  if (!FIsJSON) throw EInvalidServiceAnswer(FSourceName + " answer is not JSON");
  if (!FIsArray) throw EInvalidServiceAnswer(FSourceName + " answer is not a JSON array");
}

void TServiceAnswer::RequireObject(size_t index) const {
  if (!FElements.at(index).IsObject) {
    throw EInvalidServiceAnswer(ElementText(index) + " is not a JSON object");
  }
}

std::optional<std::string_view> TServiceAnswer::OptionalMember(size_t index,
                                                               std::string_view name) const {
  const TElement& element = FElements.at(index);
  for (size_t i = 0; i < FMemberNames.size(); ++i) {
    if (FMemberNames[i] != name) continue;
    if (i >= element.Members.size() || !element.Members[i]) return std::nullopt;
    return *element.Members[i];
  }
  throw EAssertionFailed("Member \"" + std::string(name) + "\" was not kept when reading");
}

std::string_view TServiceAnswer::Member(size_t index, std::string_view name) const {
  const std::optional<std::string_view> text = OptionalMember(index, name);
  if (!text) {
    throw EInvalidServiceAnswer(ElementText(index) + " has no \"" + std::string(name) + "\"");
  }
  return *text;
}

std::string TServiceAnswer::ElementText(size_t index) const {
  return FSourceName + " answer element " + std::to_string(index);
}

TDateTime ISO8601ToUTCOrZero(std::string_view text) { return TryISO8601ToUTC(text).value_or(0); }

bool IsUsablePrice(double price) { return price >= MinUsablePrice && price <= MaxUsablePrice; }

float TServiceAnswer::SellPrice(size_t index, std::string_view name, bool negated) const {
  const std::string_view text = Member(index, name);
  const std::optional<double> value = TryStrToFloat(text, TFormatSettings::Invariant());
  // 0 - x rather than -x: a free interval reads 0, not -0.
  const double price = value ? (negated ? 0.0 - *value : *value) : 0;
  if (!value || !IsUsablePrice(price)) {
    // At most a short piece of the text: it comes from outside.
    throw EUnusableServiceAnswer(ElementText(index) + " has " + std::string(name) + " \"" +
                                 std::string(text.substr(0, 40)) +
                                 "\", which is not a usable price; the answer is refused");
  }
  return static_cast<float>(price);
}

}  // namespace corvanta
