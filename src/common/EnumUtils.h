// Enumerations with their identifiers kept at run time, and the rule that
// turns an identifier into display text (bmForceExport -> "Force Export").
//
// Declare an enumeration with CORVANTA_ENUM so its identifiers are known:
//   CORVANTA_ENUM(TPriceMode, uint8_t, pmNormal, pmHighPrice);
// Values run from 0 in declaration order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvanta {

// The identifiers of one enumeration, split from its declaration text.
class TEnumNames {
 public:
  TEnumNames(std::string_view typeName, std::string_view declaration);
  const std::string& TypeName() const { return FTypeName; }
  const std::vector<std::string>& Identifiers() const { return FIdentifiers; }

 private:
  std::string FTypeName;
  std::vector<std::string> FIdentifiers;
};

#define CORVANTA_ENUM(Name, Underlying, ...)                        \
  enum Name : Underlying { __VA_ARGS__ };                           \
  inline const ::corvanta::TEnumNames& EnumNamesOf(Name) {          \
    static const ::corvanta::TEnumNames names(#Name, #__VA_ARGS__); \
    return names;                                                   \
  }

// Drops the lower-case prefix of an identifier, then spaces the words.
std::string EnumStringToHumanString(std::string_view identifier);
// Drops the prefix only: everything up to the first underscore, or else
// everything before the first capital. Bracketed texts are left alone.
std::string RemoveEnumPrefix(std::string_view identifier);
// "MinSOCTargetLevel" -> "Min SOC Target Level"; texts with a space are kept.
std::string InsertSpacesBeforeCapitals(std::string_view text);

std::string OutOfRangeText(int64_t value);

template <class E>
struct TEnumUtils {
  static_assert(std::is_enum_v<E>, "TEnumUtils called with a non enumerated type!");

  static const TEnumNames& Names() { return EnumNamesOf(E{}); }
  static int64_t Count() { return static_cast<int64_t>(Names().Identifiers().size()); }

  static std::string EnumValueToID(int64_t value) {
    const auto& ids = Names().Identifiers();
    if (value < 0 || value >= static_cast<int64_t>(ids.size())) return OutOfRangeText(value);
    return ids[static_cast<size_t>(value)];
  }
  static std::string EnumValueToID(E value) { return EnumValueToID(static_cast<int64_t>(value)); }

  static std::string EnumValueToString(int64_t value) {
    return EnumStringToHumanString(EnumValueToID(value));
  }
  static std::string EnumValueToString(E value) {
    return EnumValueToString(static_cast<int64_t>(value));
  }
};

// A set of values of a declared enumeration, bit n standing for value n.
template <class E>
class TEnumSet {
  static_assert(std::is_enum_v<E>, "TEnumSet needs an enumeration");

 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> values) {
    for (E value : values) Include(value);
  }
  static constexpr TEnumSet FromBits(uint64_t bits) {
    TEnumSet set;
    set.FBits = bits;
    return set;
  }
  constexpr uint64_t Bits() const { return FBits; }
  constexpr bool Contains(E value) const { return (FBits >> Bit(value)) & 1u; }
  constexpr void Include(E value) { FBits |= uint64_t{1} << Bit(value); }
  constexpr void Exclude(E value) { FBits &= ~(uint64_t{1} << Bit(value)); }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  static constexpr unsigned Bit(E value) { return static_cast<unsigned>(value) & 63u; }
  uint64_t FBits = 0;
};

// The display text of any declared enumeration value.
template <class E>
std::string EnumValueToString(E value) {
  return TEnumUtils<E>::EnumValueToString(value);
}

}  // namespace corvanta
