/*
 * Checks how a TCorvantaConfig picks, loads, validates, writes and connects the components that
 * fill its five roles. Settings reach it either as INI text in a TIniFileSettingsStore passed to
 * LoadSettings, or from Settings.ini in a scratch program folder when LoadSettings gets no
 * argument. The component pointers must be filled by a load before a test dereferences them. Class
 * registration, format settings and the program folder are set outside any one config object, so
 * the fixture prepares them before each test body.
 */
#include "app/CorvantaConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "common/ProgramFolders.h"
#include "framework/IniSettingsStore.h"

namespace corvanta {
namespace {

class CorvantaConfigurationTest : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture's members before calling this, so FFolder already has a path
  // to hand over.
  void SetUp() override {
    RegisterComponentClasses();
    SetFormatSettings(TFormatSettings::Invariant());
    SetProgramFolder(FFolder.Path());
  }
  // Runs before the members are destroyed, so the program folder stops pointing at FFolder while
  // that object still exists.
  void TearDown() override { SetProgramFolder(""); }

  // Maps a section name to the component filling that role. Any name not matched falls through to
  // the battery manager, so a misspelt section in a test table would check the wrong component
  // instead of failing by itself.
  static const TFactoryObject& ComponentIn(const TCorvantaConfig& config,
                                           const std::string& section) {
    if (section == csPriceDataSource) return *config.GridPriceDataSource;
    if (section == csGenerationEstimator) return *config.GenerationEstimator;
    if (section == csUsageEstimator) return *config.UsageEstimator;
    if (section == csMainsBatteryController) return *config.MainsBatteryController;
    return *config.BatteryManager;
  }

  static std::vector<std::string> TypeStrs(const std::vector<TClassRef>& classes) {
    std::vector<std::string> names;
    for (TClassRef c : classes) names.push_back(c->TypeStr());
    return names;
  }

  test::TTempDirectory FFolder;
  // Must stay below FFolder: members are initialised in declaration order and this initialiser
  // calls FFolder.File.
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
};

TEST_F(CorvantaConfigurationTest, EachRoleListsItsClassesInTheProgramsOrder) {
  RegisterComponentClasses();  // a second call registers nothing again
  EXPECT_EQ(TypeStrs(BatteryManagerFactory().KnownClasses()),
            std::vector<std::string>{"StandardBatteryManager"});
  // The extra parentheses keep the comma inside the braces from splitting the macro argument; the
  // one-element list above needs none.
  EXPECT_EQ(TypeStrs(GridPriceDataSourceFactory().KnownClasses()),
            (std::vector<std::string>{"Amber", "LocalVolts"}));
  EXPECT_EQ(TypeStrs(GenerationEstimatorFactory().KnownClasses()),
            (std::vector<std::string>{"SolcastPowerEstimator", "Null"}));
  EXPECT_EQ(TypeStrs(UsageEstimatorFactory().KnownClasses()),
            (std::vector<std::string>{"ManualUsageEstimator", "Null"}));
  EXPECT_EQ(TypeStrs(MainsBatteryControllerFactory().KnownClasses()),
            (std::vector<std::string>{"Sigenergy", "Sungrow"}));
}

TEST_F(CorvantaConfigurationTest, FirstStartGivesTheDefaultClassesAndCreatesNoFile) {
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.BatteryManager->TypeStr(), "StandardBatteryManager");
  EXPECT_EQ(config.GridPriceDataSource->TypeStr(), "Amber");
  EXPECT_EQ(config.GenerationEstimator->TypeStr(), "SolcastPowerEstimator");
  EXPECT_EQ(config.UsageEstimator->TypeStr(), "ManualUsageEstimator");
  EXPECT_EQ(config.MainsBatteryController->TypeStr(), "Sigenergy");
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("Settings.ini")));

  // With nothing configured, the battery manager raises no failure and the price source's missing
  // key is the one reported.
  TValidationFailure failure;
  EXPECT_FALSE(config.Validate(&failure));
  EXPECT_EQ(failure.Section, "PriceDataSource");
  EXPECT_EQ(failure.FieldName, "APIKey");
  EXPECT_EQ(failure.Message, "Please enter API Key");
}

TEST_F(CorvantaConfigurationTest, TypeNamesMatchExactlyElseTheRoleDefaultIsUsed) {
  // The rows "localvolts" and "SUNGROW" prove exact matching, since ignoring case would give
  // LocalVolts and Sungrow instead of the defaults. The "amber" row gives Amber either way,
  // because that is also the default.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"PriceDataSource", "LocalVolts", "LocalVolts"},
      {"PriceDataSource", "localvolts", "Amber"},
      {"PriceDataSource", "amber", "Amber"},
      {"PriceDataSource", "Nonsense", "Amber"},
      {"GenerationEstimator", "Null", "Null"},
      {"UsageEstimator", "Null", "Null"},
      {"BatteryController", "Sungrow", "Sungrow"},
      {"BatteryController", "SUNGROW", "Sigenergy"},
  };
  for (const auto& [section, typeName, expected] : cases) {
    TIniFileSettingsStore store;
    store.LoadFromString(std::string("[") + section + "]\nType=" + typeName + "\n");
    TCorvantaConfig config;
    config.LoadSettings(store);
    EXPECT_EQ(ComponentIn(config, section).TypeStr(), expected) << section << " " << typeName;
  }
}

TEST_F(CorvantaConfigurationTest, WrittenSettingsLoadBackAndKeepOtherSections) {
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[Unrelated]\nKeep=me\n[PriceDataSource]\nType=LocalVolts\nPartnerID=p\n");
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.GridPriceDataSource->TypeStr(), "LocalVolts");
  // Switch to Amber: the LocalVolts keys must go.
  TIniFileSettingsStore amber;
  amber.LoadFromString("[PriceDataSource]\nType=Amber\nSiteID=site-1\nAPIKey=key-1\n");
  // Replaces the component in memory only; the file still says LocalVolts until WriteSettings
  // runs.
  config.GridPriceDataSource =
      GridPriceDataSourceFactory().CreateObjectFromSubPath(amber, "PriceDataSource");
  config.WriteSettings();

  const std::string text = test::ReadWholeFile(FFolder.File("Settings.ini"));
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with the unrelated section, still ahead of the others.
  EXPECT_EQ(text.rfind("[Unrelated]\nKeep=me\n\n", 0), 0u) << text;
  EXPECT_EQ(text.find("PartnerID"), std::string::npos);
  EXPECT_EQ(text.find("key-1"), std::string::npos) << "the API key is stored protected";
  const std::vector<std::string> order = {"[BatteryManager]", "[PriceDataSource]",
                                          "[GenerationEstimator]", "[UsageEstimator]",
                                          "[BatteryController]"};
  size_t previous = 0;
  for (const std::string& section : order) {
    const size_t at = text.find(section);
    // Has to stop the test here: npos is the largest size_t, so a missing section would otherwise
    // pass the greater-than check below.
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GT(at, previous) << section;
    previous = at;
  }

  // A fresh config can get its values only from the file, so reading back "key-1" shows that the
  // protected form is turned into the plain key on loading.
  TCorvantaConfig reloaded;
  reloaded.LoadSettings();
  EXPECT_EQ(reloaded.GridPriceDataSource->TypeStr(), "Amber");
  EXPECT_EQ(reloaded.GridPriceDataSource->FieldsList().FieldValue(*reloaded.GridPriceDataSource,
                                                                  "APIKey"),
            "key-1");
}

TEST_F(CorvantaConfigurationTest, ValidationFollowsTheComponentOrder) {
  TIniFileSettingsStore store;
  store.LoadFromString(
      "[PriceDataSource]\nAPIKey=k\nSiteID=s\n"
      "[GenerationEstimator]\nType=Null\n");
  TCorvantaConfig config;
  config.LoadSettings(store);
  TValidationFailure failure;
  EXPECT_FALSE(config.Validate(&failure));
  // Price source and generation estimator now pass, and the default usage estimator needs no
  // settings, so the battery controller is the first to fail.
  EXPECT_EQ(failure.Section, "BatteryController");
  EXPECT_EQ(failure.Message, "Please enter Address");

  store.LoadFromString(
      "[PriceDataSource]\nAPIKey=k\nSiteID=s\n[GenerationEstimator]\nType=Null\n"
      "[BatteryController]\nAddress=127.0.0.1\n");
  config.LoadSettings(store);
  EXPECT_TRUE(config.Validate(&failure));
}

TEST_F(CorvantaConfigurationTest, ConnectingHandsTheComponentsToTheManager) {
  TCorvantaConfig config;
  config.LoadSettings();
  config.ConnectComponents();
  // This reference is good only until DestroyComponents, after which config.BatteryManager is
  // null.
  TBatteryManager& manager = *config.BatteryManager;
  // Comparing addresses shows that the manager works on the very objects the config still holds,
  // not on copies.
  EXPECT_EQ(manager.GridPriceDataSource(), config.GridPriceDataSource.get());
  EXPECT_EQ(manager.GenerationEstimator(), config.GenerationEstimator.get());
  EXPECT_EQ(manager.UsageEstimator(), config.UsageEstimator.get());
  EXPECT_EQ(manager.MainsBatteryController(), config.MainsBatteryController.get());
  EXPECT_TRUE(static_cast<bool>(config.GridPriceDataSource->OnUpdate()));
  config.DestroyComponents();
  EXPECT_EQ(config.BatteryManager, nullptr);
  EXPECT_EQ(config.MainsBatteryController, nullptr);
}

}  // namespace
}  // namespace corvanta
