// The component framework end to end: class objects, field lists, loading,
// writing and validating components, and factories, on synthetic test
// classes of its own. The program's real settings file, written by the real
// component classes, is checked with the composition root (tests/app).
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "framework/BaseClass.h"
#include "framework/ClassFactory.h"
#include "framework/CredentialProtection.h"
#include "framework/IniFileSettingsStore.h"

namespace corvanta {
namespace {

CORVANTA_ENUM(TTestMode, uint8_t, tmOff, tmOn, tmAuto);

// One setting of every kind, with the marks.
class TKindsComponent : public TFactoryObject {
 public:
  CORVANTA_CLASS(TKindsComponent, TFactoryObject)
  static void DescribeClass(TClassDescription<TKindsComponent>& c);

  int32_t Count() const { return FCount; }
  void SetCount(int32_t value) {
    FCount = value;
    ++CountSetterCalls;
  }
  std::string Description;
  uint8_t Small = 0;
  TTestMode Mode = tmOff;
  uint16_t Word = 0;
  uint32_t Cardinal = 0;
  int64_t Big = 0;
  bool Flag = false;
  float Ratio = 0;
  double Precise = 0;
  std::string Name;
  std::string APIKey;
  float Live() const { return 42; }
  int32_t Hidden = 0;

  int CountSetterCalls = 0;

 private:
  int32_t FCount = 0;
};
CORVANTA_DEFINE_CLASS(TKindsComponent)

void TKindsComponent::DescribeClass(TClassDescription<TKindsComponent>& c) {
  c.Member("Description", &T::Description);
  c.Property("Count", &T::Count, &T::SetCount).Default(20);
  c.Member("Small", &T::Small).Default(7);
  c.Member("Mode", &T::Mode).Default(tmAuto);
  c.Member("Word", &T::Word);
  c.Member("Cardinal", &T::Cardinal);
  c.Member("Big", &T::Big).Default(int64_t{9000000000});
  c.Member("Flag", &T::Flag).Default(true);
  c.Member("Ratio", &T::Ratio).Default(5).DecimalPlaces(2);
  c.Member("Precise", &T::Precise).Default(0.25);
  c.Member("Name", &T::Name).Default("unnamed").Required("Please name it");
  c.Member("APIKey", &T::APIKey).Required().Credential();
  c.Property("Live", &T::Live).StoreOff();
  c.Member("Hidden", &T::Hidden);
}

// A subclass adds its own settings after the parent's.
class TDerivedComponent : public TKindsComponent {
 public:
  CORVANTA_CLASS(TDerivedComponent, TKindsComponent)
  static void DescribeClass(TClassDescription<TDerivedComponent>& c) {
    c.Member("Extra", &T::Extra).NoStore();
    c.Member("Own", &T::Own).Default(3);
  }
  int32_t Extra = 0;
  int32_t Own = 0;
};
CORVANTA_DEFINE_CLASS(TDerivedComponent)

// The descriptor kinds the class above leaves out.
class TMoreKindsComponent : public TKindsComponent {
 public:
  CORVANTA_CLASS(TMoreKindsComponent, TKindsComponent)
  static void DescribeClass(TClassDescription<TMoreKindsComponent>& c) {
    c.Member("Wide", &T::Wide).Default(0.75);
    c.Member("Modes", &T::Modes).Default(2);
  }
  long double Wide = 0;
  TEnumSet<TTestMode> Modes;
};
CORVANTA_DEFINE_CLASS(TMoreKindsComponent)

// A StoreOff on the first member leaves out every later member.
class TStoreOffFirst : public TFactoryObject {
 public:
  CORVANTA_CLASS(TStoreOffFirst, TFactoryObject)
  static void DescribeClass(TClassDescription<TStoreOffFirst>& c) {
    c.Member("Enabled", &T::Enabled).StoreOff();
    c.Member("Later", &T::Later);
  }
  bool Enabled = false;
  int32_t Later = 0;
};
CORVANTA_DEFINE_CLASS(TStoreOffFirst)

class TNoStoreClass : public TKindsComponent {
 public:
  CORVANTA_CLASS(TNoStoreClass, TKindsComponent)
  static void DescribeClass(TClassDescription<TNoStoreClass>& c) { c.NoStore(); }
};
CORVANTA_DEFINE_CLASS(TNoStoreClass)

class TUnhandledType : public TFactoryObject {
 public:
  CORVANTA_CLASS(TUnhandledType, TFactoryObject)
  static void DescribeClass(TClassDescription<TUnhandledType>& c) {
    c.Member("Fine", &T::Fine);
    c.Member("Small", &T::Small);
  }
  int32_t Fine = 0;
  int16_t Small = 0;
};
CORVANTA_DEFINE_CLASS(TUnhandledType)

// A role base with an operation every concrete class must give.
class TAbstractRole : public TFactoryObject {
 public:
  CORVANTA_CLASS(TAbstractRole, TFactoryObject)
  static void DescribeClass(TClassDescription<TAbstractRole>& c) {
    c.Member("Shared", &T::Shared).Default(4);
  }
  virtual int Answer() const = 0;
  int32_t Shared = 0;
};
CORVANTA_DEFINE_CLASS(TAbstractRole)

class TConcreteRole : public TAbstractRole {
 public:
  CORVANTA_CLASS(TConcreteRole, TAbstractRole)
  static void DescribeClass(TClassDescription<TConcreteRole>& c) { c.DefaultType(true); }
  int Answer() const override { return 42; }
};
CORVANTA_DEFINE_CLASS(TConcreteRole)

// Settings with bounds and a check of their text.
class TBoundedComponent : public TFactoryObject {
 public:
  CORVANTA_CLASS(TBoundedComponent, TFactoryObject)
  static void DescribeClass(TClassDescription<TBoundedComponent>& c) {
    c.Member("Level", &T::Level).Default(20).Range(0, 100).Unit("%");
    c.Member("Rate", &T::Rate).Default(5).Above(0).AtMost(500).Unit("kW");
    c.Member("Delay", &T::Delay).Default(20).AtLeast(0).Unit("s");
    c.Member("Unit", &T::Unit).Range(0, 247);
    c.Member("Code", &T::Code).Check([](const std::string& text) {
      return text.find('!') == std::string::npos ? "" : "Please enter Code without '!'";
    });
    c.Member("Limit", &T::Limit).Default(1).Above(0);
  }
  float Level = 0;
  double Rate = 0;
  int32_t Delay = 0;
  int32_t Unit = 0;
  std::string Code;
  float Limit = 0;
};
CORVANTA_DEFINE_CLASS(TBoundedComponent)

// Does not use its parent's Limit, so it is never checked.
class TLimitFromDevice : public TBoundedComponent {
 public:
  CORVANTA_CLASS(TLimitFromDevice, TBoundedComponent)
  static void DescribeClass(TClassDescription<TLimitFromDevice>& c) {
    c.Ignores("Limit", "the device reports its limit");
  }
};
CORVANTA_DEFINE_CLASS(TLimitFromDevice)

class TNeverRegistered : public TFactoryObject {
 public:
  CORVANTA_CLASS(TNeverRegistered, TFactoryObject)
};
CORVANTA_DEFINE_CLASS(TNeverRegistered)

// Settings files are written under the test's own credential key.
class ComponentFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Invariant());
    TObjectUtils::RegisterClass(TKindsComponent::StaticClassType());
    TObjectUtils::RegisterClass(TDerivedComponent::StaticClassType());
  }

  std::unique_ptr<TKindsComponent> NewKinds() {
    auto object = std::make_unique<TKindsComponent>();
    object->ResetToDefaults();
    return object;
  }

  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
};

std::vector<std::string> FieldNames(const TFieldsList& list) {
  std::vector<std::string> names;
  for (const auto& field : list) names.push_back(field->FieldName());
  return names;
}

TEST_F(ComponentFrameworkTest, FieldListsFollowTheDeclarationsParentFirst) {
  const std::vector<std::string> own = {"Description", "Count",    "Small", "Mode",
                                        "Word",        "Cardinal", "Big",   "Flag",
                                        "Ratio",       "Precise",  "Name",  "APIKey"};
  EXPECT_EQ(FieldNames(TKindsComponent::StaticClassType()->FieldsList()), own);
  std::vector<std::string> derived = own;
  derived.push_back("Own");
  EXPECT_EQ(FieldNames(TDerivedComponent::StaticClassType()->FieldsList()), derived);
}

TEST_F(ComponentFrameworkTest, StoreOffAndNoStoreExcludeSettings) {
  TObjectUtils::RegisterClass(TStoreOffFirst::StaticClassType());
  TObjectUtils::RegisterClass(TNoStoreClass::StaticClassType());
  EXPECT_EQ(TStoreOffFirst::StaticClassType()->FieldsList().Count(), 0u);
  EXPECT_EQ(TNoStoreClass::StaticClassType()->FieldsList().Count(), 0u)
      << "NoStore on a class drops its ancestors' settings too";
}

TEST_F(ComponentFrameworkTest, DescriptorKindsFollowTheMemberType) {
  const TFieldsList& fields = TKindsComponent::StaticClassType()->FieldsList();
  EXPECT_NE(dynamic_cast<const TIntegerField*>(fields.Field("Count")), nullptr);
  EXPECT_NE(dynamic_cast<const TByteField*>(fields.Field("Small")), nullptr);
  EXPECT_NE(dynamic_cast<const TByteField*>(fields.Field("Mode")), nullptr);
  EXPECT_NE(dynamic_cast<const TWordField*>(fields.Field("Word")), nullptr);
  EXPECT_NE(dynamic_cast<const TCardinalField*>(fields.Field("Cardinal")), nullptr);
  EXPECT_NE(dynamic_cast<const TInt64Field*>(fields.Field("Big")), nullptr);
  EXPECT_NE(dynamic_cast<const TBooleanField*>(fields.Field("Flag")), nullptr);
  EXPECT_NE(dynamic_cast<const TSingleField*>(fields.Field("Ratio")), nullptr);
  EXPECT_NE(dynamic_cast<const TDoubleField*>(fields.Field("Precise")), nullptr);
  EXPECT_NE(dynamic_cast<const TStringField*>(fields.Field("Name")), nullptr);
  EXPECT_TRUE(fields.Field("Mode")->GetIsEnum());
  EXPECT_FALSE(fields.Field("Small")->GetIsEnum());
  EXPECT_EQ(fields.Field("Mode")->GetMaxValue(), 2);
  EXPECT_EQ(fields.Field("Mode")->GetEnumStrings(1), "tmOn");
  EXPECT_EQ(fields.Field("Mode")->GetEnumStringsWithSpaces(2), "Auto");
  EXPECT_TRUE(fields.Field("Ratio")->GetIsFloat());
  EXPECT_TRUE(fields.Field("Count")->GetIsOrdinal());
}

TEST_F(ComponentFrameworkTest, AnUnhandledTypeFailsLoudlyAtRegistration) {
  try {
    TObjectUtils::RegisterClass(TUnhandledType::StaticClassType());
    FAIL() << "registration must fail";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unhandled Field Type for Small");
  }
  try {
    (void)TNeverRegistered().FieldsList();
    FAIL() << "an unregistered class has no field list";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Didn't get FieldsList for ClassType: TNeverRegistered");
  }
}

TEST_F(ComponentFrameworkTest, ResetToDefaultsAppliesEveryDeclaredDefault) {
  auto object = NewKinds();
  EXPECT_EQ(object->Count(), 20);
  EXPECT_EQ(object->Small, 7);
  EXPECT_EQ(object->Mode, tmAuto);
  EXPECT_EQ(object->Big, 9000000000);
  EXPECT_TRUE(object->Flag);
  EXPECT_EQ(object->Ratio, 5.0f);
  EXPECT_EQ(object->Precise, 0.25);
  EXPECT_EQ(object->Name, "unnamed");
  EXPECT_EQ(object->APIKey, "");
}

TEST_F(ComponentFrameworkTest, TextFormsAndConversions) {
  auto object = NewKinds();
  const TFieldsList& fields = object->FieldsList();
  EXPECT_EQ(fields.FieldValue(*object, "Ratio"), "5.00");
  EXPECT_EQ(fields.FieldValue(*object, "Precise"), "0.25");
  EXPECT_EQ(fields.FieldValue(*object, "Flag"), "TRUE");
  EXPECT_EQ(fields.FieldValue(*object, "Mode"), "2");

  const TField& ratio = *fields.Field("Ratio");
  ratio.SetFromString(*object, "1.5");
  EXPECT_EQ(object->Ratio, 1.5f);
  ratio.SetFromString(*object, "not a number");
  EXPECT_EQ(object->Ratio, 5.0f) << "unconvertible text gives the default";
  ratio.SetFromFloat(*object, 2.5);
  EXPECT_EQ(ratio.AsInteger(*object), 2) << "halves round to the even neighbour";

  const TField& count = *fields.Field("Count");
  count.SetFromString(*object, "$14");
  EXPECT_EQ(object->Count(), 20);
  count.SetFromString(*object, "0x100000005");
  EXPECT_EQ(object->Count(), 5) << "cut to 32 bits";
  const TField& small = *fields.Field("Small");
  small.SetFromInteger(*object, 300);
  EXPECT_EQ(object->Small, 44);

  const TField& flag = *fields.Field("Flag");
  const std::pair<const char*, bool> flagCases[] = {
      {"true", true}, {"FALSE", false}, {"0", false}, {"3", true}, {"maybe", true}};
  for (const auto& [text, expected] : flagCases) {
    object->Flag = !expected;
    flag.SetFromString(*object, text);
    EXPECT_EQ(object->Flag, expected) << text;
  }

  const TField& name = *fields.Field("Name");
  name.SetFromBoolean(*object, true);
  EXPECT_EQ(object->Name, "TRUE");
  EXPECT_TRUE(name.AsBoolean(*object));
  name.SetFromInteger(*object, 12);
  EXPECT_EQ(name.AsInteger(*object), 12);
}

// Each kind accepts exactly the text its own conversion takes as a value, so
// a caller can refuse a typing mistake before it quietly becomes the default.
TEST_F(ComponentFrameworkTest, EachKindAcceptsTheTextItsConversionTakes) {
  struct TKindCases {
    char DecimalSeparator;
    const char* Field;
    // Each text with the field's text form once SetFromString took it.
    std::vector<std::pair<std::string, std::string>> Accepted;
    std::vector<std::string> Refused;
  };
  const TKindCases cases[] = {
      // Integers: decimal or hexadecimal, within the kind's width.
      {'.',
       "Count",
       {{"42", "42"},
        {" -7 ", "-7"},
        {"$10", "16"},
        {"0x7FFFFFFF", "2147483647"},
        {"-2147483648", "-2147483648"}},
       {"2147483648", "-2147483649", "0x100000005", "4.5", "twelve", ""}},
      {'.', "Small", {{"255", "255"}, {"0", "0"}}, {"256", "-1"}},
      {'.', "Word", {{"65535", "65535"}}, {"65536"}},
      {'.', "Cardinal", {{"4294967295", "4294967295"}}, {"4294967296", "-1"}},
      {'.',
       "Big",
       {{"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"}},
       {"9223372036854775808"}},
      // An enumeration: its ordinals only.
      {'.', "Mode", {{"0", "0"}, {"1", "1"}}, {"3", "tmOn"}},
      // Booleans: true or false in any case, or a number.
      {'.',
       "Flag",
       {{"false", "FALSE"}, {" True ", "TRUE"}, {"0", "FALSE"}, {"2.5", "TRUE"}},
       {"maybe", "yes", ""}},
      // Floating point: finite numbers the kind can hold.
      {'.',
       "Ratio",
       {{"1.5", "1.50"}, {" -0.25", "-0.25"}, {"+3", "3.00"}},
       {"1e39", "5,5", "nan", "inf", ""}},
      {'.', "Precise", {{"123.5", "123.5"}, {"1e39", "1E39"}}, {"1e309", "abc"}},
      {'.', "Wide", {{"1e300", "1E300"}}, {"0.5.5"}},
      // Text: anything that stays on one line of the settings file.
      {'.',
       "Name",
       {{"Roof = east; \"west\"", "Roof = east; \"west\""}, {"", ""}},
       {"two\nlines", "carriage\rreturn"}},
      // A set: an integer whose bits are all members.
      {'.', "Modes", {{"5", "5"}, {"7", "7"}, {"0", "0"}}, {"8", "-1", "tmOn"}},
      // Numbers in the user's regional form.
      {',', "Ratio", {{"5,5", "5,50"}}, {"5.5"}},
      {',', "Precise", {{"0,125", "0,125"}}, {"0.125"}},
      {',', "Flag", {{"0,0", "FALSE"}}, {"0.5"}},
      {',', "Count", {}, {"5,0"}},
  };
  TObjectUtils::RegisterClass(TMoreKindsComponent::StaticClassType());
  TMoreKindsComponent object;
  object.ResetToDefaults();
  for (const TKindCases& kind : cases) {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = kind.DecimalSeparator;
    SetFormatSettings(settings);
    const TField& field = *object.FieldsList().Field(kind.Field);
    for (const auto& [text, stored] : kind.Accepted) {
      SCOPED_TRACE(std::string(kind.Field) + " \"" + text + "\" with '" + kind.DecimalSeparator +
                   "'");
      EXPECT_TRUE(field.IsValidText(text));
      field.ResetToDefault(object);
      field.SetFromString(object, text);
      EXPECT_EQ(field.AsString(object), stored);
    }
    for (const std::string& text : kind.Refused) {
      EXPECT_FALSE(field.IsValidText(text))
          << kind.Field << " \"" << text << "\" with '" << kind.DecimalSeparator << "'";
    }
  }
  SetFormatSettings(TFormatSettings::Invariant());
}

TEST_F(ComponentFrameworkTest, FieldLookupIgnoresCase) {
  const TFieldsList& fields = TKindsComponent::StaticClassType()->FieldsList();
  EXPECT_EQ(fields.FieldIndex("apikey"), 11);
  EXPECT_EQ(fields.Field("APIKEY")->FieldName(), "APIKey");
  EXPECT_EQ(fields.FieldIndex("Live"), -1);
  EXPECT_EQ(fields.Field("nothing"), nullptr);
  EXPECT_EQ(fields.Field("APIKey")->GetHumanReadableFieldName(), "API Key");
}

TEST_F(ComponentFrameworkTest, IsThisFieldKnowsItsDescriptorAndItsMember) {
  auto object = NewKinds();
  const TFieldsList& fields = object->FieldsList();
  const TField& small = *fields.Field("Small");
  EXPECT_TRUE(small.IsThisField(&small, *object));
  EXPECT_TRUE(small.IsThisField(&object->Small, *object));
  EXPECT_FALSE(small.IsThisField(&object->Word, *object));
  EXPECT_FALSE(fields.Field("Count")->IsThisField(&object->Small, *object));
}

TEST_F(ComponentFrameworkTest, ValidationStopsAtTheFirstRequiredFieldWithoutData) {
  auto object = NewKinds();
  std::optional<TValidationProblem> problem = object->ValidationProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->FieldName, "Description") << "a data member named Description is required";
  EXPECT_EQ(problem->Message, "Please enter Description");

  object->Description = "mine";
  object->Name = "";
  problem = object->ValidationProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->Message, "Please name it") << "the mark's prompt replaces the standard one";

  object->Name = "n";
  problem = object->ValidationProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->FieldName, "APIKey");
  EXPECT_EQ(problem->Message, "Please enter API Key");

  object->APIKey = "k";
  EXPECT_EQ(object->ValidationProblem(), std::nullopt);
}

// Every setting out of its bounds is reported at once, each with a prompt
// that names its bounds; the bounds themselves are values that pass.
TEST_F(ComponentFrameworkTest, ValidationRefusesValuesOutsideTheDeclaredBoundsNamingThem) {
  TObjectUtils::RegisterClass(TBoundedComponent::StaticClassType());
  TObjectUtils::RegisterClass(TLimitFromDevice::StaticClassType());
  TBoundedComponent object;
  object.ResetToDefaults();
  EXPECT_FALSE(object.ValidationProblem()) << "the defaults keep the bounds";

  struct TCase {
    const char* Field;
    const char* Text;
    const char* Prompt;  // empty: passes
  };
  const TCase cases[] = {
      {"Level", "0", ""},
      {"Level", "100", ""},
      {"Level", "-0.1", "Please enter Level from 0 to 100 %"},
      {"Level", "100.5", "Please enter Level from 0 to 100 %"},
      {"Rate", "0.01", ""},
      {"Rate", "500", ""},
      {"Rate", "0", "Please enter Rate above 0 kW, up to 500 kW"},
      {"Rate", "-5", "Please enter Rate above 0 kW, up to 500 kW"},
      {"Rate", "1e30", "Please enter Rate above 0 kW, up to 500 kW"},
      {"Delay", "0", ""},
      {"Delay", "-100", "Please enter Delay of 0 s or more"},
      {"Unit", "247", ""},
      {"Unit", "-1", "Please enter Unit from 0 to 247"},
      {"Unit", "248", "Please enter Unit from 0 to 247"},
      {"Code", "ok", ""},
      {"Code", "no!", "Please enter Code without '!'"},
      {"Limit", "0", "Please enter Limit above 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + "=" + c.Text);
    TBoundedComponent changed;
    changed.ResetToDefaults();
    const TField& field = *changed.FieldsList().Field(c.Field);
    ASSERT_TRUE(field.IsValidText(c.Text)) << "the text converts; only its value is wrong";
    field.SetFromString(changed, c.Text);
    const std::vector<TValidationProblem> problems = changed.ValidationProblems();
    if (*c.Prompt == 0) {
      EXPECT_TRUE(problems.empty()) << problems.front().Message;
      continue;
    }
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].FieldName, field.FieldName());
    EXPECT_EQ(problems[0].Message, c.Prompt);
    EXPECT_EQ(changed.ValidationProblem().value_or(TValidationProblem{}).Message, c.Prompt);
    EXPECT_EQ(field.FailedValidationPrompt(changed), c.Prompt);
  }

  // Several at once, in field order.
  object.Level = 150;
  object.Unit = 300;
  object.Code = "!";
  const std::vector<TValidationProblem> problems = object.ValidationProblems();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].FieldName, "Level");
  EXPECT_EQ(problems[1].FieldName, "Unit");
  EXPECT_EQ(problems[2].FieldName, "Code");

  // A number that is not one keeps no bound.
  object.ResetToDefaults();
  object.Rate = std::nan("");
  EXPECT_TRUE(object.ValidationProblem());

  // A class that ignores a setting leaves it unchecked, and says why.
  TLimitFromDevice device;
  device.ResetToDefaults();
  device.Limit = 0;
  EXPECT_FALSE(device.ValidationProblem());
  EXPECT_EQ(TLimitFromDevice::StaticClassType()->IgnoredSettingReason("limit"),
            "the device reports its limit");
  EXPECT_EQ(TBoundedComponent::StaticClassType()->IgnoredSettingReason("Limit"), std::nullopt);
}

TEST_F(ComponentFrameworkTest, NumbersCountAsDataOnlyWhenNonZeroAfterRounding) {
  auto object = NewKinds();
  const TField& ratio = *object->FieldsList().Field("Ratio");
  object->Ratio = 0.3f;
  EXPECT_FALSE(ratio.HaveData(*object));
  object->Ratio = 0.6f;
  EXPECT_TRUE(ratio.HaveData(*object));
}

TEST_F(ComponentFrameworkTest, LoadingRunsSettersAndLeavesMissingKeysAtTheirDefaults) {
  TIniFileSettingsStore store;
  store.LoadFromString("[S]\nCount=$14\nRatio=1.25\nFlag=0\nName=solar\nMode=1\n");
  store.SetPath("S");
  auto object = NewKinds();
  object->CountSetterCalls = 0;
  object->LoadSettings(store);
  EXPECT_EQ(object->Count(), 20);
  EXPECT_EQ(object->CountSetterCalls, 1) << "loading goes through the property's setter";
  EXPECT_EQ(object->Ratio, 1.25f);
  EXPECT_FALSE(object->Flag);
  EXPECT_EQ(object->Name, "solar");
  EXPECT_EQ(object->Mode, tmOn);
  EXPECT_EQ(object->Small, 7);
  EXPECT_EQ(object->Big, 9000000000);
  EXPECT_FALSE(object->LoadingSettings());
}

TEST_F(ComponentFrameworkTest, AssignCopiesEverySettingBetweenObjectsOfOneClass) {
  auto source = NewKinds();
  source->Name = "copied";
  source->Ratio = 3.5f;
  source->Hidden = 99;
  auto destination = NewKinds();
  destination->Assign(*source);
  EXPECT_EQ(destination->Name, "copied");
  EXPECT_EQ(destination->Ratio, 3.5f);
  EXPECT_EQ(destination->Hidden, 0) << "not a setting";
  TDerivedComponent other;
  EXPECT_THROW(destination->Assign(other), EAssertionFailed);
}

TEST_F(ComponentFrameworkTest, ApiKeysAreStoredProtectedAndReadBack) {
  const std::string file = FFolder.File("Settings.ini");
  {
    auto object = NewKinds();
    object->APIKey = "secret-key-123";
    TIniFileSettingsStore store(file);
    object->WriteSettingsToSubPath(store, "Section");
  }
  const std::string text = test::ReadWholeFile(file);
  EXPECT_EQ(text.find("secret-key-123"), std::string::npos);
  EXPECT_NE(text.find("APIKey=protected:v1:"), std::string::npos);

  TIniFileSettingsStore store(file);
  store.SetPath("Section");
  auto reread = NewKinds();
  reread->LoadSettings(store);
  EXPECT_EQ(reread->APIKey, "secret-key-123");
}

TEST_F(ComponentFrameworkTest, APlainApiKeyIsReadAsItStandsAndProtectedAtTheNextSave) {
  const std::string file = FFolder.File("Settings.ini");
  test::WriteWholeFile(file, "[Section]\nAPIKey=plain-key\n");
  {
    TIniFileSettingsStore store(file);
    store.SetPath("Section");
    auto object = NewKinds();
    object->LoadSettings(store);
    EXPECT_EQ(object->APIKey, "plain-key");
    object->WriteSettingsToSubPath(store, "\\Section");
  }
  EXPECT_EQ(test::ReadWholeFile(file).find("plain-key"), std::string::npos);
}

TEST_F(ComponentFrameworkTest, AKeyFromAnotherUserReadsAsEmptyWithOneWarningNamingTheSetting) {
  const std::string file = FFolder.File("Settings.ini");
  {
    auto object = NewKinds();
    object->APIKey = "secret-key-123";
    TIniFileSettingsStore store(file);
    object->WriteSettingsToSubPath(store, "Section");
  }
  test::TScopedEnvironmentVariable otherUser("XDG_CONFIG_HOME", FFolder.File("other-user"));
  test::TLogCapture log;
  TIniFileSettingsStore store(file);
  store.SetPath("Section");
  auto object = NewKinds();
  object->LoadSettings(store);
  EXPECT_EQ(object->APIKey, "");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" Warning The stored APIKey cannot be decrypted"), std::string::npos);
  EXPECT_EQ(lines[0].find("secret-key-123"), std::string::npos);
  EXPECT_EQ(lines[0].find("protected:v1:"), std::string::npos);
}

TEST_F(ComponentFrameworkTest, WritingASubPathErasesKeysTheClassDoesNotWrite) {
  TIniFileSettingsStore store;
  store.LoadFromString("[Other]\nKeep=1\n[Section]\nType=Previous\nStale=1\n");
  auto object = NewKinds();
  object->Description = "d";
  object->WriteSettingsToSubPath(store, "Section");
  EXPECT_EQ(store.Path(), "") << "the store's path is restored";
  EXPECT_EQ(store.StringData(),
            "[Other]\nKeep=1\n\n"
            "[Section]\nType=KindsComponent\nDescription=d\nCount=20\nSmall=7\nMode=2\nWord=0\n"
            "Cardinal=0\nBig=9000000000\nFlag=1\nRatio=5\nPrecise=0.25\nName=unnamed\nAPIKey=\n\n");
}

// --- Factories and the settings file ------------------------------------------

class TTestManager : public TFactoryObject {
 public:
  CORVANTA_CLASS(TTestManager, TFactoryObject)
};
CORVANTA_DEFINE_CLASS(TTestManager)

class TStandardTestManager : public TTestManager {
 public:
  CORVANTA_CLASS(TStandardTestManager, TTestManager)
  static void DescribeClass(TClassDescription<TStandardTestManager>& c) { c.DefaultType(true); }
};
CORVANTA_DEFINE_CLASS(TStandardTestManager)

class TTestPriceSource : public TFactoryObject {
 public:
  CORVANTA_CLASS(TTestPriceSource, TFactoryObject)
  static void DescribeClass(TClassDescription<TTestPriceSource>& c) {
    c.Member("GetPriceDelay", &T::GetPriceDelay).Default(20);
  }
  int32_t GetPriceDelay = 0;
};
CORVANTA_DEFINE_CLASS(TTestPriceSource)

class TTestAmber : public TTestPriceSource {
 public:
  CORVANTA_CLASS(TTestAmber, TTestPriceSource)
  static void DescribeClass(TClassDescription<TTestAmber>& c) {
    c.TypeStr("Amber").DefaultType(true);
    c.Member("APIKey", &T::APIKey).Required().Credential();
    c.Member("SiteID", &T::SiteID).Required();
  }
  std::string APIKey, SiteID;
};
CORVANTA_DEFINE_CLASS(TTestAmber)

class TTestLocalVolts : public TTestPriceSource {
 public:
  CORVANTA_CLASS(TTestLocalVolts, TTestPriceSource)
  static void DescribeClass(TClassDescription<TTestLocalVolts>& c) {
    c.TypeStr("LocalVolts").DefaultType(false);
    c.Member("APIKey", &T::APIKey).Required().Credential();
    c.Member("PartnerID", &T::PartnerID).Required();
  }
  std::string APIKey, PartnerID;
};
CORVANTA_DEFINE_CLASS(TTestLocalVolts)

class TTestEstimator : public TFactoryObject {
 public:
  CORVANTA_CLASS(TTestEstimator, TFactoryObject)
};
CORVANTA_DEFINE_CLASS(TTestEstimator)

class TSolcastTestEstimator : public TTestEstimator {
 public:
  CORVANTA_CLASS(TSolcastTestEstimator, TTestEstimator)
  static void DescribeClass(TClassDescription<TSolcastTestEstimator>& c) { c.DefaultType(true); }
};
CORVANTA_DEFINE_CLASS(TSolcastTestEstimator)

class TManualTestEstimator : public TTestEstimator {
 public:
  CORVANTA_CLASS(TManualTestEstimator, TTestEstimator)
  static void DescribeClass(TClassDescription<TManualTestEstimator>& c) { c.DefaultType(true); }
};
CORVANTA_DEFINE_CLASS(TManualTestEstimator)

class TNullTestEstimator : public TTestEstimator {
 public:
  CORVANTA_CLASS(TNullTestEstimator, TTestEstimator)
  static void DescribeClass(TClassDescription<TNullTestEstimator>& c) {
    c.TypeStr("Null").TypeDescription("Not Configured");
  }
};
CORVANTA_DEFINE_CLASS(TNullTestEstimator)

class TTestController : public TFactoryObject {
 public:
  CORVANTA_CLASS(TTestController, TFactoryObject)
  static void DescribeClass(TClassDescription<TTestController>& c) {
    c.Member("MaxExportPower", &T::MaxExportPower).Default(5).DecimalPlaces(2);
  }
  float MaxExportPower = 0;
};
CORVANTA_DEFINE_CLASS(TTestController)

class TSigenergyTestController : public TTestController {
 public:
  CORVANTA_CLASS(TSigenergyTestController, TTestController)
  static void DescribeClass(TClassDescription<TSigenergyTestController>& c) {
    c.TypeStr("Sigenergy").DefaultType(true);
  }
};
CORVANTA_DEFINE_CLASS(TSigenergyTestController)

// The five roles' factories, registered in a fixed order.
struct TTestFactories {
  TFactory<TTestManager> Managers{"TTestManagerFactory"};
  TFactory<TTestPriceSource> PriceSources{"TTestPriceSourceFactory"};
  TFactory<TTestEstimator> Generation{"TTestEstimatorFactory"};
  TFactory<TTestEstimator> Usage{"TTestEstimatorFactory"};
  TFactory<TTestController> Controllers{"TTestControllerFactory"};

  TTestFactories() {
    Managers.RegisterClass(TStandardTestManager::StaticClassType());
    PriceSources.RegisterClass(TTestAmber::StaticClassType());
    PriceSources.RegisterClass(TTestLocalVolts::StaticClassType());
    Generation.RegisterClass(TSolcastTestEstimator::StaticClassType());
    Generation.RegisterClass(TNullTestEstimator::StaticClassType());
    Usage.RegisterClass(TManualTestEstimator::StaticClassType());
    Usage.RegisterClass(TNullTestEstimator::StaticClassType());
    Controllers.RegisterClass(TSigenergyTestController::StaticClassType());
  }
};

TEST_F(ComponentFrameworkTest, AbstractRoleClassesHaveNoConstructorButShareTheirSettings) {
  EXPECT_TRUE(TAbstractRole::StaticClassType()->IsAbstract());
  EXPECT_THROW(TAbstractRole::StaticClassType()->Create(), EAssertionFailed);
  TFactory<TAbstractRole> factory("TAbstractRoleFactory");
  factory.RegisterClass(TConcreteRole::StaticClassType());
  auto object = factory.CreateObject("");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Answer(), 42);
  EXPECT_EQ(object->Shared, 4);
}

TEST_F(ComponentFrameworkTest, ClassOperationsAndTheirOverrides) {
  EXPECT_EQ(TStandardTestManager::StaticClassType()->TypeStr(), "StandardTestManager");
  EXPECT_EQ(TStandardTestManager::StaticClassType()->TypeDescription(), "Standard Test Manager");
  EXPECT_EQ(TStandardTestManager::StaticClassType()->TypeDescriptionPlural(),
            "Standard Test Managers");
  EXPECT_EQ(TTestLocalVolts::StaticClassType()->TypeDescription(), "Local Volts");
  EXPECT_EQ(TNullTestEstimator::StaticClassType()->TypeDescription(), "Not Configured");
  EXPECT_TRUE(TTestAmber::StaticClassType()->DefaultType());
  EXPECT_FALSE(TTestLocalVolts::StaticClassType()->DefaultType());
  EXPECT_EQ(TTestAmber::StaticClassType()->TypeName(), "Type");
  EXPECT_TRUE(TTestAmber::StaticClassType()->InheritsFrom(TFactoryObject::StaticClassType()));
  EXPECT_FALSE(TTestAmber::StaticClassType()->InheritsFrom(TTestEstimator::StaticClassType()));
}

TEST_F(ComponentFrameworkTest, TypeStringsMatchExactlyElseTheDefaultClassIsUsed) {
  TTestFactories factories;
  const std::pair<const char*, TClassRef> cases[] = {
      {"LocalVolts", TTestLocalVolts::StaticClassType()},
      {"Amber", TTestAmber::StaticClassType()},
      {"localvolts", TTestAmber::StaticClassType()},
      {"amber", TTestAmber::StaticClassType()},
      {"", TTestAmber::StaticClassType()},
      {"Unknown", TTestAmber::StaticClassType()},
  };
  for (const auto& [typeStr, expected] : cases) {
    EXPECT_EQ(factories.PriceSources.ClassTypeForTypeStr(typeStr), expected) << typeStr;
  }
  EXPECT_EQ(factories.Generation.CreateObject("Null")->ClassType(),
            TNullTestEstimator::StaticClassType());
  EXPECT_EQ(factories.Usage.CreateObject("Null")->ClassType(),
            TNullTestEstimator::StaticClassType());
}

TEST_F(ComponentFrameworkTest, CreatedObjectsHaveTheirDefaultsAndCompleteConstruction) {
  TTestFactories factories;
  auto controller = factories.Controllers.CreateObject("Sigenergy");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->MaxExportPower, 5.0f);
  EXPECT_TRUE(controller->ConstructionComplete());
}

TEST_F(ComponentFrameworkTest, ARoleWithoutADefaultClassLogsTheFailure) {
  TFactory<TTestController> factory("TEmptyFactory");
  test::TLogCapture log;
  EXPECT_EQ(factory.CreateObject("Xyz"), nullptr);
  EXPECT_EQ(log.LinesContaining("Failed to create object: \"Xyz\" in TEmptyFactory").size(), 1u);
}

TEST_F(ComponentFrameworkTest, CreateObjectFromSubPathNeverTouchesTheCallersStore) {
  TTestFactories factories;
  TIniFileSettingsStore store;
  store.LoadFromString("[PriceDataSource]\nType=LocalVolts\nGetPriceDelay=7\nPartnerID=p1\n");
  const std::string before = store.StringData();
  auto source = factories.PriceSources.CreateObjectFromSubPath(store, "PriceDataSource");
  ASSERT_NE(dynamic_cast<TTestLocalVolts*>(source.get()), nullptr);
  EXPECT_EQ(source->GetPriceDelay, 7);
  EXPECT_EQ(static_cast<TTestLocalVolts&>(*source).PartnerID, "p1");
  EXPECT_EQ(store.Path(), "");
  EXPECT_EQ(store.StringData(), before);
}

TEST_F(ComponentFrameworkTest, DescriptionsInRegistrationOrderOrSortedIgnoringCase) {
  TFactory<TTestEstimator> factory("TTestEstimatorFactory");
  factory.RegisterClass(TSolcastTestEstimator::StaticClassType());
  factory.RegisterClass(TNullTestEstimator::StaticClassType());
  factory.RegisterClass(TManualTestEstimator::StaticClassType());
  auto texts = [](const std::vector<TClassDescriptionEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry.Text);
    return result;
  };
  EXPECT_EQ(texts(factory.GetDescriptions(false)),
            (std::vector<std::string>{"Solcast Test Estimator", "Not Configured",
                                      "Manual Test Estimator"}));
  EXPECT_EQ(texts(factory.GetDescriptions(true)),
            (std::vector<std::string>{"Manual Test Estimator", "Not Configured",
                                      "Solcast Test Estimator"}));
  EXPECT_EQ(factory.GetDescriptions(true)[1].Class, TNullTestEstimator::StaticClassType());
}

TEST_F(ComponentFrameworkTest, RegisteringAClassOfAnotherRoleIsRefused) {
  TFactory<TTestController> factory("TTestControllerFactory");
  EXPECT_THROW(factory.RegisterClass(TTestAmber::StaticClassType()), EAssertionFailed);
  EXPECT_TRUE(factory.KnownClasses().empty());
}

TEST_F(ComponentFrameworkTest, SectionsAreWrittenTypeFirstInOrderByteForByte) {
  TObjectUtils::RegisterClass(TNullTestEstimator::StaticClassType());
  auto kinds = NewKinds();
  // A float is written with the digits that read back as the same float.
  kinds->Ratio = 0.1f;
  TDerivedComponent derived;
  derived.ResetToDefaults();
  TNullTestEstimator noSettings;

  const std::string file = FFolder.File("Settings.ini");
  {
    TIniFileSettingsStore store(file);
    kinds->WriteSettingsToSubPath(store, "First");
    derived.WriteSettingsToSubPath(store, "Second");
    noSettings.WriteSettingsToSubPath(store, "Third");
  }
  const std::string kindsSettings =
      "Description=\nCount=20\nSmall=7\nMode=2\nWord=0\nCardinal=0\nBig=9000000000\nFlag=1\n";
  EXPECT_EQ(test::ReadWholeFile(file),
            "[First]\nType=KindsComponent\n" + kindsSettings +
                "Ratio=0.100000001490116\nPrecise=0.25\nName=unnamed\nAPIKey=\n\n"
                "[Second]\nType=DerivedComponent\n" +
                kindsSettings +
                "Ratio=5\nPrecise=0.25\nName=unnamed\nAPIKey=\nOwn=3\n\n"
                "[Third]\nType=Null\n\n");

  // Reading the file back gives the same classes and values.
  TFactory<TKindsComponent> factory("TKindsComponentFactory");
  factory.RegisterClass(TKindsComponent::StaticClassType());
  factory.RegisterClass(TDerivedComponent::StaticClassType());
  TIniFileSettingsStore reread(file);
  auto first = factory.CreateObjectFromSubPath(reread, "First");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ClassType(), TKindsComponent::StaticClassType());
  EXPECT_EQ(first->Ratio, 0.1f);
  auto second = factory.CreateObjectFromSubPath(reread, "Second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ClassType(), TDerivedComponent::StaticClassType());
  EXPECT_EQ(static_cast<TDerivedComponent&>(*second).Own, 3);
}

}  // namespace
}  // namespace corvanta
