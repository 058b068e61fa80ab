// Field descriptors: one per setting of a component class. A descriptor knows
// the setting's name, type, default and constraints, reaches the value in any
// object of its class (through a property's getter and setter, or directly),
// converts it to and from text and reads and writes it through a settings
// store. The declarations in a class's DescribeClass (see BaseClass.h) make
// its descriptors; FieldsList.h holds them together.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/EnumUtils.h"
#include "common/Exceptions.h"
#include "common/FormatSettings.h"
#include "framework/FieldStorage.h"
#include "framework/SettingStores.h"

namespace corvanta {

class TBaseClass;
class TClass;
using TClassRef = const TClass*;

CORVANTA_ENUM(TSettingsAction, uint8_t, saLoadOrSave, saExportOrImport);
CORVANTA_ENUM(TAttributeFlag, uint8_t, afStoreOff, afNoStore, afExportOff, afNoExport, afSaveOff,
              afNoSave);
using TAttributeFlags = TEnumSet<TAttributeFlag>;

// Text that counts as true: T, TRUE, Y, YES, ON in any case, or a non-zero integer.
bool IsTrueText(std::string_view text);

// The details a declaration gives a descriptor (see TMemberMarks).
struct TFieldDetails {
  std::string Name;
  std::string DefaultText;
  int DecimalPlaces = -1;
  bool Required = false;
  std::string RequiredPrompt;
  bool IsDescription = false;
  bool ExcludeFromExport = false;
  bool ExcludeFromSave = false;
  // An API key: stored protected, never shown or logged in clear.
  bool Credential = false;
  // The bounds a number setting must keep; an unset bound is open.
  std::optional<double> Minimum;
  bool MinimumExcluded = false;
  std::optional<double> Maximum;
  // What the value is counted in ("%", "kW"): after the control in its
  // frame, after the bounds in a prompt, beside the key in --help.
  std::string Unit;
  // The label of the setting's control in its frame ("IP Address"); empty
  // for the human-readable field name.
  std::string Caption;
  // What the setting means, for --help ("export rate of normal mode").
  std::string Help;
  // A further check of the value's text form: the prompt that says what is
  // wrong with it, or empty when nothing is.
  std::function<std::string(const std::string& text)> Check;
};

class TField {
 public:
  virtual ~TField() = default;

  void SetDetails(const TFieldDetails& details);
  const std::string& FieldName() const { return FDetails.Name; }
  int DecimalPlaces() const { return FDetails.DecimalPlaces; }
  bool Required() const { return FDetails.Required || FDetails.IsDescription; }
  const std::string& RequiredPrompt() const { return FDetails.RequiredPrompt; }
  bool IsDescription() const { return FDetails.IsDescription; }
  bool IsCredential() const { return FDetails.Credential; }
  const std::optional<double>& Minimum() const { return FDetails.Minimum; }
  bool MinimumExcluded() const { return FDetails.MinimumExcluded; }
  const std::optional<double>& Maximum() const { return FDetails.Maximum; }
  const std::string& Unit() const { return FDetails.Unit; }
  // The declared caption, else the human-readable field name.
  std::string Caption() const;
  const std::string& Help() const { return FDetails.Help; }

  // Whether the object's value keeps the setting's bounds (always true for
  // a setting without any; never for a number that is not one).
  bool InRange(const TBaseClass& object) const;
  // "from 0 to 100 %": the bounds in words; empty for a setting without any.
  std::string RangeText() const;
  // "Please enter Normal Reserve from 0 to 100 %".
  std::string RangePrompt() const;
  // The declaration's own check of `text`: its prompt, or empty when the
  // text passes or there is no check.
  std::string CheckText(const std::string& text) const;
  // Why the object's value does not validate, as the prompt shown to the
  // user: a required setting without data, a number outside its bounds, a
  // text its check refuses. Empty when it validates.
  std::string ValidationProblem(const TBaseClass& object) const;

  virtual void SetDefaultValue(const std::string& text);
  virtual std::string GetDefaultValue() const { return FDetails.DefaultText; }
  virtual std::string FieldNameWithoutSuffix() const { return FDetails.Name; }
  virtual bool GetIsOrdinal() const { return false; }
  virtual bool GetIsFloat() const { return false; }
  virtual bool GetIsEnum() const { return false; }
  virtual bool GetIsSet() const { return false; }
  virtual int64_t GetMinValue() const { return 0; }
  virtual int64_t GetMaxValue() const { return 0; }
  // The identifier of the enumeration value with ordinal `index`; empty for
  // descriptors that are not of an enumeration or a set of one.
  virtual std::string GetEnumStrings(int64_t index) const;
  std::string GetEnumStringsNoPrefix(int64_t index) const;
  std::string GetEnumStringsWithSpaces(int64_t index) const;
  virtual bool GetSetValue(const TBaseClass&, int) const { return false; }
  virtual void SetSetValue(TBaseClass&, int, bool) const {}

  virtual void Clear(TBaseClass& object) const = 0;
  virtual void ResetToDefault(TBaseClass& object) const = 0;
  virtual int64_t AsInteger(const TBaseClass& object) const = 0;
  virtual void SetFromInteger(TBaseClass& object, int64_t value) const = 0;
  virtual double AsFloat(const TBaseClass& object) const = 0;
  virtual void SetFromFloat(TBaseClass& object, double value) const = 0;
  virtual bool AsBoolean(const TBaseClass& object) const = 0;
  virtual void SetFromBoolean(TBaseClass& object, bool value) const = 0;
  virtual std::string AsString(const TBaseClass& object) const = 0;
  virtual void SetFromString(TBaseClass& object, const std::string& text) const = 0;
  // Whether SetFromString takes `text` as a value of its own instead of
  // falling back to the default, so a typing mistake can be refused.
  virtual bool IsValidText(const std::string& text) const = 0;
  virtual bool Same(const TBaseClass& a, const TBaseClass& b) const = 0;
  virtual void Copy(TBaseClass& destination, const TBaseClass& source) const = 0;
  virtual void LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const = 0;
  virtual void SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const = 0;
  virtual bool HaveData(const TBaseClass& object) const = 0;
  virtual std::string EnterOrSelect() const { return "enter"; }
  virtual std::string FailedValidationPrompt(const TBaseClass& object) const;

  // "NormalMinSellPrice" -> "Normal Min Sell Price".
  std::string GetHumanReadableFieldName() const;
  // `fieldOrAddress` is this descriptor, or the member it reaches directly in `object`.
  bool IsThisField(const void* fieldOrAddress, const TBaseClass& object) const;
  bool Excluded(TSettingsAction action) const;

 protected:
  virtual const void* StorageAddress(const TBaseClass&) const { return nullptr; }

 private:
  TFieldDetails FDetails;
};

// The parts shared by descriptors of one value type.
template <class V>
class TTypedField : public TField {
 public:
  explicit TTypedField(std::unique_ptr<TFieldStorage<V>> storage) : FStorage(std::move(storage)) {}

  V Get(const TBaseClass& object) const { return FStorage->Get(object); }
  void Set(TBaseClass& object, const V& value) const { FStorage->Set(object, value); }

  bool Same(const TBaseClass& a, const TBaseClass& b) const override { return Get(a) == Get(b); }
  void Copy(TBaseClass& destination, const TBaseClass& source) const override {
    Set(destination, Get(source));
  }

 protected:
  const void* StorageAddress(const TBaseClass& object) const override {
    return FStorage->Address(object);
  }

 private:
  std::unique_ptr<TFieldStorage<V>> FStorage;
};

// Integer kinds: the value is cut to V's width wherever it is set.
template <class V>
class TOrdinalField : public TTypedField<V> {
 public:
  using TTypedField<V>::TTypedField;
  using TTypedField<V>::Get;
  using TTypedField<V>::Set;

  void SetDefaultValue(const std::string& text) override;
  bool GetIsOrdinal() const override { return true; }
  int64_t GetMinValue() const override { return std::numeric_limits<V>::min(); }
  int64_t GetMaxValue() const override {
    return static_cast<int64_t>(std::numeric_limits<V>::max());
  }

  void Clear(TBaseClass& object) const override { Set(object, 0); }
  void ResetToDefault(TBaseClass& object) const override { SetFromInteger(object, FDefault); }
  int64_t AsInteger(const TBaseClass& object) const override { return Get(object); }
  void SetFromInteger(TBaseClass& object, int64_t value) const override {
    Set(object, static_cast<V>(value));
  }
  double AsFloat(const TBaseClass& object) const override {
    return static_cast<double>(Get(object));
  }
  void SetFromFloat(TBaseClass& object, double value) const override {
    SetFromInteger(object, static_cast<int64_t>(std::nearbyint(value)));
  }
  bool AsBoolean(const TBaseClass& object) const override { return Get(object) != 0; }
  void SetFromBoolean(TBaseClass& object, bool value) const override { Set(object, value ? 1 : 0); }
  std::string AsString(const TBaseClass& object) const override {
    return std::to_string(Get(object));
  }
  void SetFromString(TBaseClass& object, const std::string& text) const override;
  // An integer within the kind's range (an enumeration's ordinals for one).
  bool IsValidText(const std::string& text) const override;
  void LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const override;
  void SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const override;
  bool HaveData(const TBaseClass& object) const override { return Get(object) != 0; }

 private:
  int64_t FDefault = 0;
};

class TIntegerField : public TOrdinalField<int32_t> {
  using TOrdinalField::TOrdinalField;
};
class TWordField : public TOrdinalField<uint16_t> {
  using TOrdinalField::TOrdinalField;
};
class TCardinalField : public TOrdinalField<uint32_t> {
  using TOrdinalField::TOrdinalField;
};
class TInt64Field : public TOrdinalField<int64_t> {
  using TOrdinalField::TOrdinalField;
};

// An unsigned byte, or a one-byte enumeration stored as its ordinal.
class TByteField : public TOrdinalField<uint8_t> {
 public:
  // `enumNames` is null for a plain byte.
  TByteField(std::unique_ptr<TFieldStorage<uint8_t>> storage, const TEnumNames* enumNames)
      : TOrdinalField(std::move(storage)), FEnumNames(enumNames) {}
  bool GetIsEnum() const override { return FEnumNames != nullptr; }
  int64_t GetMinValue() const override { return 0; }
  int64_t GetMaxValue() const override;
  std::string GetEnumStrings(int64_t index) const override;
  std::string EnterOrSelect() const override { return FEnumNames ? "select" : "enter"; }

 private:
  const TEnumNames* FEnumNames;
};

// Floating-point kinds. The text form is the general 15-digit form, or fixed
// point when the declaration gives decimal places.
template <class V>
class TFloatField : public TTypedField<V> {
 public:
  using TTypedField<V>::TTypedField;
  using TTypedField<V>::Get;
  using TTypedField<V>::Set;

  void SetDefaultValue(const std::string& text) override;
  bool GetIsFloat() const override { return true; }

  void Clear(TBaseClass& object) const override { Set(object, 0); }
  void ResetToDefault(TBaseClass& object) const override { SetFromFloat(object, FDefault); }
  int64_t AsInteger(const TBaseClass& object) const override {
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(Get(object))));
  }
  void SetFromInteger(TBaseClass& object, int64_t value) const override {
    Set(object, static_cast<V>(value));
  }
  double AsFloat(const TBaseClass& object) const override {
    return static_cast<double>(Get(object));
  }
  void SetFromFloat(TBaseClass& object, double value) const override {
    Set(object, static_cast<V>(value));
  }
  bool AsBoolean(const TBaseClass& object) const override { return AsInteger(object) != 0; }
  void SetFromBoolean(TBaseClass& object, bool value) const override { Set(object, value ? 1 : 0); }
  std::string AsString(const TBaseClass& object) const override;
  void SetFromString(TBaseClass& object, const std::string& text) const override;
  // A finite number in the regional format that V can hold.
  bool IsValidText(const std::string& text) const override;
  void LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const override;
  void SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const override;
  bool HaveData(const TBaseClass& object) const override { return AsInteger(object) != 0; }

 private:
  double FDefault = 0;
};

class TSingleField : public TFloatField<float> {
  using TFloatField::TFloatField;
};
class TDoubleField : public TFloatField<double> {
  using TFloatField::TFloatField;
};
class TExtendedField : public TFloatField<long double> {
  using TFloatField::TFloatField;
};

class TBooleanField : public TTypedField<bool> {
 public:
  using TTypedField::TTypedField;
  void SetDefaultValue(const std::string& text) override;
  bool GetIsOrdinal() const override { return true; }
  int64_t GetMaxValue() const override { return 1; }

  void Clear(TBaseClass& object) const override { Set(object, false); }
  void ResetToDefault(TBaseClass& object) const override { Set(object, FDefault); }
  int64_t AsInteger(const TBaseClass& object) const override { return Get(object) ? 1 : 0; }
  void SetFromInteger(TBaseClass& object, int64_t value) const override { Set(object, value != 0); }
  double AsFloat(const TBaseClass& object) const override { return Get(object) ? 1 : 0; }
  void SetFromFloat(TBaseClass& object, double value) const override {
    SetFromInteger(object, static_cast<int64_t>(std::nearbyint(value)));
  }
  bool AsBoolean(const TBaseClass& object) const override { return Get(object); }
  void SetFromBoolean(TBaseClass& object, bool value) const override { Set(object, value); }
  std::string AsString(const TBaseClass& object) const override {
    return Get(object) ? "TRUE" : "FALSE";
  }
  void SetFromString(TBaseClass& object, const std::string& text) const override;
  // True or false in any case, or a number (non-zero is true).
  bool IsValidText(const std::string& text) const override { return ParseText(text).has_value(); }
  void LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const override;
  void SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const override;
  bool HaveData(const TBaseClass& object) const override { return Get(object); }

 private:
  static std::optional<bool> ParseText(std::string_view text);

  bool FDefault = false;
};

class TStringField : public TTypedField<std::string> {
 public:
  using TTypedField::TTypedField;

  void Clear(TBaseClass& object) const override { Set(object, ""); }
  void ResetToDefault(TBaseClass& object) const override {
    SetFromString(object, GetDefaultValue());
  }
  int64_t AsInteger(const TBaseClass& object) const override;
  void SetFromInteger(TBaseClass& object, int64_t value) const override {
    Set(object, std::to_string(value));
  }
  double AsFloat(const TBaseClass& object) const override;
  void SetFromFloat(TBaseClass& object, double value) const override;
  bool AsBoolean(const TBaseClass& object) const override { return IsTrueText(Get(object)); }
  void SetFromBoolean(TBaseClass& object, bool value) const override {
    Set(object, value ? "TRUE" : "FALSE");
  }
  std::string AsString(const TBaseClass& object) const override { return Get(object); }
  void SetFromString(TBaseClass& object, const std::string& text) const override {
    Set(object, text);
  }
  // Any text that fits on one line of the settings file.
  bool IsValidText(const std::string& text) const override;
  // Credentials are read through the per-user protection; a value that
  // cannot be decrypted reads as empty with one warning naming the setting,
  // and a refused key file raises EFileError.
  void LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const override;
  // Credentials are written in their protected form.
  void SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const override;
  bool HaveData(const TBaseClass& object) const override { return !Get(object).empty(); }
};

// A set of a declared enumeration, stored as its bits.
template <class E>
class TSetField : public TTypedField<TEnumSet<E>> {
 public:
  using TSet = TEnumSet<E>;
  using TTypedField<TSet>::TTypedField;
  using TTypedField<TSet>::Get;
  using TTypedField<TSet>::Set;

  bool GetIsSet() const override { return true; }
  int64_t GetMaxValue() const override { return TEnumUtils<E>::Count() - 1; }
  std::string GetEnumStrings(int64_t index) const override {
    return TEnumUtils<E>::EnumValueToID(index);
  }
  bool GetSetValue(const TBaseClass& object, int index) const override {
    return index >= 0 && index <= 255 && Get(object).Contains(static_cast<E>(index));
  }
  void SetSetValue(TBaseClass& object, int index, bool value) const override {
    if (index < 0 || index > 63) return;
    TSet set = Get(object);
    value ? set.Include(static_cast<E>(index)) : set.Exclude(static_cast<E>(index));
    Set(object, set);
  }

  void Clear(TBaseClass& object) const override { Set(object, TSet()); }
  void ResetToDefault(TBaseClass& object) const override {
    SetFromString(object, this->GetDefaultValue());
  }
  int64_t AsInteger(const TBaseClass& object) const override {
    return static_cast<int64_t>(Get(object).Bits());
  }
  void SetFromInteger(TBaseClass& object, int64_t value) const override {
    Set(object, TSet::FromBits(static_cast<uint64_t>(value)));
  }
  double AsFloat(const TBaseClass& object) const override {
    return static_cast<double>(AsInteger(object));
  }
  void SetFromFloat(TBaseClass& object, double value) const override {
    SetFromInteger(object, static_cast<int64_t>(value));
  }
  bool AsBoolean(const TBaseClass& object) const override { return Get(object).Bits() != 0; }
  void SetFromBoolean(TBaseClass&, bool) const override {}
  std::string AsString(const TBaseClass& object) const override {
    return std::to_string(Get(object).Bits());
  }
  void SetFromString(TBaseClass& object, const std::string& text) const override;
  // An integer whose bits are all members of the enumeration.
  bool IsValidText(const std::string& text) const override;
  void LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const override;
  void SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const override;
  bool HaveData(const TBaseClass& object) const override { return Get(object).Bits() != 0; }
};

template <class E>
void TSetField<E>::SetFromString(TBaseClass& object, const std::string& text) const {
  auto bits = TryStrToInt64(text);
  if (!bits) bits = TryStrToInt64(this->GetDefaultValue());
  SetFromInteger(object, bits.value_or(0));
}

template <class E>
bool TSetField<E>::IsValidText(const std::string& text) const {
  const auto bits = TryStrToInt64(text);
  if (!bits) return false;
  const int64_t count = TEnumUtils<E>::Count();
  return count >= 64 || (static_cast<uint64_t>(*bits) >> count) == 0;
}

template <class E>
void TSetField<E>::LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const {
  const int64_t defaultBits = TryStrToInt64(this->GetDefaultValue()).value_or(0);
  SetFromInteger(object, store.GetInt64(this->FieldName(), defaultBits));
}

template <class E>
void TSetField<E>::SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const {
  store.SetInt64(this->FieldName(), AsInteger(object));
}

}  // namespace corvanta
