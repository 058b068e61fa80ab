// A price service's answer: a JSON array of objects, read flat. Of each
// element only the members named when reading are kept, each as its text (a
// string's content, a number as written, "true"/"false", "" for null and for
// nested objects and arrays). Reading streams through the text without
// building a tree of every member, so a large answer parses quickly, and a
// missing member or an element of the wrong kind raises
// EInvalidServiceAnswer naming the element, so the log says what was wrong.
//
//   const TServiceAnswer answer(text, {"startTime", "perKwh"}, "Amber");
//   answer.RequireArray();
//   for (size_t i = 0; i < answer.Count(); ++i) {
//     answer.RequireObject(i);
//     const float price = answer.SellPrice(i, "perKwh");
//   }
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateUtils.h"
#include "common/Exceptions.h"

namespace corvanta {

CORVANTA_DECLARE_EXCEPTION(EInvalidServiceAnswer, Exception);
// An answer of the expected shape that holds a price no market quotes (not
// a number, or outside MinUsablePrice..MaxUsablePrice): it is refused before
// anything is taken from it.
CORVANTA_DECLARE_EXCEPTION(EUnusableServiceAnswer, EInvalidServiceAnswer);

// The sell prices (c/kWh) a usable answer may hold: wide around any price a
// market has paid, narrow enough that a wrong unit or a corrupt number is
// never taken for one.
constexpr double MinUsablePrice = -1'000;
constexpr double MaxUsablePrice = 20'000;

class TServiceAnswer {
 public:
  // Reads `text`, keeping the members `memberNames` of each element;
  // `sourceName` names the service in errors.
  TServiceAnswer(std::string_view text, std::initializer_list<std::string_view> memberNames,
                 std::string sourceName);

  // The text is JSON at all.
  bool IsJSON() const { return FIsJSON; }
  // EInvalidServiceAnswer unless the text is a JSON array.
  void RequireArray() const;
  // Elements of the array.
  size_t Count() const { return FElements.size(); }
  // EInvalidServiceAnswer unless element `index` is an object.
  void RequireObject(size_t index) const;
  // The text of a kept member of element `index`; nullopt when it has none.
  std::optional<std::string_view> OptionalMember(size_t index, std::string_view name) const;
  // The same, raising EInvalidServiceAnswer when the member is absent.
  std::string_view Member(size_t index, std::string_view name) const;
  // The sell price in member `name` of element `index` (its negation when
  // `negated`, for a service that quotes earnings as a negative charge).
  // EUnusableServiceAnswer, naming the element and quoting the text, when it
  // is not a number written with '.' (null, "abc") or the price lies outside
  // MinUsablePrice..MaxUsablePrice; EInvalidServiceAnswer when it is absent.
  float SellPrice(size_t index, std::string_view name, bool negated = false) const;

 private:
  class TReader;
  struct TElement {
    bool IsObject = false;
    // One entry per kept member name, in the order given.
    std::vector<std::optional<std::string>> Members;
  };

  std::string ElementText(size_t index) const;

  std::vector<std::string_view> FMemberNames;
  std::string FSourceName;
  bool FIsJSON = false;
  bool FIsArray = false;
  std::vector<TElement> FElements;
};

// An ISO 8601 time as UTC; the zero date-time (1899-12-30) when it does not parse.
TDateTime ISO8601ToUTCOrZero(std::string_view text);
// Whether `price` (c/kWh) lies within MinUsablePrice..MaxUsablePrice.
bool IsUsablePrice(double price);

}  // namespace corvanta
