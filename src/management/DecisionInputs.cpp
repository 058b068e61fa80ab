/*
 * Turns a pass's inputs into one flat JSON object and back again. Writing appends keys and values
 * to a single string in a fixed order. Reading is driven by the parser's callbacks, which use the
 * nesting depth and the last key to pick the field each value belongs to, and tick that key off. A
 * value of the wrong kind, a row of the wrong length or an unknown key stops the parse, and a key
 * that never came is found afterwards. Both halves must agree on the key names and the column
 * order of the rows.
 */
#include "management/DecisionInputs.h"

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

namespace corvanta {

namespace {

using json = nlohmann::json;

// The document, written by hand: each number in the shortest text that
// reads back as the same value of its own type (a float as a float), so
// the inputs come back bit for bit and take few bytes.
class TJsonWriter {
 public:
  // Hands over the finished document and gives up the buffer, so it comes last, after End.
  std::string Text() { return std::move(FText); }

  TJsonWriter& Key(const char* name) {
    // The empty buffer marks the first key, which opens the object; each later key puts in the
    // comma that ends the previous value. This works for one flat object only.
    FText += FText.empty() ? "{\"" : ",\"";
    FText += name;
    FText += "\":";
    return *this;
  }
  template <class T>
  TJsonWriter& Number(T value) {
    // 32 characters hold the longest shortest-form double (24) and any 64-bit integer, so the
    // result's error code is not looked at.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    FText.append(buffer, result.ptr);
    return *this;
  }
  TJsonWriter& Boolean(bool value) {
    FText += value ? "true" : "false";
    return *this;
  }
  TJsonWriter& Text(const std::string& value) {
    // dump adds the quotes and escapes what JSON requires; it throws when the text is not valid
    // UTF-8.
    FText += json(value).dump();
    return *this;
  }
  // `each` writes one element's numbers after the separator is put in.
  template <class T, class F>
  TJsonWriter& List(const std::vector<T>& items, F each) {
    FText += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) FText += ',';
      each(items[i]);
    }
    FText += ']';
    return *this;
  }
  TJsonWriter& Row(std::initializer_list<std::string_view> numbers) {
    FText += '[';
    for (std::string_view number : numbers) {
      // A '[' at the end of the buffer means no number has been written in this row yet, so no
      // comma is due.
      if (FText.back() != '[') FText += ',';
      FText += number;
    }
    FText += ']';
    return *this;
  }
  void End() { FText += '}'; }

 private:
  std::string FText;
};

// Keeps the argument's own type: the float 0.1 gives "0.1", where the same value widened to a
// double would give 0.10000000149011612.
template <class T>
std::string NumberText(T value) {
  char buffer[32];
  return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

}  // namespace

std::string DecisionInputsToJson(const TDecisionInputs& in) {
  TJsonWriter w;
  w.Key("decided_at").Number(in.DecidedAt).Key("decided_at_utc").Number(in.DecidedAtUTC);
  w.Key("state_of_charge").Number(in.StateOfCharge);
  w.Key("current_capacity").Number(in.CurrentCapacity);
  w.Key("full_capacity").Number(in.FullCapacity);
  w.Key("max_export_power").Number(in.MaxExportPower);
  w.Key("prices").List(in.Prices, [&](const TRecordedPrice& p) {
    // The order of the columns is the format: the reader picks them by position. The temporary
    // strings outlive the call, so the views Row takes of them stay valid.
    w.Row({NumberText(p.Start), NumberText(p.Duration), NumberText(p.Price)});
  });
  w.Key("current_sell_price").Number(in.CurrentSellPrice);
  w.Key("current_sell_price_is_estimate").Boolean(in.CurrentSellPriceIsEstimate);
  w.Key("interval_start_utc").Number(in.IntervalStartUTC);
  w.Key("interval_end_utc").Number(in.IntervalEndUTC);
  w.Key("estimates").List(in.Estimates, [&](const TEstimateStep& e) {
    w.Row({NumberText(e.StartMs), NumberText(e.Minutes), NumberText(e.Usage),
           NumberText(e.Generation)});
  });
  w.Key("override").Text(in.Override).Key("override_from").Text(in.OverrideFrom);
  w.Key("override_left_ms").Number(in.OverrideLeftMs);
  w.Key("price_answer").Text(in.PriceAnswer);
  w.Key("forecast_answers").List(in.ForecastAnswers, [&](const std::string& f) { w.Text(f); });
  w.End();
  return w.Text();
}

namespace {

// Reads the document DecisionInputsToJson writes straight into the inputs,
// without building a document tree first: a replay reads thousands.
class TInputsReader : public json::json_sax_t {
 public:
  explicit TInputsReader(TDecisionInputs& inputs) : FIn(inputs) {}

  // The keys that were missing; empty when every one was there.
  std::string Missing() const {
    std::string missing;
    // The map is sorted, so the names come out in alphabetical order, not in the document's.
    for (const auto& [key, seen] : FSeen) {
      if (!seen) missing += (missing.empty() ? "" : ", ") + key;
    }
    return missing;
  }

  bool null() override { return Fail("null"); }
  bool boolean(bool value) override {
    if (FDepth != 1 || FKey != "current_sell_price_is_estimate") return Fail("a truth value");
    FIn.CurrentSellPriceIsEstimate = value;
    return Seen();
  }
  bool number_integer(number_integer_t value) override {
    // Whole values of floating-point fields arrive here or in number_unsigned too, because 50.0 is
    // written as "50".
    return Number(static_cast<double>(value), value, nullptr);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Number(static_cast<double>(value), static_cast<int64_t>(value), nullptr);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return Number(value, static_cast<int64_t>(value), &text);
  }
  bool string(string_t& value) override {
    // Depth 1 is inside the object, 2 inside a list, 3 inside a row. Only the forecast answers
    // hold texts directly in their list.
    if (FDepth == 2 && FKey == "forecast_answers") {
      FIn.ForecastAnswers.push_back(value);
      return true;
    }
    if (FDepth != 1) return Fail("a text");
    if (FKey == "override") {
      FIn.Override = value;
    } else if (FKey == "override_from") {
      FIn.OverrideFrom = value;
    } else if (FKey == "price_answer") {
      FIn.PriceAnswer = value;
    } else {
      return Fail("a text");
    }
    return Seen();
  }
  bool binary(binary_t&) override { return Fail("binary data"); }
  bool start_object(std::size_t) override {
    // Only the outermost object is accepted; no value of the format is itself an object.
    if (FDepth != 0) return Fail("an object");
    ++FDepth;
    return true;
  }
  bool key(string_t& value) override {
    FKey = value;
    return true;
  }
  bool end_object() override {
    --FDepth;
    return true;
  }
  bool start_array(std::size_t) override {
    ++FDepth;
    FRow.clear();
    const bool rows = FKey == "prices" || FKey == "estimates";
    // The key counts as seen when its list opens, so an empty list is present, not missing.
    if (FDepth == 2 && (rows || FKey == "forecast_answers")) return Seen();
    return FDepth == 3 && rows ? true : Fail("a list");
  }
  bool end_array() override {
    // Tests the depth before lowering it: closing the outer list (2) has nothing to store, closing
    // a row (3) stores the numbers collected since it opened.
    if (FDepth-- != 3) return true;
    if (FKey == "prices" && FRow.size() == 3) {
      FIn.Prices.push_back({FRow[0], static_cast<int32_t>(FRow[1]), static_cast<float>(FRow[2])});
    } else if (FKey == "estimates" && FRow.size() == 4) {
      // The start comes from FRowStart, not FRow[0], since a double holds whole numbers exactly
      // only up to 2^53.
      FIn.Estimates.push_back({FRowStart, static_cast<int32_t>(FRow[1]),
                               static_cast<float>(FRow[2]), static_cast<float>(FRow[3])});
    } else {
      return Fail("a row of " + std::to_string(FRow.size()) + " numbers");
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    FError = e.what();
    return false;
  }

  const std::string& Error() const { return FError; }

 private:
  // A float read from its text, as it was written: a double read rounded
  // to a float might come out one step off. A whole number has no text
  // here, and is exact either way.
  static float FloatOf(double value, const std::string* text) {
    if (!text) return static_cast<float>(value);
    float result = 0;
    std::from_chars(text->data(), text->data() + text->size(), result);
    return result;
  }

  // `whole` keeps a whole number exactly where a double could not (the
  // estimate steps' millisecond starts); `text` gives floats exactly.
  bool Number(double value, int64_t whole, const std::string* text) {
    // start_array lets only "prices" and "estimates" reach this depth, so FKey is one of the two.
    if (FDepth == 3) {
      if (FRow.empty()) FRowStart = whole;
      // FRow.size() is the index of the number now arriving: in a price row, 0 and 1 are start and
      // duration and 2 is the price; in an estimate row, 2 and 3 are usage and generation.
      const bool isFloat =
          (FKey == "prices" && FRow.size() == 2) || (FKey == "estimates" && FRow.size() >= 2);
      FRow.push_back(isFloat ? FloatOf(value, text) : value);
      return true;
    }
    if (FDepth != 1) return Fail("a number");
    if (FKey == "decided_at") {
      FIn.DecidedAt = value;
    } else if (FKey == "decided_at_utc") {
      FIn.DecidedAtUTC = value;
    } else if (FKey == "state_of_charge") {
      FIn.StateOfCharge = FloatOf(value, text);
    } else if (FKey == "current_capacity") {
      FIn.CurrentCapacity = FloatOf(value, text);
    } else if (FKey == "full_capacity") {
      FIn.FullCapacity = FloatOf(value, text);
    } else if (FKey == "max_export_power") {
      FIn.MaxExportPower = FloatOf(value, text);
    } else if (FKey == "current_sell_price") {
      FIn.CurrentSellPrice = FloatOf(value, text);
    } else if (FKey == "interval_start_utc") {
      FIn.IntervalStartUTC = value;
    } else if (FKey == "interval_end_utc") {
      FIn.IntervalEndUTC = value;
    } else if (FKey == "override_left_ms") {
      FIn.OverrideLeftMs = whole;
    } else {
      return Fail("a number");
    }
    return Seen();
  }
  bool Seen() {
    const auto key = FSeen.find(FKey);
    if (key == FSeen.end()) return Fail("a value");
    key->second = true;
    return true;
  }
  // Returning false from a callback ends the parse, so the first mismatch is the one reported,
  // such as: unexpected a row of 2 numbers at "prices".
  bool Fail(const std::string& what) {
    FError = "unexpected " + what + (FKey.empty() ? "" : " at \"" + FKey + "\"");
    return false;
  }

  TDecisionInputs& FIn;
  // How many brackets are open, the object's included; 0 before and after the document.
  int FDepth = 0;
  std::string FKey;
  std::vector<double> FRow;
  int64_t FRowStart = 0;
  std::string FError;
  // Every key the writer puts out. A new field needs an entry here, a line in the writer and a
  // branch in the callback for its kind; texts stored without it are then refused as missing that
  // key.
  std::map<std::string, bool> FSeen = {{"decided_at", false},
                                       {"decided_at_utc", false},
                                       {"state_of_charge", false},
                                       {"current_capacity", false},
                                       {"full_capacity", false},
                                       {"max_export_power", false},
                                       {"prices", false},
                                       {"current_sell_price", false},
                                       {"current_sell_price_is_estimate", false},
                                       {"interval_start_utc", false},
                                       {"interval_end_utc", false},
                                       {"estimates", false},
                                       {"override", false},
                                       {"override_from", false},
                                       {"override_left_ms", false},
                                       {"price_answer", false},
                                       {"forecast_answers", false}};
};

}  // namespace

TDecisionInputs DecisionInputsFromJson(const std::string& text) {
  if (text.empty()) throw EDecisionInputs("The decision's recorded inputs are damaged");
  TDecisionInputs inputs;
  TInputsReader reader(inputs);
  // Missing keys matter only once the parse has succeeded. Then Error is empty, which is how the
  // message below tells the cases apart: "{}" parses, and every key is listed as missing.
  if (!json::sax_parse(text, &reader) || !reader.Missing().empty()) {
    throw EDecisionInputs(
        "The decision's recorded inputs do not read: " +
        (reader.Error().empty() ? "missing " + reader.Missing() : reader.Error()));
  }
  return inputs;
}

}  // namespace corvanta
