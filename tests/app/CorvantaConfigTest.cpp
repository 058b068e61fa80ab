/*
 * Checks TCorvantaConfig, which holds one component for each role, loads them from Settings.ini or
 * from a store in memory, validates them and writes them back. The later tests follow the life of
 * a running set: load, connect the components to the battery manager, enable, then stop and
 * destroy, or replace one along the way. The config owns the components while the manager only
 * points at them, so much of the checking compares the two views. The fixture keeps files in a
 * temporary directory and sends the web services and the inverter to a loopback port where nothing
 * listens.
 */
#include "app/CorvantaConfig.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CriticalErrorRecorder.h"
#include "LoopbackPorts.h"
#include "TestSupport.h"
#include "common/ProgramFolders.h"
#include "estimation/SolcastPowerEstimator.h"
#include "framework/IniFileSettingsStore.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/PollingGridPriceDataSource.h"
#include "publisher/MQTTPublisher.h"
#include "runtime/TimeSources.h"

namespace corvanta {
namespace {

class CorvantaConfigTest : public ::testing::Test {
 protected:
  // The classes are registered first because tests ask the factories directly, and a config needs
  // them to create its components. Format and program folder are held outside the fixture and so
  // are set anew for each test.
  void SetUp() override {
    RegisterComponentClasses();
    SetFormatSettings(TFormatSettings::Invariant());
    SetProgramFolder(FFolder.Path());
  }
  void TearDown() override { SetProgramFolder(""); }

  // Finds a component by its section name. A section not named here, the publisher's included,
  // falls through to the battery manager, so a new table row for another role needs a line here
  // first. The components must exist, since the pointers are dereferenced.
  static const TFactoryObject& ComponentIn(const TCorvantaConfig& config,
                                           const std::string& section) {
    if (section == csPriceDataSource) return *config.GridPriceDataSource();
    if (section == csGenerationEstimator) return *config.GenerationEstimator();
    if (section == csUsageEstimator) return *config.UsageEstimator();
    if (section == csMainsBatteryController) return *config.MainsBatteryController();
    return *config.BatteryManager();
  }

  // Keeps the order of the factory's list, which is part of what the tests compare.
  static std::vector<std::string> TypeStrs(const std::vector<TClassRef>& classes) {
    std::vector<std::string> names;
    for (TClassRef c : classes) names.push_back(c->TypeStr());
    return names;
  }

  // Complete settings whose services and inverter are loopback ports where
  // nothing listens, so enabling them runs every thread without reaching
  // anything.
  void LoadRunnableSettings(TCorvantaConfig& config) {
    // No types are given, so the default classes are loaded: Amber, Solcast and Sigenergy. Tests
    // that cast the components to their classes depend on this.
    TIniFileSettingsStore store;
    store.LoadFromString(
        "[PriceDataSource]\nAPIKey=k\nSiteID=s\n"
        "[GenerationEstimator]\nAPIKey=k\nResourceID1=r\nArrayName1=roof\n"
        "[BatteryController]\nAddress=127.0.0.1:" +
        std::to_string(FUnusedPort) + "\n");
    config.LoadSettings(store);
    // A fatal assertion returns only from this helper, which is why it must be void. The calling
    // test is marked as failed but carries on.
    ASSERT_FALSE(config.ValidationFailure());
  }

  test::TTempDirectory FFolder;
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
  // The members from here down build on one another, port to host to environment variables, and
  // are initialized in the order they stand, so they must not be rearranged.
  const int FUnusedPort = test::UnusedLoopbackPort();
  const std::string FUnusedHost = "https://127.0.0.1:" + std::to_string(FUnusedPort);
  // Each service reads its base address from a variable of its own. All three lead to the unused
  // port, so a polling thread fails on the local machine instead of calling the real service.
  test::TScopedEnvironmentVariable FAmberHost{"CORVANTA_AMBER_URL", FUnusedHost};
  test::TScopedEnvironmentVariable FLocalVoltsHost{"CORVANTA_LOCALVOLTS_URL", FUnusedHost};
  test::TScopedEnvironmentVariable FSolcastHost{"CORVANTA_SOLCAST_URL", FUnusedHost};
};

TEST_F(CorvantaConfigTest, EachRoleListsItsClassesInTheProgramsOrder) {
  RegisterComponentClasses();  // a second call registers nothing again
  EXPECT_EQ(TypeStrs(BatteryManagerFactory().KnownClasses()),
            std::vector<std::string>{"StandardBatteryManager"});
  // The extra parentheses keep the commas inside the braces from being taken for separators of
  // macro arguments. The first name in each list is also the class a role gets by default, so a
  // changed order would change more than a display.
  EXPECT_EQ(TypeStrs(GridPriceDataSourceFactory().KnownClasses()),
            (std::vector<std::string>{"Amber", "LocalVolts"}));
  EXPECT_EQ(TypeStrs(GenerationEstimatorFactory().KnownClasses()),
            (std::vector<std::string>{"SolcastPowerEstimator", "Null"}));
  EXPECT_EQ(TypeStrs(UsageEstimatorFactory().KnownClasses()),
            (std::vector<std::string>{"ManualUsageEstimator", "Null"}));
  EXPECT_EQ(TypeStrs(MainsBatteryControllerFactory().KnownClasses()),
            (std::vector<std::string>{"Sigenergy", "Sungrow"}));
  EXPECT_EQ(TypeStrs(PublisherFactory().KnownClasses()),
            (std::vector<std::string>{"Null", "MQTT"}));
  EXPECT_EQ(PublisherFactory().DefaultClassType()->TypeDescription(), "Not Configured");
}

TEST_F(CorvantaConfigTest, FirstStartGivesTheDefaultClassesAndCreatesNoFile) {
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.BatteryManager()->TypeStr(), "StandardBatteryManager");
  EXPECT_EQ(config.GridPriceDataSource()->TypeStr(), "Amber");
  EXPECT_EQ(config.GenerationEstimator()->TypeStr(), "SolcastPowerEstimator");
  EXPECT_EQ(config.UsageEstimator()->TypeStr(), "ManualUsageEstimator");
  EXPECT_EQ(config.MainsBatteryController()->TypeStr(), "Sigenergy");
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("Settings.ini")));

  // ValidationFailure returns just the first problem found, while ValidationFailures collects them
  // all. The battery manager's defaults are valid, so the first gap is the price source's API key.
  const std::optional<TValidationFailure> failure = config.ValidationFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Section, "PriceDataSource");
  EXPECT_EQ(failure->Problem.FieldName, "APIKey");
  EXPECT_EQ(failure->Problem.Message, "Please enter API Key");
}

// Settings.ini with every setting at its default.
std::string DefaultSettingsFile() {
  // The 0.1 of CurtailMaxExportPower is held as a float, whose nearest value reads
  // 0.100000001490116 at 15 significant digits. There is no [Publisher] section, because a
  // publisher left at its default is not written. Each section ends with a blank line, the last
  // one too.
  return "[BatteryManager]\n"
         "Type=StandardBatteryManager\n"
         "CurtailMaxExportPower=0.100000001490116\n"
         "NormalReserve=20\n"
         "NormalMinSellPrice=10\n"
         "NormalExportRate=5\n"
         "HighPriceReserve=5\n"
         "HighPriceMinSellPrice=100\n"
         "HighPriceExportRate=5\n"
         "MinSOCTargetLevel=100\n"
         "\n"
         "[PriceDataSource]\n"
         "Type=Amber\n"
         "GetPriceDelay=20\n"
         "APIKey=\n"
         "SiteID=\n"
         "\n"
         "[GenerationEstimator]\n"
         "Type=SolcastPowerEstimator\n"
         "APIKey=\n"
         "ResourceID1=\n"
         "ArrayName1=\n"
         "ResourceID2=\n"
         "ArrayName2=\n"
         "Percentile=50\n"
         "\n"
         "[UsageEstimator]\n"
         "Type=ManualUsageEstimator\n"
         "Data=0,1000\n"
         "\n"
         "[BatteryController]\n"
         "Type=Sigenergy\n"
         "MaxExportPower=5\n"
         "Address=\n"
         "SlaveAddress=1\n"
         "\n";
}

// The settings file of a first start, written by the program's own classes,
// so that a changed default shows here.
TEST_F(CorvantaConfigTest, TheDefaultSettingsFileByteForByte) {
  TCorvantaConfig config;
  config.LoadSettings();
  config.WriteSettings();
  const std::string expected = DefaultSettingsFile();
  EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")), expected);

  // Read back and written again, the file is the same.
  TCorvantaConfig reread;
  // The long decimal text reads back as the same float, so a second round of load and write does
  // not shift the value.
  reread.LoadSettings();
  reread.WriteSettings();
  EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")), expected);
}

// The desktop program runs under the user's locale, which Qt hands to the C
// library: the defaults are still what they are, and the file they are
// written to is the same '.'-text that every program reads.
TEST_F(CorvantaConfigTest, ADecimalCommaLocaleWritesTheSameFile) {
  // Stays in force until the end of the test, so the defaults, the write and the second load below
  // all happen under the decimal comma.
  const test::TScopedLocale german("de_DE.UTF-8");
  if (!german.Installed()) {
    GTEST_SKIP() << test::MissingLocaleReason("de_DE.UTF-8");
  }
  TCorvantaConfig config;
  config.LoadSettings();
  const TFactoryObject& manager = *config.BatteryManager();
  // The comparison is exact on purpose. The C library's number parsing would stop at the point
  // under this locale and make 0 of a default written as 0.1.
  EXPECT_EQ(manager.FieldsList().Field("CurtailMaxExportPower")->AsFloat(manager), 0.1f);
  EXPECT_EQ(manager.FieldsList().Field("NormalReserve")->AsFloat(manager), 20);
  config.WriteSettings();
  EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")), DefaultSettingsFile());

  TCorvantaConfig reread;
  reread.LoadSettings();
  EXPECT_EQ(reread.BatteryManager()
                ->FieldsList()
                .Field("CurtailMaxExportPower")
                ->AsFloat(*reread.BatteryManager()),
            0.1f);
}

// A settings file from before the publisher: it loads with the null
// publisher and is written back byte for byte, with no section added.
TEST_F(CorvantaConfigTest, AFileWithoutThePublisherSectionIsWrittenBackUnchanged) {
  std::string file = DefaultSettingsFile();
  // The searched text is 26 characters long, 17 for the first line with its newline and 9 for the
  // second. Length and text must be changed together, or the replacement would cut into the next
  // line.
  file.replace(file.find("MaxExportPower=5\nAddress=\n"), 26,
               "MaxExportPower=5\nAddress=10.0.0.8:1502\n");
  test::WriteWholeFile(FFolder.File("Settings.ini"), file);
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.Publisher()->TypeStr(), "Null");
  EXPECT_TRUE(config.LoadWarnings().empty());
  // With the null publisher this call must leave the file alone; otherwise an installation without
  // a hub would gain a section it did not ask for.
  config.KeepNewInstallationID();
  config.WriteSettings();
  EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")), file);
}

// The installation id names the home to its hub for good: made once, kept
// in the file, and kept when the publisher's class changes.
TEST_F(CorvantaConfigTest, TheInstallationIDIsMadeOnceAndKept) {
  // The file names MQTT but holds no installation id, so loading has to make one. The unrelated
  // section shows whether the rest of the file is left as it was.
  const std::string before = "[Unrelated]\nKeep=me\n\n[Publisher]\nType=MQTT\nAddress=hub.lan\n\n";
  test::WriteWholeFile(FFolder.File("Settings.ini"), before);
  // Declared outside the block so that the id outlives the first config and can be compared with
  // what a second one loads.
  std::string id;
  {
    TCorvantaConfig config;
    config.LoadSettings();
    id = config.Publisher()->InstallationID();
    EXPECT_EQ(InstallationIDProblem(id), "");
    ASSERT_EQ(id.size(), 8u);
    EXPECT_TRUE(config.Publisher()->InstallationIDIsNew());
    EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")), before)
        << "loading writes nothing";
    // Adds only the id's line at the end of the publisher's section. Comparing the whole file
    // shows that no defaults of other settings and no other sections are written along with it.
    config.KeepNewInstallationID();
    EXPECT_EQ(test::ReadWholeFile(FFolder.File("Settings.ini")),
              "[Unrelated]\nKeep=me\n\n[Publisher]\nType=MQTT\nAddress=hub.lan\nInstallationID=" +
                  id + "\n\n");
  }
  // A second config stands for the next start of the program: it must find the stored id and not
  // make another.
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.Publisher()->InstallationID(), id);
  EXPECT_FALSE(config.Publisher()->InstallationIDIsNew());
  // No TopicPrefix is set, so the prefix is derived from the id. A different id would therefore
  // move the topics.
  EXPECT_EQ(dynamic_cast<TMQTTPublisher&>(*config.Publisher()).EffectiveTopicPrefix(),
            "corvanta/" + id);
  // The null publisher's section is written this time because it now carries an id worth keeping,
  // which lets the change back to MQTT below find the same one.
  ASSERT_TRUE(config.ReplaceComponent(csPublisher, "Null"));
  config.WriteSettings();
  EXPECT_NE(test::ReadWholeFile(FFolder.File("Settings.ini"))
                .find("[Publisher]\nType=Null\nInstallationID=" + id + "\n"),
            std::string::npos);
  ASSERT_TRUE(config.ReplaceComponent(csPublisher, "MQTT"));
  EXPECT_EQ(config.Publisher()->InstallationID(), id);
}

// What config validate and the start check of the MQTT settings.
TEST_F(CorvantaConfigTest, ThePublishersSettingsAreChecked) {
  // The file holds no more than the opening line of a certificate, so the settings check does not
  // look for a complete one.
  const std::string readable = FFolder.File("ca.pem");
  test::WriteWholeFile(readable, "-----BEGIN CERTIFICATE-----\n");
  // An empty Field means that the publisher's settings must pass. The TLS rows show that a CA file
  // is required once TLS is on, and that it has to exist.
  const struct {
    std::string Settings;
    std::string Field;
  } cases[] = {
      {"Address=hub.lan:1883", ""},
      {"Address=[::1]:8883\nTLS=TRUE\nCAFile=" + readable, ""},
      {"", "Address"},
      {"Address=hub.lan:99999", "Address"},
      {"Address=hub.lan\nTLS=TRUE", "CAFile"},
      {"Address=hub.lan\nTLS=TRUE\nCAFile=" + FFolder.File("missing.pem"), "CAFile"},
      {"Address=hub.lan\nTopicPrefix=home/+/battery", "TopicPrefix"},
      {"Address=hub.lan\nDiscoveryPrefix=", "DiscoveryPrefix"},
      {"Address=hub.lan\nDiscoveryPrefix=ha/#", "DiscoveryPrefix"},
      {"Address=hub.lan\nInstallationID=xyz", "InstallationID"},
      {"Address=hub.lan\nOverrideMinutes=0", "OverrideMinutes"},
  };
  for (const auto& c : cases) {
    TIniFileSettingsStore store;
    store.LoadFromString("[Publisher]\nType=MQTT\n" + c.Settings + "\n");
    TCorvantaConfig config;
    config.LoadSettings(store);
    // The names of all failing fields are joined, so a second, unexpected failure shows up as
    // well: Address and CAFile together would read AddressCAFile.
    std::string found;
    // The other sections are absent from the store and report their own missing settings, which do
    // not matter here.
    for (const TValidationFailure& failure : config.ValidationFailures()) {
      if (failure.Section == csPublisher) found += failure.Problem.FieldName;
    }
    EXPECT_EQ(found, c.Field) << c.Settings;
  }
}

TEST_F(CorvantaConfigTest, TypeNamesMatchExactlyElseTheRoleDefaultIsUsed) {
  // Each row gives the section, the type as written and the class expected. A difference in case
  // alone is enough to fall back to the default: SUNGROW loads Sigenergy.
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

TEST_F(CorvantaConfigTest, WrittenSettingsLoadBackAndKeepOtherSections) {
  // PartnerID is a setting of LocalVolts and not of Amber, so it serves to show whether old keys
  // linger after the change of class.
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[Unrelated]\nKeep=me\n[PriceDataSource]\nType=LocalVolts\nPartnerID=p\n");
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.GridPriceDataSource()->TypeStr(), "LocalVolts");
  // Switch to Amber: the LocalVolts keys must go.
  ASSERT_TRUE(config.ReplaceComponent(csPriceDataSource, "Amber"));
  // Taken only after the replacement, as the price source before it was a different object. The
  // cast to a reference throws if the new one is not Amber.
  auto& amber = dynamic_cast<TAmberPriceDataSource&>(*config.GridPriceDataSource());
  amber.SetSiteID("site-1");
  amber.SetAPIKey("key-1");
  config.WriteSettings();

  const std::string text = test::ReadWholeFile(FFolder.File("Settings.ini"));
  // The section the program does not know keeps its place at the top, and a blank line is added
  // after it.
  EXPECT_EQ(text.rfind("[Unrelated]\nKeep=me\n\n", 0), 0u) << text;
  EXPECT_EQ(text.find("PartnerID"), std::string::npos);
  EXPECT_EQ(text.find("key-1"), std::string::npos) << "the API key is stored protected";
  const std::vector<std::string> order = {"[BatteryManager]", "[PriceDataSource]",
                                          "[GenerationEstimator]", "[UsageEstimator]",
                                          "[BatteryController]"};
  // Starting from 0 works because [Unrelated] comes first, so even the first section is found at a
  // position above 0.
  size_t previous = 0;
  for (const std::string& section : order) {
    const size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GT(at, previous) << section;
    previous = at;
  }

  TCorvantaConfig reloaded;
  reloaded.LoadSettings();
  EXPECT_EQ(reloaded.GridPriceDataSource()->TypeStr(), "Amber");
  EXPECT_EQ(reloaded.GridPriceDataSource()->FieldsList().FieldValue(*reloaded.GridPriceDataSource(),
                                                                    "APIKey"),
            "key-1");
}

TEST_F(CorvantaConfigTest, ValidationFollowsTheComponentOrder) {
  // The price source is complete and the Null estimator needs nothing, so the controller's missing
  // address is the first problem met.
  TIniFileSettingsStore store;
  store.LoadFromString(
      "[PriceDataSource]\nAPIKey=k\nSiteID=s\n"
      "[GenerationEstimator]\nType=Null\n");
  TCorvantaConfig config;
  config.LoadSettings(store);
  const std::optional<TValidationFailure> failure = config.ValidationFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Section, "BatteryController");
  EXPECT_EQ(failure->Problem.Message, "Please enter Address");

  store.LoadFromString(
      "[PriceDataSource]\nAPIKey=k\nSiteID=s\n[GenerationEstimator]\nType=Null\n"
      "[BatteryController]\nAddress=127.0.0.1\n");
  // The same config is loaded a second time. The earlier failure must not linger once the address
  // is there.
  config.LoadSettings(store);
  EXPECT_FALSE(config.ValidationFailure());
}

TEST_F(CorvantaConfigTest, ConnectingHandsTheComponentsToTheManager) {
  TCorvantaConfig config;
  config.LoadSettings();
  config.ConnectComponents();
  TBatteryManager& manager = *config.BatteryManager();
  // The pointers must be identical: the manager works on the config's own components, not on
  // copies.
  EXPECT_EQ(manager.GridPriceDataSource(), config.GridPriceDataSource());
  EXPECT_EQ(manager.GenerationEstimator(), config.GenerationEstimator());
  EXPECT_EQ(manager.UsageEstimator(), config.UsageEstimator());
  EXPECT_EQ(manager.MainsBatteryController(), config.MainsBatteryController());
  // The manager listens for new prices through this handler, so connecting has to set it as well
  // as the pointers.
  EXPECT_TRUE(static_cast<bool>(config.GridPriceDataSource()->OnUpdate()));
  config.DestroyComponents();
  // From here on the reference called manager points to a destroyed object and must not be used.
  EXPECT_EQ(config.BatteryManager(), nullptr);
  EXPECT_EQ(config.MainsBatteryController(), nullptr);
}

TEST_F(CorvantaConfigTest, StoppingTheComponentsEndsEveryThreadWhileAllStillExist) {
  TCorvantaConfig config;
  LoadRunnableSettings(config);
  config.ConnectComponents();
  // Enabling the manager is enough to enable the controller and to start the polling of prices.
  // The forecast waits until an estimate is asked for.
  config.BatteryManager()->SetEnabled(true);
  auto& solcast = dynamic_cast<TSolcastPowerEstimator&>(*config.GenerationEstimator());
  // The first estimate starts the forecast's polling.
  solcast.GetEstimatedEnergy(LocalNow(), 30);
  auto& prices = dynamic_cast<TPollingGridPriceDataSource&>(*config.GridPriceDataSource());
  // Fatal checks, because stopping would prove nothing if the threads had not been running.
  ASSERT_TRUE(config.MainsBatteryController()->Enabled());
  ASSERT_TRUE(prices.Polling());
  ASSERT_TRUE(solcast.SolcastBasePowerEstimator1().Polling());

  // Created after everything has started, to record the critical errors sent while the components
  // are stopped and destroyed.
  test::TCriticalErrorRecorder errors;
  config.StopComponents();
  EXPECT_FALSE(config.BatteryManager()->Enabled());
  EXPECT_FALSE(config.MainsBatteryController()->Enabled());
  EXPECT_FALSE(prices.Polling());
  EXPECT_FALSE(solcast.SolcastBasePowerEstimator1().Polling());
  // Stopping must leave each component in place, so that a thread still finishing its work does
  // not reach for an object that is gone. Destruction is a separate, later step.
  for (const std::string& section : TCorvantaConfig::Sections()) {
    EXPECT_NE(config.ComponentOf(section), nullptr) << section;
  }
  config.DestroyComponents();
  EXPECT_TRUE(errors.Sent().empty());
}

// The manager's view of each role, to see what it points at.
TFactoryObject* ManagersComponent(const TBatteryManager& manager, const std::string& section) {
  // Any section not named here, the manager's own included, yields the battery controller, so only
  // the four roles below the manager may be asked for.
  if (section == csPriceDataSource) return manager.GridPriceDataSource();
  if (section == csGenerationEstimator) return manager.GenerationEstimator();
  if (section == csUsageEstimator) return manager.UsageEstimator();
  return manager.MainsBatteryController();
}

TEST_F(CorvantaConfigTest, AReplacementOnAConnectedRootIsHandedToTheManagerInstead) {
  const std::pair<const char*, const char*> cases[] = {
      {csPriceDataSource, "LocalVolts"},
      {csGenerationEstimator, "Null"},
      {csUsageEstimator, "Null"},
      {csMainsBatteryController, "Sungrow"},
  };
  for (const auto& [section, typeStr] : cases) {
    // Each case needs a config of its own, since a replacement leaves the manager disabled and one
    // component without its settings.
    TCorvantaConfig config;
    LoadRunnableSettings(config);
    config.ConnectComponents();
    // This reference stays valid through the replacement, because none of the cases replaces the
    // manager itself.
    TBatteryManager& manager = *config.BatteryManager();
    manager.SetEnabled(true);
    ASSERT_TRUE(config.ReplaceComponent(section, typeStr)) << section;
    EXPECT_EQ(config.ComponentOf(section)->TypeStr(), typeStr);
    // If the new component were not handed over, the manager would go on pointing at the one that
    // was replaced.
    EXPECT_EQ(ManagersComponent(manager, section), config.ComponentOf(section)) << section;
    // The new component has only its defaults: nothing runs until enabled again.
    EXPECT_FALSE(manager.Enabled()) << section;
    EXPECT_FALSE(config.MainsBatteryController()->Enabled()) << section;
  }
}

TEST_F(CorvantaConfigTest, ANewManagerOnAConnectedRootGetsTheOtherFour) {
  TCorvantaConfig config;
  LoadRunnableSettings(config);
  config.ConnectComponents();
  config.BatteryManager()->SetEnabled(true);
  // The class stays the same but the object is a new one. The manager is therefore fetched again
  // on the next line; a reference taken earlier would no longer be valid.
  ASSERT_TRUE(config.ReplaceComponent(csBatteryManager, "StandardBatteryManager"));
  const TBatteryManager& manager = *config.BatteryManager();
  EXPECT_EQ(manager.GridPriceDataSource(), config.GridPriceDataSource());
  EXPECT_EQ(manager.GenerationEstimator(), config.GenerationEstimator());
  EXPECT_EQ(manager.UsageEstimator(), config.UsageEstimator());
  EXPECT_EQ(manager.MainsBatteryController(), config.MainsBatteryController());
  // The old manager let go of the price source before the new one took it.
  EXPECT_TRUE(static_cast<bool>(config.GridPriceDataSource()->OnUpdate()));
  EXPECT_FALSE(manager.Enabled());
  EXPECT_FALSE(config.MainsBatteryController()->Enabled());
}

TEST_F(CorvantaConfigTest, AnUnknownTypeReplacesNothing) {
  TCorvantaConfig config;
  LoadRunnableSettings(config);
  config.ConnectComponents();
  TBatteryManager& manager = *config.BatteryManager();
  manager.SetEnabled(true);
  TFactoryObject* const before = config.GridPriceDataSource();
  // Type names must match exactly here too. An unknown section is answered with false in the same
  // way as an unknown type.
  EXPECT_FALSE(config.ReplaceComponent(csPriceDataSource, "amber"));
  EXPECT_FALSE(config.ReplaceComponent("NoSuchSection", "Amber"));
  EXPECT_EQ(config.GridPriceDataSource(), before);
  EXPECT_EQ(manager.GridPriceDataSource(), before);
  // A refused replacement must not stop a running system: the manager and the controller are still
  // enabled, and the price source is the same object as before.
  EXPECT_TRUE(manager.Enabled());
  EXPECT_TRUE(config.MainsBatteryController()->Enabled());
}

TEST_F(CorvantaConfigTest, AReplacementOnARootNeverConnectedStaysUnconnected) {
  TCorvantaConfig config;
  config.LoadSettings();
  ASSERT_TRUE(config.ReplaceComponent(csMainsBatteryController, "Sungrow"));
  // Without ConnectComponents the manager has no controller, and a replacement must not connect
  // one by itself; connecting remains a step of its own.
  EXPECT_EQ(config.BatteryManager()->MainsBatteryController(), nullptr);
  EXPECT_EQ(config.MainsBatteryController()->TypeStr(), "Sungrow");
}

}  // namespace
}  // namespace corvanta
