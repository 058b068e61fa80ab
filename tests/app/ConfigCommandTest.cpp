/*
 * Runs the config command (show, set and validate) through RunConfigCommand and checks its exit
 * code, its output and error text and the Settings.ini it leaves. The fixture puts the program
 * folder and the credential key's folder below one temporary directory, so each test starts with
 * neither settings nor key. Within a test that directory lasts from run to run: a set is followed
 * by show, validate or a fresh TCorvantaConfig that reads what was stored, so the order of the
 * runs matters. Exit code 0 means done and 2 means refused, and a refusal is mostly paired with a
 * check that the file is still absent or unchanged.
 */
#include "app/ConfigCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "app/ServiceCommandLine.h"
#include "common/ProgramFolders.h"
#include "framework/CredentialProtection.h"

namespace corvanta {
namespace {

class ConfigCommandTest : public ::testing::Test {
 protected:
  // The format settings and the program folder are held outside the fixture, so both must be set
  // before the first Run. Expected texts such as 0.10 and 5.00 need the decimal point of the
  // invariant format.
  void SetUp() override {
    SetFormatSettings(TFormatSettings::Invariant());
    SetProgramFolder(FFolder.Path());
  }
  // TearDown runs before the fixture's members are destroyed, so the program folder stops naming
  // the temporary directory while that still exists.
  void TearDown() override { SetProgramFolder(""); }

  // Runs one command and returns its exit code. The arguments start at the subcommand, without the
  // word config, and input takes the place of standard input. Both streams are emptied first, so
  // FOut and FErr hold only the latest run; a test that needs earlier output must copy it before
  // calling again.
  int Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    FOut.str("");
    FErr.str("");
    std::istringstream in(input);
    // The usage text comes from the service's real command line table, and Command("config") is
    // dereferenced, so the table must keep an entry of that name.
    return RunConfigCommand({arguments, in, FOut, FErr,
                             ServiceCommandLine().Usage(*ServiceCommandLine().Command("config"))});
  }
  // The tests call this only after a file has been written; where the file should not exist they
  // ask the file system instead.
  std::string SettingsFile() const { return test::ReadWholeFile(FFolder.File("Settings.ini")); }

  // Must stay above FConfigHome, whose initializer calls FFolder.File: members are initialized in
  // the order they are declared.
  test::TTempDirectory FFolder;
  // The per-user credential key is looked for at corvanta/credential.key below this directory,
  // which keeps the key of whoever runs the tests out of play. A test can act as another user by
  // pointing the variable elsewhere for a while.
  test::TScopedEnvironmentVariable FConfigHome{"XDG_CONFIG_HOME", FFolder.File("config")};
  std::ostringstream FOut;
  std::ostringstream FErr;
};

TEST_F(ConfigCommandTest, ShowListsEverySettingInFileOrder) {
  ASSERT_EQ(Run({"show"}), 0);
  const std::string shown = FOut.str();
  // rfind with position 0 can match only at the very start, so this is a "starts with" check. The
  // values appear as show formats them: the limit that reads 0.10 here is stored in the file with
  // many more digits.
  EXPECT_EQ(shown.rfind("BatteryManager.Type=StandardBatteryManager\n"
                        "BatteryManager.CurtailMaxExportPower=0.10\n"
                        "BatteryManager.NormalReserve=20.0\n",
                        0),
            0u)
      << shown;
  // Each string spans several lines and must be found as one unbroken run, which checks the order
  // of settings within a section. The order of these sections among themselves is not checked
  // here.
  for (const char* line :
       {"PriceDataSource.Type=Amber\nPriceDataSource.GetPriceDelay=20\nPriceDataSource.APIKey=\n",
        "UsageEstimator.Type=ManualUsageEstimator\n",
        "BatteryController.Type=Sigenergy\nBatteryController.MaxExportPower=5.00\n"
        "BatteryController.Address=\nBatteryController.SlaveAddress=1\n"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("Settings.ini"))) << "show never writes";
}

TEST_F(ConfigCommandTest, ApiKeysAreMaskedAndNeverStoredInClear) {
  ASSERT_EQ(Run({"set", "PriceDataSource.APIKey=psk_secret_123", "PriceDataSource.SiteID=S1"}), 0)
      << FErr.str();
  EXPECT_EQ(FOut.str(),
            "Settings written.\n"
            "A running service takes the change on reload: systemctl reload corvantad (or send "
            "it SIGHUP).\n");
  EXPECT_EQ(SettingsFile().find("psk_secret_123"), std::string::npos);
  ASSERT_EQ(Run({"show"}), 0);
  // The key has 14 characters and the mask eight, and the newline in the searched text shows that
  // nothing follows the mask. The listing therefore does not give away the key's length.
  EXPECT_NE(FOut.str().find("PriceDataSource.APIKey=********\n"), std::string::npos);
  EXPECT_EQ(FOut.str().find("psk_secret_123"), std::string::npos);

  // "-" reads the key from standard input instead of the command line.
  ASSERT_EQ(Run({"set", "PriceDataSource.APIKey=-"}, "psk_from_stdin\n"), 0);
  // A fresh config reads the file back and decrypts it with the key in the same config home. The
  // value comes back without the newline that ended the input, so set strips the line end before
  // storing.
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.GridPriceDataSource()->FieldsList().FieldValue(*config.GridPriceDataSource(),
                                                                  "APIKey"),
            "psk_from_stdin");
}

// The broker's password is kept as the API keys are: "-" reads it from
// standard input, the file holds it encrypted and show masks it.
TEST_F(ConfigCommandTest, TheBrokerPasswordIsReadFromStandardInputAndStoredProtected) {
  // The publisher's default class is Null, so the command names MQTT together with the settings
  // meant for it. Only the password goes through standard input; the other values are taken from
  // the arguments.
  ASSERT_EQ(Run({"set", "Publisher.Type=MQTT", "Publisher.Address=hub.lan",
                 "Publisher.Username=corvanta", "Publisher.Password=-"},
                "mqtt-pass-4711\n"),
            0)
      << FErr.str();
  EXPECT_EQ(SettingsFile().find("mqtt-pass-4711"), std::string::npos) << SettingsFile();
  // The check above would also pass if the password had been dropped. This one requires a
  // protected value to stand under the Password key.
  EXPECT_NE(SettingsFile().find("Password=protected:v1:"), std::string::npos) << SettingsFile();
  ASSERT_EQ(Run({"show"}), 0);
  EXPECT_NE(FOut.str().find("Publisher.Password=********\n"), std::string::npos) << FOut.str();
  EXPECT_EQ(FOut.str().find("mqtt-pass-4711"), std::string::npos);
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.Publisher()->FieldsList().FieldValue(*config.Publisher(), "Password"),
            "mqtt-pass-4711");
  // InstallationIDProblem returns an empty text for a well-formed id. The command line gave no id,
  // so set made one and stored it, which is why a later load does not report it as new.
  EXPECT_EQ(InstallationIDProblem(config.Publisher()->InstallationID()), "");
  EXPECT_FALSE(config.Publisher()->InstallationIDIsNew()) << "written by set";
}

// Every setting of every class goes in through set and comes back out.
TEST_F(ConfigCommandTest, SetThenShowRoundTripsEverySettingOfEveryClass) {
  // The factories are asked for their classes before any command has run or any config exists, so
  // the test registers the classes itself.
  RegisterComponentClasses();
  struct TRole {
    const char* Section;
    std::vector<TClassRef> Classes;
  };
  // The publisher has no row here, so its classes are not part of this round trip.
  const TRole roles[] = {
      {csBatteryManager, BatteryManagerFactory().KnownClasses()},
      {csPriceDataSource, GridPriceDataSourceFactory().KnownClasses()},
      {csGenerationEstimator, GenerationEstimatorFactory().KnownClasses()},
      {csUsageEstimator, UsageEstimatorFactory().KnownClasses()},
      {csMainsBatteryController, MainsBatteryControllerFactory().KnownClasses()},
  };
  int classesChecked = 0;
  for (const TRole& role : roles) {
    for (TClassRef classType : role.Classes) {
      ++classesChecked;
      // A distinct valid value for each setting, and its expected text form.
      auto scratch = classType->Create();
      // The type is given along with the values because Settings.ini carries over from one pass to
      // the next. Without it the values would go to whichever class the previous pass left in the
      // file.
      std::vector<std::string> assignments{std::string(role.Section) +
                                           ".Type=" + classType->TypeStr()};
      // Holds a text for each field of the class, ignored ones included, so the loops below can
      // look up any field by name.
      std::map<std::string, std::string> expected;
      int n = 0;
      // n also counts ignored settings, so it is the field's position in the list and differs for
      // each field, which makes a value stored under the wrong name show up.
      for (const auto& field : classType->FieldsList()) {
        ++n;
        // A setting the class ignores cannot be set; it shows what the class holds.
        if (classType->IgnoredSettingReason(field->FieldName())) {
          expected[field->FieldName()] = field->AsString(*scratch);
          continue;
        }
        std::string value;
        // A float gets n plus a half, such as 1.5 or 2.5, which binary floating point holds
        // exactly. An ordinal gets its minimum plus n, or just n where it has no minimum: for
        // Percentile, which starts at 10, that is 10 + n.
        if (field->GetIsFloat()) {
          value = std::to_string(n) + ".5";
        } else if (field->GetIsOrdinal()) {
          // Within the setting's bounds.
          value = std::to_string(static_cast<int>(field->Minimum().value_or(0)) + n);
        } else if (field->FieldName() == "Data") {
          // Data is checked as a list of start,watts entries with rising starts, so a plain word
          // would be refused. With n = 1 this gives 0,100|3600,200.
          value = "0," + std::to_string(n * 100) + "|3600," + std::to_string(n * 200);
        } else {
          // Also serves for an address, because a text such as value-2 passes as a host name.
          value = "value-" + std::to_string(n);
        }
        assignments.push_back(std::string(role.Section) + "." + field->FieldName() + "=" + value);
        // The same text goes through a scratch object of the class, so the expectation is in the
        // form the class itself prints. A setting printed with two decimals turns 1.5 into 1.50.
        field->SetFromString(*scratch, value);
        expected[field->FieldName()] = field->AsString(*scratch);
      }
      assignments.insert(assignments.begin(), "set");
      ASSERT_EQ(Run(assignments), 0) << classType->ClassName() << ": " << FErr.str();

      TCorvantaConfig config;
      config.LoadSettings();
      // The reference points at an object that config holds, so it must not be used after config
      // goes out of scope or loads again.
      const TFactoryObject& loaded = *config.ComponentOf(role.Section);
      EXPECT_EQ(loaded.ClassType(), classType);
      // Ignored settings are compared too: they were not on the command line and must still load
      // as the value the class holds by itself.
      for (const auto& [name, text] : expected) {
        EXPECT_EQ(loaded.FieldsList().FieldValue(loaded, name), text)
            << classType->ClassName() << "." << name;
      }
      ASSERT_EQ(Run({"show"}), 0);
      for (const auto& field : classType->FieldsList()) {
        // The credentials given above hold a value, so the mask is expected for them. An API key
        // that is not set is listed as empty, as the first test shows.
        const std::string shown =
            field->IsCredential() ? MaskedCredential : expected[field->FieldName()];
        EXPECT_NE(FOut.str().find(std::string(role.Section) + "." + field->FieldName() + "=" +
                                  shown + "\n"),
                  std::string::npos)
            << classType->ClassName() << "." << field->FieldName();
      }
    }
  }
  // The five roles have 1 + 2 + 2 + 2 + 2 classes. The count also catches a factory that returns
  // an empty list, which would let the loops pass without checking anything, and it has to be
  // raised when a class is added to one of these roles.
  EXPECT_EQ(classesChecked, 9) << "the Null estimator serves both estimator roles";
}

TEST_F(ConfigCommandTest, MistakesAreClearErrorsAndNothingIsWritten) {
  // The misspelled and lower-case names are deliberate. "5,5" is refused because the decimal
  // separator is a point. In the case with "Nope" the first assignment is valid, which shows that
  // one bad argument keeps the good ones from being written too.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"set", "Battery.Address=1.2.3.4"}, "Unknown section: Battery"},
      {{"set", "BatteryController.Adress=1.2.3.4"}, "Unknown setting: BatteryController.Adress"},
      {{"set", "BatteryController.SlaveAddress=one"},
       "Invalid value for BatteryController.SlaveAddress"},
      {{"set", "BatteryController.MaxExportPower=5,5"},
       "Invalid value for BatteryController.MaxExportPower"},
      {{"set", "PriceDataSource.Type=amber"}, "Unknown type for PriceDataSource: amber"},
      {{"set", "PriceDataSource.APIKey=ok", "Nope"}, "Expected SECTION.KEY=VALUE"},
      {{"set"}, "needs at least one"},
      {{"frobnicate"}, "Usage:"},
  };
  for (const auto& [arguments, message] : cases) {
    EXPECT_EQ(Run(arguments), 2) << message;
    EXPECT_NE(FErr.str().find(message), std::string::npos) << FErr.str();
    // This works for each case in turn only because none of the cases before it wrote a file
    // either.
    EXPECT_FALSE(std::filesystem::exists(FFolder.File("Settings.ini"))) << message;
  }
  // The line break makes the value unacceptable for a file that keeps one setting per line. The
  // message has to name the problem without quoting the value, since the value is a credential.
  EXPECT_EQ(Run({"set", "PriceDataSource.APIKey=secret\nvalue"}), 2);
  EXPECT_EQ(FErr.str().find("secret"), std::string::npos) << "a rejected key is not echoed";
}

TEST_F(ConfigCommandTest, RestatingTheTypeInForceKeepsItsSettingsAndChangingItStartsAfresh) {
  // Sigenergy is the default and so already in force. Naming it after the address must not reset
  // the component, or the address given just before would be lost.
  ASSERT_EQ(
      Run({"set", "BatteryController.Address=127.0.0.1:1502", "BatteryController.Type=Sigenergy"}),
      0);
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.MainsBatteryController()->FieldsList().FieldValue(
                *config.MainsBatteryController(), "Address"),
            "127.0.0.1:1502");
  // Sungrow has an Address setting as well, yet the old address is not carried over: a change of
  // class starts from defaults even for settings of the same name.
  ASSERT_EQ(Run({"set", "BatteryController.Type=Sungrow"}), 0);
  config.LoadSettings();
  EXPECT_EQ(config.MainsBatteryController()->TypeStr(), "Sungrow");
  EXPECT_EQ(config.MainsBatteryController()->FieldsList().FieldValue(
                *config.MainsBatteryController(), "Address"),
            "")
      << "another class starts from its defaults, as a new choice in the dialog does";
}

// Keys stored under another user's key (a run under sudo, say) load as
// empty; writing them back would lose them, so "set" refuses until each is
// set anew here or its section changes class.
TEST_F(ConfigCommandTest, KeysThatThisUserCannotReadAreNeverWrittenOver) {
  // Two credentials in two sections are stored, so that the test can later supply one and see the
  // command still refuse because of the other.
  ASSERT_EQ(Run({"set", "PriceDataSource.APIKey=psk_first_user",
                 "GenerationEstimator.APIKey=solcast_first_user"}),
            0)
      << FErr.str();
  const std::string stored = SettingsFile();
  // A config home without the first key file stands in for another user; the process keeps its
  // real user id. The variable stays in force until the end of the test, so everything below runs
  // as that second user.
  test::TScopedEnvironmentVariable otherUser("XDG_CONFIG_HOME", FFolder.File("other-user"));

  // The assignment touches neither credential and is refused all the same, so the check covers
  // what the whole file holds and not just the settings being given.
  EXPECT_EQ(Run({"set", "BatteryController.Address=127.0.0.1"}), 2);
  EXPECT_NE(FErr.str().find("PriceDataSource.APIKey was stored with another user's key"),
            std::string::npos)
      << FErr.str();
  // Each unreadable key must be given again, not just one of them.
  EXPECT_EQ(Run({"set", "PriceDataSource.APIKey=psk_second_user"}), 2);
  EXPECT_NE(FErr.str().find("GenerationEstimator.APIKey was stored with another user's key"),
            std::string::npos)
      << FErr.str();
  EXPECT_EQ(SettingsFile(), stored) << "nothing was written";

  // Sections are named ignoring case.
  ASSERT_EQ(Run({"set", "pricedatasource.APIKey=psk_second_user", "GenerationEstimator.Type=Null"}),
            0)
      << FErr.str();
  // Loaded while the second config home is still in force, so the new API key must have been
  // stored with that home's key. The unreadable Solcast key no longer blocks the command, because
  // its section changed to Null.
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.GridPriceDataSource()->FieldsList().FieldValue(*config.GridPriceDataSource(),
                                                                  "APIKey"),
            "psk_second_user");
}

// A key file that other users can read is not trusted with the stored keys:
// the command stops, says how to mend it, and writes nothing.
TEST_F(ConfigCommandTest, AKeyFileOpenToOthersStopsTheCommandWithItsMend) {
  ASSERT_EQ(Run({"set", "PriceDataSource.APIKey=psk_open_key"}), 0) << FErr.str();
  const std::string stored = SettingsFile();
  // The same key, readable by everyone, under a config home of its own.
  const std::string openKey = FFolder.File("open-config/corvanta/credential.key");
  std::filesystem::create_directories(FFolder.File("open-config/corvanta"));
  // CredentialKeyPath follows XDG_CONFIG_HOME, so the copy has to be made before the variable is
  // changed below. As the content is identical, only the file mode can cause the refusal.
  std::filesystem::copy_file(CredentialKeyPath(), openKey);
  ASSERT_EQ(::chmod(openKey.c_str(), 0644), 0);
  test::TScopedEnvironmentVariable openHome("XDG_CONFIG_HOME", FFolder.File("open-config"));

  EXPECT_EQ(Run({"set", "BatteryController.Address=127.0.0.1"}), 2);
  // The message must hold the whole command with the path in quotes, ready to be pasted into a
  // shell.
  EXPECT_NE(FErr.str().find("chmod 600 \"" + openKey + "\""), std::string::npos) << FErr.str();
  EXPECT_EQ(SettingsFile(), stored);
}

// Settings.ini that the user cannot read (left by a run under sudo, say) is
// not a missing file: "set" must fail rather than write defaults over it.
TEST_F(ConfigCommandTest, ASettingsFileThatCannotBeReadIsNeverWrittenOver) {
  const std::string file = FFolder.File("Settings.ini");
  const std::string original = "[BatteryController]\nType=Sungrow\nAddress=10.0.0.9\n";
  test::WriteWholeFile(file, original);
  // Root reads every file, so the command runs as an unprivileged user who
  // owns the folder but not the file.
  const bool asRoot = ::geteuid() == 0;
  // 65534 is the id that Linux systems customarily give to the user and group nobody.
  const uid_t nobody = 65534;
  // Replacing a file takes write permission on its folder, not on the file itself. In both
  // branches the command could therefore put a new file in place of the unreadable one, and only
  // its own check prevents that. As root the folder changes hands while the file stays with root;
  // otherwise mode 0 shuts out the owner.
  if (asRoot) {
    ASSERT_EQ(::chown(FFolder.Path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  } else {
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  }
  // Giving up root cannot be undone within the process, so a child does it and the parent keeps
  // the rights it needs to restore and remove the files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group must go first, because a process that is no longer root may not change its group.
    // Code 100 keeps a failed switch apart from the expected 2. _exit skips destructors and test
    // teardown; otherwise the child would act on the temporary directory that the parent still
    // uses.
    if (asRoot && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(100);
    ::_exit(Run({"set", "BatteryController.SlaveAddress=3"}));
  }
  int status = 0;
  // The child must have ended before the mode is restored on the next line, or the command might
  // find the file readable after all.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(file.c_str(), 0600);
  // WEXITSTATUS means something only for a child that exited normally, not for one ended by a
  // signal, so this has to be established first.
  ASSERT_TRUE(WIFEXITED(status)) << "the command ended without an exit code";
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(SettingsFile(), original);
}

// A new folder is told everything it lacks in one round.
TEST_F(ConfigCommandTest, ValidateReportsEveryProblemAtOnceOnePerLine) {
  EXPECT_EQ(Run({"validate"}), 2);
  // Comparing the whole text also fixes the order: the controller's problem comes before the
  // generation estimator's, although the file lists those sections the other way round.
  // ResourceID2 and ArrayName2 are optional and so do not appear.
  EXPECT_EQ(FErr.str(),
            "Invalid configuration: [PriceDataSource] APIKey: Please enter API Key\n"
            "Invalid configuration: [PriceDataSource] SiteID: Please enter Site ID\n"
            "Invalid configuration: [BatteryController] Address: Please enter Address\n"
            "Invalid configuration: [GenerationEstimator] APIKey: Please enter API Key\n"
            "Invalid configuration: [GenerationEstimator] ResourceID1: Please enter Resource ID 1\n"
            "Invalid configuration: [GenerationEstimator] ArrayName1: Please enter Array Name 1\n");
  // Three of the six problems are answered with values. The other three disappear together,
  // because the Null estimator does not ask for them.
  ASSERT_EQ(Run({"set", "PriceDataSource.APIKey=k", "PriceDataSource.SiteID=s",
                 "GenerationEstimator.Type=Null", "BatteryController.Address=127.0.0.1"}),
            0);
  EXPECT_EQ(Run({"validate"}), 0) << FErr.str();
}

// Settings that could only fail later are refused when given, each with the
// prompt that names what it takes; nothing is written.
TEST_F(ConfigCommandTest, ValuesOutsideTheirRangeAreRefusedWithTheirPrompt) {
  // Entries are counted from 1. In the cases that use this text the second entry fails because its
  // start 0 does not rise above the first, because 86400 is not below 86400, or because 1.5 is not
  // a whole number of watts.
  const char* const DataEntry2Prompt =
      "Please enter Data as \"start,watts\" entries joined by |, starts in seconds from 0 rising "
      "below 86400 (0,500|21600,800); entry 2 is not one";
  // Many values lie just past a bound: 0 and 248 for 1 to 247, 9 and 91 for 10 to 90. Zero is
  // refused where the prompt says "above 0" but allowed where it says "from 0". The address cases
  // are a port that is too high, port zero, a colon without a port and an unclosed bracket. Some
  // prompts are given only by their beginning, as the check searches for a part.
  const std::pair<const char*, const char*> refused[] = {
      {"BatteryController.SlaveAddress=0", "Please enter Slave Address from 1 to 247"},
      {"BatteryController.SlaveAddress=248", "Please enter Slave Address from 1 to 247"},
      {"BatteryController.MaxExportPower=0",
       "Please enter Max Export Power above 0 kW, up to 500 kW"},
      {"BatteryController.Address=h:99999", "Please enter Address as a host name or IP address"},
      {"BatteryController.Address=h:0", "Please enter Address as a host name or IP address"},
      {"BatteryController.Address=h:", "Please enter Address as a host name or IP address"},
      {"BatteryController.Address=[::1", "Please enter Address as a host name or IP address"},
      {"BatteryManager.HighPriceExportRate=0",
       "Please enter High Price Export Rate above 0 kW, up to 500 kW"},
      {"BatteryManager.NormalExportRate=-5",
       "Please enter Normal Export Rate above 0 kW, up to 500 kW"},
      {"BatteryManager.NormalExportRate=1e30",
       "Please enter Normal Export Rate above 0 kW, up to 500 kW"},
      {"BatteryManager.NormalReserve=-5", "Please enter Normal Reserve from 0 to 100 %"},
      {"BatteryManager.HighPriceReserve=100.5", "Please enter High Price Reserve from 0 to 100 %"},
      {"BatteryManager.MinSOCTargetLevel=120", "Please enter Min SOC Target Level from 0 to 100 %"},
      {"BatteryManager.CurtailMaxExportPower=-0.1",
       "Please enter Curtail Max Export Power from 0 to 500 kW"},
      {"PriceDataSource.GetPriceDelay=-100", "Please enter Get Price Delay from 0 to 3600 seconds"},
      {"GenerationEstimator.Percentile=9", "Please enter Percentile from 10 to 90"},
      {"GenerationEstimator.Percentile=91", "Please enter Percentile from 10 to 90"},
      {"UsageEstimator.Data=garbage", "Please enter Data as \"start,watts\" entries"},
      {"UsageEstimator.Data=0,500|0,600", DataEntry2Prompt},
      {"UsageEstimator.Data=0,500|86400,1", DataEntry2Prompt},
      {"UsageEstimator.Data=0,500|3600,1.5", DataEntry2Prompt},
  };
  for (const auto& [assignment, prompt] : refused) {
    SCOPED_TRACE(assignment);
    EXPECT_EQ(Run({"set", assignment}), 2);
    // The setting's name is what stands before the first equals sign, so
    // BatteryController.Address=h:0 gives BatteryController.Address.
    const std::string key = std::string(assignment).substr(0, std::string(assignment).find('='));
    EXPECT_NE(FErr.str().find("Invalid value for " + key + ": " + prompt), std::string::npos)
        << FErr.str();
    EXPECT_NE(FErr.str().find("Nothing was written."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(FFolder.File("Settings.ini")));
  }

  // The bounds themselves, and the values the documented examples use, pass.
  ASSERT_EQ(Run({"set", "BatteryController.SlaveAddress=1", "BatteryManager.NormalReserve=0",
                 "BatteryManager.HighPriceReserve=100", "BatteryManager.CurtailMaxExportPower=0",
                 "BatteryManager.NormalExportRate=0.01", "BatteryManager.HighPriceExportRate=500",
                 "PriceDataSource.GetPriceDelay=0", "GenerationEstimator.Percentile=10",
                 "UsageEstimator.Data=0,500|21600,800"}),
            0)
      << FErr.str();
  // A bare fe80::1 is read as an address without a port, as its colons leave no room for one; with
  // brackets a port may follow. Ports 1 and 65535 are the two ends of the permitted range.
  for (const char* address : {"10.0.0.9", "10.0.0.9:1502", "inverter.local:502", "fe80::1",
                              "[fe80::1]", "[fe80::1]:65535", "127.0.0.1:1"}) {
    EXPECT_EQ(Run({"set", std::string("BatteryController.Address=") + address}), 0)
        << address << ": " << FErr.str();
  }
  // The upper ends need a command of their own, because the first one already gave the same
  // settings their lowest values.
  ASSERT_EQ(Run({"set", "BatteryController.SlaveAddress=247", "GenerationEstimator.Percentile=90"}),
            0)
      << FErr.str();
}

// The same values written into the file by hand are all reported by
// validate, with the file's own mistakes (a value that does not convert)
// first, and an unknown type first in its section.
TEST_F(ConfigCommandTest, ValidateReportsEveryBadValueOfAHandEditedFile) {
  // Values such as -5 and 0 convert and are caught later by their bounds, whereas garbage cannot
  // be converted and is reported by the load. "Type=sungrow" matches no class, so the address and
  // slave address below it are checked by the default controller.
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[BatteryManager]\nNormalReserve=-5\nHighPriceExportRate=0\n"
                       "[PriceDataSource]\nAPIKey=k\nSiteID=s\nGetPriceDelay=-100\n"
                       "[GenerationEstimator]\nType=Null\n"
                       "[UsageEstimator]\nData=garbage\n"
                       "[BatteryController]\nType=sungrow\nAddress=h:99999\nSlaveAddress=0\n");
  EXPECT_EQ(Run({"validate"}), 2);
  // The UsageEstimator line comes first although its section is the fourth in the file. That
  // section has no second line, since the refused text did not become the setting's value.
  EXPECT_EQ(
      FErr.str(),
      "UsageEstimator.Data: 'garbage' is refused: Please enter Data as \"start,watts\" entries "
      "joined by |, starts in seconds from 0 rising below 86400 (0,500|21600,800); entry 1 is not "
      "one\n"
      "Invalid configuration: [BatteryManager] NormalReserve: Please enter Normal Reserve from 0 "
      "to 100 %\n"
      "Invalid configuration: [BatteryManager] HighPriceExportRate: Please enter High Price Export "
      "Rate above 0 kW, up to 500 kW\n"
      "Invalid configuration: [PriceDataSource] GetPriceDelay: Please enter Get Price Delay from 0 "
      "to 3600 seconds\n"
      "Invalid configuration: [BatteryController] Type: Type=sungrow is not a known battery "
      "controller; did you mean Sungrow? (known: Sigenergy, Sungrow)\n"
      "Invalid configuration: [BatteryController] Address: Please enter Address as a host name or "
      "IP address with an optional :port from 1 to 65535 (an IPv6 address with a port in "
      "brackets)\n"
      "Invalid configuration: [BatteryController] SlaveAddress: Please enter Slave Address from 1 "
      "to 247\n");
}

// A Type that names nothing (matching is exact) loads the role's default
// class, which must not run in its place: validate refuses it, naming the
// known types and the one meant, show warns, and so does a section header
// without its closing bracket.
TEST_F(ConfigCommandTest, ATypeThatNamesNothingAndABrokenHeaderAreTold) {
  // Apart from the controller's type the file is complete, so the one message can be compared with
  // the whole error output.
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[PriceDataSource]\nType=Amber\nAPIKey=k\nSiteID=s\n"
                       "[GenerationEstimator]\nType=Null\n"
                       "[BatteryController]\nType=sungrow\nAddress=10.0.0.9\n");
  const std::string unknown =
      "Type=sungrow is not a known battery controller; did you mean Sungrow? (known: Sigenergy, "
      "Sungrow)";
  EXPECT_EQ(Run({"validate"}), 2);
  EXPECT_EQ(FErr.str(), "Invalid configuration: [BatteryController] Type: " + unknown + "\n");
  // show still succeeds and lists the default class that was loaded in place of the unknown one.
  // The warning goes to the error stream, so the listing on standard output stays free of it.
  EXPECT_EQ(Run({"show"}), 0);
  EXPECT_EQ(FErr.str(), "Warning: BatteryController.Type: " + unknown + "\n");
  EXPECT_NE(FOut.str().find("BatteryController.Type=Sigenergy\n"), std::string::npos);

  // The broken header is the seventh line: four lines for the price source and two for the
  // estimator stand before it.
  test::WriteWholeFile(FFolder.File("Settings.ini"),
                       "[PriceDataSource]\nType=Amber\nAPIKey=k\nSiteID=s\n"
                       "[GenerationEstimator]\nType=Null\n"
                       "[BatteryController\nType=Sungrow\nAddress=10.0.0.9\n");
  EXPECT_EQ(Run({"validate"}), 2);
  EXPECT_NE(FErr.str().find("Settings.ini line 7: \"[BatteryController\" has no closing ']'"),
            std::string::npos)
      << FErr.str();
  // The default controller has no address, so this complaint shows that the address below the
  // broken header was not taken for it.
  EXPECT_NE(FErr.str().find("[BatteryController] Address: Please enter Address"), std::string::npos)
      << "the settings below the broken header were not read as the controller's";
}

// "-" with nothing on standard input is far likelier a broken pipe than a
// wish to erase the stored key.
TEST_F(ConfigCommandTest, AnEmptyKeyFromStandardInputIsRefused) {
  ASSERT_EQ(Run({"set", "PriceDataSource.APIKey=psk_kept"}), 0) << FErr.str();
  const std::string stored = SettingsFile();
  // No input at all, a bare newline and a Windows line end must count as the same empty key, so a
  // carriage return is stripped as well.
  for (const char* input : {"", "\n", "\r\n"}) {
    // The site id beside the key is valid, but it is refused along with it: a command takes effect
    // as a whole or not at all.
    EXPECT_EQ(Run({"set", "PriceDataSource.APIKey=-", "PriceDataSource.SiteID=S9"}, input), 2);
    EXPECT_EQ(FErr.str(),
              "No API key was read from standard input for PriceDataSource.APIKey\n"
              "Nothing was written.\n");
    EXPECT_EQ(FOut.str(), "");
    EXPECT_EQ(SettingsFile(), stored);
  }
  // Given on purpose, the empty key is taken.
  ASSERT_EQ(Run({"set", "PriceDataSource.APIKey="}), 0) << FErr.str();
  TCorvantaConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.GridPriceDataSource()->FieldsList().FieldValue(*config.GridPriceDataSource(),
                                                                  "APIKey"),
            "");
}

// A change of class starts from the new class's defaults; what the old one
// held is listed, and settings given in the same command land in the new
// class wherever they stand on the line.
TEST_F(ConfigCommandTest, AChangeOfTypeListsTheSettingsItDrops) {
  // The ending of each successful set. Comparing complete outputs against it shows whether a line
  // about dropped settings came before.
  const std::string written = std::string("Settings written.\n") + ApplyChangeHint + "\n";
  ASSERT_EQ(Run({"set", "BatteryController.Address=10.0.0.9", "BatteryController.SlaveAddress=3",
                 "PriceDataSource.APIKey=psk_1", "PriceDataSource.SiteID=S1"}),
            0)
      << FErr.str();
  // The lines come out in the order of the arguments, not of the file, where the price source
  // stands first. Settings still at their default, such as MaxExportPower and GetPriceDelay, are
  // not listed as dropped.
  ASSERT_EQ(Run({"set", "BatteryController.Type=Sungrow", "PriceDataSource.Type=LocalVolts"}), 0)
      << FErr.str();
  EXPECT_EQ(FOut.str(),
            "BatteryController.Type changed from Sigenergy to Sungrow; these settings were "
            "dropped: Address, SlaveAddress\n"
            "PriceDataSource.Type changed from Amber to LocalVolts; these settings were dropped: "
            "APIKey, SiteID\n" +
                written);

  // The type stands between two settings and its section is in lower case. The address before it
  // and the slave address after it must both reach the new Sigenergy component.
  ASSERT_EQ(Run({"set", "BatteryController.Address=10.0.0.7", "batterycontroller.Type=Sigenergy",
                 "BatteryController.SlaveAddress=2"}),
            0)
      << FErr.str();
  EXPECT_EQ(FOut.str(), written) << "Sungrow held nothing beyond its defaults";
  TCorvantaConfig config;
  config.LoadSettings();
  const TFactoryObject& controller = *config.MainsBatteryController();
  EXPECT_EQ(controller.TypeStr(), "Sigenergy");
  EXPECT_EQ(controller.FieldsList().FieldValue(controller, "Address"), "10.0.0.7");
  EXPECT_EQ(controller.FieldsList().FieldValue(controller, "SlaveAddress"), "2");

  ASSERT_EQ(Run({"set", "BatteryController.Type=Sungrow", "BatteryController.Address=10.0.0.8"}),
            0);
  EXPECT_EQ(FOut.str(),
            "BatteryController.Type changed from Sigenergy to Sungrow; these settings were "
            "dropped: SlaveAddress\n" +
                written)
      << "an address given again is not dropped";
}

// A killed write leaves its temporary file (which may hold a protected key);
// the next write removes those a minute old, and never one that may belong
// to a write under way.
TEST_F(ConfigCommandTest, TemporaryFilesOfAKilledWriteGoAtTheNextWrite) {
  // The time stamp is set back after the write, since writing sets it to the present.
  const auto aged = [&](const std::string& name, std::chrono::seconds age) {
    test::WriteWholeFile(FFolder.File(name), "protected:v1:x");
    std::filesystem::last_write_time(FFolder.File(name),
                                     std::filesystem::file_time_type::clock::now() - age);
  };
  // Only the first file meets all the conditions: the settings file's name, a six-character suffix
  // and an age over a minute. The others each miss one, being five seconds old, having an
  // eight-character suffix or belonging to another file.
  aged("Settings.ini.tmp-Ab12Cd", std::chrono::seconds(120));
  aged("Settings.ini.tmp-Ef34Gh", std::chrono::seconds(5));
  aged("Settings.ini.tmp-toolong1", std::chrono::seconds(120));
  aged("Other.ini.tmp-Ab12Cd", std::chrono::seconds(120));
  ASSERT_EQ(Run({"set", "BatteryController.Address=10.0.0.9"}), 0) << FErr.str();
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("Settings.ini.tmp-Ab12Cd")));
  // Settings.ini is in the list to show that the write itself took place.
  for (const char* kept : {"Settings.ini.tmp-Ef34Gh", "Settings.ini.tmp-toolong1",
                           "Other.ini.tmp-Ab12Cd", "Settings.ini"}) {
    EXPECT_TRUE(std::filesystem::exists(FFolder.File(kept))) << kept;
  }
}

// The key file can live with the data: the environment names it, and a
// service that cannot read it says which file, which user and how to mend
// it, instead of asking for the key.
TEST_F(ConfigCommandTest, TheKeyFileTheEnvironmentNamesIsUsedAndAMissingOneIsExplained) {
  const std::string keyFile = FFolder.File("data/credential.key");
  std::filesystem::create_directories(FFolder.File("data"));
  // Sets the mode outright, whatever the umask made of it, so that the later comparison can tell
  // whether the command changed it.
  std::filesystem::permissions(FFolder.File("data"), std::filesystem::perms(0755));
  {
    // The variable is in force only inside this block. The validate after it runs with the same
    // settings file but without the key that protects it.
    test::TScopedEnvironmentVariable named("CORVANTA_CREDENTIAL_KEY_FILE", keyFile);
    ASSERT_EQ(Run({"set", "PriceDataSource.APIKey=-", "PriceDataSource.SiteID=S1",
                   "GenerationEstimator.Type=Null", "BatteryController.Address=10.0.0.9"},
                  "psk_with_the_data\n"),
              0)
        << FErr.str();
    EXPECT_TRUE(std::filesystem::exists(keyFile));
    // The new key file may be read and written by its owner alone. The folder around it belongs to
    // the data and must not be tightened in the same way.
    EXPECT_EQ(std::filesystem::status(keyFile).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(FFolder.File("data")).permissions(),
              std::filesystem::perms(0755))
        << "the data folder keeps its mode";
    EXPECT_FALSE(std::filesystem::exists(FFolder.File("config/corvanta/credential.key")));
    EXPECT_EQ(Run({"validate"}), 0) << FErr.str();
  }
  // Without the variable the per-user key is tried, and it does not exist.
  EXPECT_EQ(Run({"validate"}), 2);
  const std::string message = FErr.str();
  // A key that is stored but cannot be decrypted is a different problem from a missing one, and
  // the usual prompt would hide that.
  EXPECT_EQ(message.find("Please enter API Key"), std::string::npos) << message;
  // The text is checked in two parts, since the user name between them depends on who runs the
  // tests.
  EXPECT_NE(message.find("Invalid configuration: [PriceDataSource] APIKey: The stored API Key "
                         "cannot be decrypted: the credential key \"" +
                         FFolder.File("config/corvanta/credential.key") + "\" of user "),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(" does not exist. Run Corvanta as the user who stored it, or set "
                         "CORVANTA_CREDENTIAL_KEY_FILE to the key file it was stored with, or "
                         "enter the key again: corvantad config set PriceDataSource.APIKey=-"),
            std::string::npos)
      << message;
}

// A setting the chosen class does not use would be written and do nothing.
TEST_F(ConfigCommandTest, ASettingTheClassIgnoresIsRefusedWithTheReason) {
  ASSERT_EQ(Run({"set", "BatteryController.Type=Sungrow", "BatteryController.Address=10.0.0.9"}),
            0);
  const std::string stored = SettingsFile();
  EXPECT_EQ(Run({"set", "BatteryController.MaxExportPower=5"}), 2);
  EXPECT_EQ(FErr.str(),
            "BatteryController.MaxExportPower is not used by Sungrow: Sungrow reads its export "
            "limit from the inverter\nNothing was written.\n");
  EXPECT_EQ(FOut.str(), "");
  EXPECT_EQ(SettingsFile(), stored);
  // Its value from the inverter is not checked against the setting's bounds.
  EXPECT_EQ(Run({"validate"}), 2);
  // validate ends with 2 here because other sections still lack required settings, so its exit
  // code says nothing about MaxExportPower. Only the absence of that name counts.
  EXPECT_EQ(FErr.str().find("MaxExportPower"), std::string::npos) << FErr.str();
}

}  // namespace
}  // namespace corvanta
