// The help texts: every setting the programs take is in them with its
// meaning, and they fit a terminal.
#include "app/ProgramHelp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TestPaths.h"
#include "TestSupport.h"
#include "app/CorvantaConfig.h"
#include "common/StrUtils.h"
#include "management/StandardBatteryManager.h"

namespace corvanta {
namespace {

// Compares the generated help with the settings' own declarations, so that a key, unit or default
// cannot change in one place alone. The first tests search the settings reference, one checks the
// hand-written manual page, and the last two check the complete help of each program. Most checks
// look for exact text, including indentation and line breaks, so a change of layout fails them
// too.
TEST(ProgramHelpTest, EveryKeyOfEveryTypeIsListedWithAMeaning) {
  RegisterComponentClasses();
  const std::string reference = SettingsReference();
  TCorvantaConfig config;
  for (const std::string& section : TCorvantaConfig::Sections()) {
    const std::vector<TClassRef>& classes = TCorvantaConfig::SectionClasses(section);
    ASSERT_FALSE(classes.empty()) << section;
    // The default type first.
    TClassRef defaultType = nullptr;
    for (TClassRef classType : classes) {
      // The first class marked as default wins; later ones do not replace it.
      if (!defaultType && classType->DefaultType()) defaultType = classType;
    }
    ASSERT_NE(defaultType, nullptr) << section;
    // A section with several types goes on with " | " after the default; one with a single type
    // ends the line there.
    EXPECT_NE(reference.find("  " + section + ".Type = " + defaultType->TypeStr() +
                             (classes.size() > 1 ? " | " : "\n")),
              std::string::npos)
        << section;
    for (TClassRef classType : classes) {
      // The fields are read from a component of the type, so each type in turn is put into the
      // section first.
      ASSERT_TRUE(config.ReplaceComponent(section, classType->TypeStr()));
      const size_t typeAt = reference.find("    " + classType->TypeStr() + ":");
      ASSERT_NE(typeAt, std::string::npos) << classType->TypeStr();
      for (const auto& field : config.ComponentOf(section)->FieldsList()) {
        const std::string& key = field->FieldName();
        EXPECT_FALSE(field->Help().empty())
            << key << " of " << classType->TypeStr() << " has no meaning";
        // Searching from the type's heading skips the same key under an earlier type, and the
        // space after the key keeps a longer key from matching.
        EXPECT_NE(reference.find("      " + key + " ", typeAt), std::string::npos) << key;
      }
    }
  }
}

TEST(ProgramHelpTest, UnitsAndDefaultsAreThoseOfTheSettings) {
  const std::string reference = SettingsReference();
  // Adjacent literals without a comma form one entry, so an entry of several lines also pins where
  // the meaning wraps and how far its continuation is indented.
  for (const char* line : {
           "      HighPriceExportRate    kW      export rate of high-price mode (default\n"
           "                                     5.00) (above 0 kW, up to 500 kW)\n",
           "      NormalReserve          %       energy kept back in normal mode (default\n"
           "                                     20.0) (from 0 to 100 %)\n",
           "      SlaveAddress           whole   the inverter's Modbus unit (default 1)\n"
           "                                     (from 1 to 247)\n",
           "      GetPriceDelay          seconds wait after an interval ends before asking\n",
           "      Percentile             whole   forecast percentile; between 10, 50 and 90\n",
           // A setting the type does not use says so instead of a default and bounds.
           "    Sungrow:\n"
           "      MaxExportPower         kW      most the inverter may export (not used:\n"
           "                                     Sungrow reads its export limit from the\n"
           "                                     inverter)\n",
           "      NormalMinSellPrice     cents   lowest price (per kWh) at which normal\n",
           "      APIKey                 secret  the service's API key; give - to read it\n",
           "    Null: no keys\n",
       }) {
    EXPECT_NE(reference.find(line), std::string::npos) << line << "\nin\n" << reference;
  }
}

// The service's manual page is written by hand; where it gives the units of
// a group of settings, they are the units that those settings declare.
TEST(ProgramHelpTest, TheManualPageGivesTheUnitsThatTheSettingsDeclare) {
  RegisterComponentClasses();
  // Read as running text: a phrase may be broken across lines of the source.
  std::string page =
      test::ReadWholeFile(std::string(test::PeersDir()) + "/../../packaging/corvantad.8");
  std::replace(page.begin(), page.end(), '\n', ' ');
  // The fields come from the class itself, so no battery manager has to be created.
  const TFieldsList& fields = TStandardBatteryManager::StaticClassType()->FieldsList();
  const struct {
    const char* Phrase;
    std::vector<const char*> Keys;
  } groups[] = {
      {"reserves in ", {"NormalReserve", "HighPriceReserve"}},
      {"minimum sell prices in ", {"NormalMinSellPrice", "HighPriceMinSellPrice"}},
      {"export rates in", {"NormalExportRate", "HighPriceExportRate"}},
  };
  for (const auto& group : groups) {
    const size_t at = page.find(group.Phrase);
    ASSERT_NE(at, std::string::npos) << group.Phrase;
    size_t unitAt = at + std::string(group.Phrase).size();
    while (unitAt < page.size() && page[unitAt] == ' ') ++unitAt;
    // The unit runs up to the next space, comma or closing bracket, so "reserves in %, " would
    // give "%". If none follows, it takes the rest of the page.
    const std::string unit = page.substr(unitAt, page.find_first_of(" ,)", unitAt) - unitAt);
    for (const char* key : group.Keys) {
      const TField* field = fields.Field(key);
      ASSERT_NE(field, nullptr) << key;
      // The page names one unit for the whole group, so every key in the group has to declare that
      // same unit.
      EXPECT_EQ(unit, field->Unit()) << key << ": the manual page says " << group.Phrase << unit;
    }
  }
}

TEST(ProgramHelpTest, EveryHelpStartsWithItsUsageAndFitsATerminal) {
  const std::pair<std::string, std::string> texts[] = {
      {"service", ServiceHelp("Usage: x\n")},
      {"config", ConfigHelp("Usage: x\n")},
      {"desktop", DesktopHelp("Usage: x\n")},
  };
  for (const auto& [name, text] : texts) {
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Usage: x\n\n", 0), 0u) << name;
    // Three newlines in a row would be two blank lines.
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << name << ": one blank line at a time";
    EXPECT_NE(text.find("KEY=- reads"), std::string::npos) << name;
    EXPECT_NE(text.find("BatteryManager.Type = StandardBatteryManager"), std::string::npos) << name;
    for (const std::string& line : SplitLines(text)) {
      // size() counts bytes, so a character outside ASCII takes up more than one of the 80.
      EXPECT_LE(line.size(), 80u) << name << ": " << line;
    }
  }
  // Config help is left out here: these parts are asked only of the two programs' main help.
  for (const std::string& text : {ServiceHelp(""), DesktopHelp("")}) {
    for (const char* part : {"--dir DIR", "--version", "CORVANTA_AMBER_URL", "credential.key",
                             "log.txt", "Exit status:"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part;
    }
  }
}

// Examples a reader can paste: each names the program that prints them, and
// only the service's help sends an administrator to the installed service's
// wrapper, which keeps its files its user's.
TEST(ProgramHelpTest, ExamplesNameTheProgramThatPrintsThem) {
  struct TCase {
    std::string Name;
    std::string Text;
    std::string Program;
    // Whether the text must mention the installed service's wrapper; where false, it must not.
    bool InstalledService;
  };
  // ConfigHelp appears twice with different usage lines: its examples must name corvantad in one
  // case and corvanta in the other.
  const TCase cases[] = {
      {"service", ServiceHelp("Usage: corvantad [--dir DIR]\n"), "corvantad", true},
      {"service config", ConfigHelp("Usage: corvantad [--dir DIR] config show\n"), "corvantad",
       false},
      {"desktop", DesktopHelp("Usage: corvanta [--dir DIR]\n"), "corvanta", false},
      {"desktop config", ConfigHelp("Usage: corvanta [--dir DIR] config show\n"), "corvanta",
       false},
  };
  for (const TCase& test : cases) {
    const size_t examplesAt = test.Text.find("Examples:\n");
    ASSERT_NE(examplesAt, std::string::npos) << test.Name;
    const std::string examples = test.Text.substr(examplesAt);
    int commands = 0;
    // The examples end at the first blank line, or at the end of the text if there is none.
    for (const std::string& line : SplitLines(examples.substr(0, examples.find("\n\n")))) {
      if (line.find(" config ") == std::string::npos) continue;
      ++commands;
      // The spaces on both sides make the name a whole word: " corvanta config " does not match a
      // line that says "corvantad config".
      EXPECT_NE(line.find(" " + test.Program + " config "), std::string::npos)
          << test.Name << ": " << line;
    }
    // Without a minimum, the loop above would also pass when no example had a config command.
    EXPECT_GE(commands, 3) << test.Name << ":\n" << examples;
    // Checks both directions over the whole text, not just the examples: the wrapper must be there
    // for the service and absent from the other three.
    EXPECT_EQ(test.Text.find("sudo corvantad-config set") != std::string::npos,
              test.InstalledService)
        << test.Name;
  }
}

}  // namespace
}  // namespace corvanta
