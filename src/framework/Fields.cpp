/*
 * Moves setting values between objects, text and a settings store, and checks them against their
 * declared limits. SetDetails comes first: through the virtual SetDefaultValue it has the numeric
 * and boolean kinds parse the default text into FDefault, which later loads and conversions fall
 * back on. Loading reads the store under the field's name and ends in the object's setter or
 * member; saving goes the other way, with credentials decrypted on the way in and encrypted on the
 * way out. Setting a value enforces no limits: IsValidText tests a text beforehand, and
 * ValidationProblem tests the object afterwards.
 */
#include "framework/Fields.h"

#include "common/FormatSettings.h"
#include "common/StrUtils.h"
#include "framework/BaseClass.h"
#include "framework/CredentialProtection.h"
#include "runtime/Logging.h"

namespace corvanta {

bool IsTrueText(std::string_view text) {
  for (const char* word : {"T", "TRUE", "Y", "YES", "ON"}) {
    if (SameText(text, word)) return true;
  }
  const auto number = TryStrToInt64(text);
  return number && *number != 0;
}

// --- TField ----------------------------------------------------------------

void TField::SetDetails(const TFieldDetails& details) {
  FDetails = details;
  // A virtual call, so a numeric or boolean descriptor also refreshes its parsed FDefault; copying
  // the details alone would leave that at 0 or false.
  SetDefaultValue(details.DefaultText);
}

void TField::SetDefaultValue(const std::string& text) { FDetails.DefaultText = text; }

std::string TField::GetEnumStrings(int64_t) const { return ""; }

std::string TField::GetEnumStringsNoPrefix(int64_t index) const {
  return RemoveEnumPrefix(GetEnumStrings(index));
}

std::string TField::GetEnumStringsWithSpaces(int64_t index) const {
  return EnumStringToHumanString(GetEnumStrings(index));
}

// Never empty: when ValidationProblem finds nothing, the declared prompt or a generic one is
// returned, so a caller that failed the object for a reason of its own still has a text to show.
std::string TField::FailedValidationPrompt(const TBaseClass& object) const {
  std::string problem = ValidationProblem(object);
  if (!problem.empty()) return problem;
  if (!FDetails.RequiredPrompt.empty()) return FDetails.RequiredPrompt;
  return "Please " + EnterOrSelect() + " " + GetHumanReadableFieldName();
}

bool TField::InRange(const TBaseClass& object) const {
  if (!FDetails.Minimum && !FDetails.Maximum) return true;
  const double value = AsFloat(object);
  // Written so that a value that is not a number fails every bound.
  if (FDetails.Minimum) {
    // With an excluded minimum of 0, the value 0 fails and 0.1 passes. The maximum has no such
    // option and is itself allowed.
    const bool above =
        FDetails.MinimumExcluded ? value > *FDetails.Minimum : value >= *FDetails.Minimum;
    if (!above) return false;
  }
  if (FDetails.Maximum && !(value <= *FDetails.Maximum)) return false;
  return !std::isnan(value);
}

// The wording is made to follow the field name in RangePrompt. With the unit "kW", a lone minimum
// of 5 gives "of 5 kW or more", and an excluded minimum of 0 with a maximum of 10 gives "above 0
// kW, up to 10 kW".
std::string TField::RangeText() const {
  const auto number = [&](double value) {
    return FloatToStr(value) + (FDetails.Unit.empty() ? "" : " " + FDetails.Unit);
  };
  std::string bounds;
  if (FDetails.Minimum && FDetails.Maximum) {
    bounds = FDetails.MinimumExcluded
                 ? "above " + number(*FDetails.Minimum) + ", up to " + number(*FDetails.Maximum)
                 : "from " + FloatToStr(*FDetails.Minimum) + " to " + number(*FDetails.Maximum);
  } else if (FDetails.Minimum) {
    bounds = FDetails.MinimumExcluded ? "above " + number(*FDetails.Minimum)
                                      : "of " + number(*FDetails.Minimum) + " or more";
  } else if (FDetails.Maximum) {
    bounds = "of " + number(*FDetails.Maximum) + " or less";
  }
  return bounds;
}

std::string TField::Caption() const {
  return FDetails.Caption.empty() ? GetHumanReadableFieldName() : FDetails.Caption;
}

std::string TField::RangePrompt() const {
  return "Please " + EnterOrSelect() + " " + GetHumanReadableFieldName() + " " + RangeText();
}

std::string TField::CheckText(const std::string& text) const {
  return FDetails.Check ? FDetails.Check(text) : "";
}

std::string TField::ValidationProblem(const TBaseClass& object) const {
  // Missing data is reported before a broken bound. The integer kinds count 0 as no data, so a
  // required one at 0 gets this prompt even when its range includes 0.
  if (Required() && !HaveData(object)) {
    if (!FDetails.RequiredPrompt.empty()) return FDetails.RequiredPrompt;
    return "Please " + EnterOrSelect() + " " + GetHumanReadableFieldName();
  }
  if (!InRange(object)) return RangePrompt();
  // An optional setting left empty gets this far too, so a declared check is also called with
  // empty text.
  return CheckText(AsString(object));
}

std::string TField::GetHumanReadableFieldName() const {
  return InsertSpacesBeforeCapitals(FieldNameWithoutSuffix());
}

bool TField::IsThisField(const void* fieldOrAddress, const TBaseClass& object) const {
  if (fieldOrAddress == this) return true;
  const void* address = StorageAddress(object);
  // Property storage has no address. Without the null test, a null argument would match every
  // field stored that way.
  return address != nullptr && address == fieldOrAddress;
}

bool TField::Excluded(TSettingsAction action) const {
  return (FDetails.ExcludeFromExport && action == saExportOrImport) ||
         (FDetails.ExcludeFromSave && action == saLoadOrSave);
}

// --- Integer kinds ----------------------------------------------------------

template <class V>
void TOrdinalField<V>::SetDefaultValue(const std::string& text) {
  TField::SetDefaultValue(text);
  FDefault = TryStrToInt64(text).value_or(0);
}

template <class V>
void TOrdinalField<V>::SetFromString(TBaseClass& object, const std::string& text) const {
  // Only text that is not an integer takes the default. A number too wide for V is cut: "300" in a
  // byte becomes 300 - 256 = 44, which is why IsValidText should be asked first.
  SetFromInteger(object, TryStrToInt64(text).value_or(FDefault));
}

template <class V>
bool TOrdinalField<V>::IsValidText(const std::string& text) const {
  const auto number = TryStrToInt64(text);
  // The limits are virtual, so a byte field naming an enumeration of four identifiers accepts 0 to
  // 3 instead of 0 to 255.
  return number && *number >= this->GetMinValue() && *number <= this->GetMaxValue();
}

template <class V>
void TOrdinalField<V>::LoadFromSettingsStore(TBaseClass& object,
                                             const TSettingsStore& store) const {
  if constexpr (std::is_same_v<V, int64_t>) {
    SetFromInteger(object, store.GetInt64(this->FieldName(), FDefault));
  } else {
    SetFromInteger(object, store.GetInteger(this->FieldName(), static_cast<int32_t>(FDefault)));
  }
}

template <class V>
void TOrdinalField<V>::SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const {
  if constexpr (std::is_same_v<V, int64_t>) {
    store.SetInt64(this->FieldName(), Get(object));
  } else {
    // Kinds narrower than 64 bits share the store's 32-bit form. An unsigned 3000000000 is written
    // as -1294967296, and the cast back to V on loading restores it.
    store.SetInteger(this->FieldName(), static_cast<int32_t>(Get(object)));
  }
}

// The template bodies above are visible only here, so each value type used elsewhere needs its
// instantiation in this list or the program fails to link.
template class TOrdinalField<int32_t>;
template class TOrdinalField<uint8_t>;
template class TOrdinalField<uint16_t>;
template class TOrdinalField<uint32_t>;
template class TOrdinalField<int64_t>;

int64_t TByteField::GetMaxValue() const {
  // Ordinals start at 0, so three identifiers give a maximum of 2.
  return FEnumNames ? static_cast<int64_t>(FEnumNames->Identifiers().size()) - 1 : UINT8_MAX;
}

std::string TByteField::GetEnumStrings(int64_t index) const {
  if (!FEnumNames) return "";
  const auto& ids = FEnumNames->Identifiers();
  // A stored ordinal can lie outside the enumeration, because SetFromInteger cuts to a byte
  // without checking the names. The test must come before the cast to size_t, which would turn a
  // negative index into a huge one.
  if (index < 0 || index >= static_cast<int64_t>(ids.size())) return OutOfRangeText(index);
  return ids[static_cast<size_t>(index)];
}

// --- Float kinds ------------------------------------------------------------

template <class V>
void TFloatField<V>::SetDefaultValue(const std::string& text) {
  TField::SetDefaultValue(text);
  // Defaults are written in code, so they are parsed in the invariant format and mean the same in
  // every region; SetFromString reads user text in the regional format instead.
  FDefault = TryStrToFloat(text, TFormatSettings::Invariant()).value_or(0);
}

template <class V>
std::string TFloatField<V>::AsString(const TBaseClass& object) const {
  const double value = static_cast<double>(Get(object));
  // A negative count, as in the undeclared -1, selects the general form; 0 is a real choice and
  // gives no decimals.
  return this->DecimalPlaces() < 0 ? FloatToStr(value) : FormatFixed(value, this->DecimalPlaces());
}

template <class V>
void TFloatField<V>::SetFromString(TBaseClass& object, const std::string& text) const {
  SetFromFloat(object, StrToFloatDef(text, FDefault));
}

template <class V>
bool TFloatField<V>::IsValidText(const std::string& text) const {
  const auto number = TryStrToFloat(text);
  // Compares before narrowing to V: 1e39 parses as a double but exceeds the largest float, so a
  // float field refuses it. Infinity and NaN fail the comparison as well.
  return number && std::fabs(*number) <= std::numeric_limits<V>::max();
}

template <class V>
void TFloatField<V>::LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const {
  SetFromFloat(object, store.GetFloat(this->FieldName(), FDefault));
}

template <class V>
void TFloatField<V>::SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const {
  store.SetFloat(this->FieldName(), static_cast<double>(Get(object)));
}

template class TFloatField<float>;
template class TFloatField<double>;
template class TFloatField<long double>;

// --- Boolean ----------------------------------------------------------------

void TBooleanField::SetDefaultValue(const std::string& text) {
  TField::SetDefaultValue(text);
  // Defaults follow the wider word list of IsTrueText, so "YES" works in a declaration, while
  // ParseText does not know that word.
  FDefault = IsTrueText(text);
}

std::optional<bool> TBooleanField::ParseText(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (SameText(trimmed, "true")) return true;
  if (SameText(trimmed, "false")) return false;
  // Fractions count, so "0.5" is true. Text that is neither word nor number gives nullopt rather
  // than false, which lets callers apply the default and IsValidText refuse it.
  if (auto number = TryStrToFloat(trimmed)) return *number != 0;
  return std::nullopt;
}

void TBooleanField::SetFromString(TBaseClass& object, const std::string& text) const {
  Set(object, ParseText(text).value_or(FDefault));
}

void TBooleanField::LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const {
  // The file holds 1 or 0, but a hand-edited TRUE must not read as the
  // default: text that config set takes is read the same from the file.
  const std::optional<bool> stored =
      store.ValueExists(FieldName()) ? ParseText(store.GetString(FieldName(), "")) : std::nullopt;
  SetFromBoolean(object, stored.value_or(FDefault));
}

void TBooleanField::SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const {
  store.SetBoolean(FieldName(), Get(object));
}

// --- String -----------------------------------------------------------------

int64_t TStringField::AsInteger(const TBaseClass& object) const {
  return TryStrToInt64(Get(object)).value_or(0);
}

double TStringField::AsFloat(const TBaseClass& object) const {
  return StrToFloatDef(Get(object), 0);
}

void TStringField::SetFromFloat(TBaseClass& object, double value) const {
  Set(object, FloatToStr(value));
}

bool TStringField::IsValidText(const std::string& text) const {
  return text.find_first_of("\r\n") == std::string::npos;
}

void TStringField::LoadFromSettingsStore(TBaseClass& object, const TSettingsStore& store) const {
  const std::string stored = store.GetString(FieldName(), GetDefaultValue());
  if (!IsCredential()) {
    SetFromString(object, stored);
    return;
  }
  // Text without the protected prefix, such as a default or a key typed into the file by hand,
  // comes back unchanged. It therefore loads normally and is written encrypted at the next save.
  auto plain = UnprotectCredential(stored);
  if (!plain) {
    LogWarning("The stored " + FieldName() + " cannot be decrypted by this user's key (" +
               CredentialKeyPath() + "); it reads as empty and must be entered again");
  }
  SetFromString(object, plain.value_or(""));
}

void TStringField::SaveToSettingsStore(const TBaseClass& object, TSettingsStore& store) const {
  // Encryption uses a fresh random nonce, so saving the same credential twice stores different
  // texts, and comparing them does not show whether it changed. If the key file is refused, the
  // exception leaves before SetString runs and the stored value stays as it was.
  store.SetString(FieldName(), IsCredential() ? ProtectCredential(Get(object)) : Get(object));
}

// --- TFieldsList ------------------------------------------------------------

}  // namespace corvanta
