/*
 * Builds the plain-text help of the service, of its config and status commands and of the desktop
 * program by joining blocks in a fixed order. Each help function puts the usage text it is given
 * first and adds the blocks that apply, with ProgramOf picking the program's name out of that
 * usage for the examples. Lists go through Entry or KeyLine, which lay out the left columns and
 * leave line breaking to Wrapped. SettingsReference is worked out from live components: it
 * registers the classes, makes a component of each type and asks its fields for their defaults and
 * bounds.
 */
#include "app/ProgramHelp.h"

#include <algorithm>

#include "app/ConfigCommand.h"
#include "app/CorvantaConfig.h"
#include "web/ResponseArchive.h"

namespace corvanta {

namespace {

// The settings list: keys and units in columns, the meaning wrapped after them.
constexpr size_t KeyIndent = 6;
// With KeyIndent and UnitColumn this starts the meaning after 37 characters (6 + 23 + 8), which
// leaves 42 a line up to LineWidth. A name of 23 characters or more pushes its own meaning further
// right, since Padded does not cut.
constexpr size_t KeyColumn = 23;
constexpr size_t UnitColumn = 8;
// Applies only to text that passes through Wrapped. The fixed blocks, such as the examples and
// exit statuses, are broken by hand and do not follow a change here.
constexpr size_t LineWidth = 79;

// "text", "number", ...: how a value without a unit is written.
std::string KindOf(const TField& field) {
  // The order decides: a credential is called secret whatever its value type, and the ordinal test
  // is reached only by fields that are not floats.
  if (field.IsCredential()) return "secret";
  if (field.GetIsFloat()) return "number";
  if (field.GetIsOrdinal()) return "whole";
  return "text";
}

// Keeps at least one space after the text, even when it fills the width: at width 8, "number" gets
// two spaces and an 8-character unit becomes 9 long. Callers need that space, because Wrapped puts
// none between the head and the first word.
std::string Padded(std::string text, size_t width) {
  text.resize(std::max(text.size() + 1, width), ' ');
  return text;
}

// `text` after `head`, its words wrapped at LineWidth onto lines indented
// as far as `head` is long.
std::string Wrapped(const std::string& head, const std::string& text) {
  std::string result = head;
  size_t lineLength = head.size();
  // True once the current line holds a word after its head or indent. It keeps a space from going
  // before a line's first word, and it keeps a word too long for any line from causing a break:
  // such a word is placed whole and runs past LineWidth.
  bool lineHasWord = false;
  size_t start = 0;
  while (start < text.size()) {
    // After the last space find gives npos, which min turns into the end of the text; start then
    // becomes text.size() + 1 and the loop ends. Two spaces in a row give an empty word, so both
    // survive in the middle of a line.
    const size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    // The 1 is the space before the word. After a 24-character head a line has room for 55
    // characters: a word that brings it to exactly 79 stays, one that would bring it to 80 starts
    // the next line.
    if (lineHasWord && lineLength + 1 + word.size() > LineWidth) {
      result += "\n" + std::string(head.size(), ' ');
      lineLength = head.size();
      lineHasWord = false;
    }
    if (lineHasWord) {
      result += ' ';
      ++lineLength;
    }
    result += word;
    lineLength += word.size();
    lineHasWord = true;
  }
  return result + "\n";
}

// Adds the notes to the help text before wrapping, so they break across lines with it: help
// "Reserve" with default 20 and range text "0 to 100" becomes "Reserve (default 20) (0 to 100)".
// `defaults` has to be a component the field belongs to, because the default is read out of it.
std::string KeyLine(const TField& field, const TFactoryObject& defaults) {
  const std::string unit = field.Unit().empty() ? KindOf(field) : field.Unit();
  std::string text = field.Help();
  if (const auto reason = defaults.ClassType()->IgnoredSettingReason(field.FieldName())) {
    // Its default and bounds say nothing about a setting the type does not use.
    text += " (not used: " + *reason + ")";
  } else {
    // A credential's value is kept out of the help even if a fresh component holds one. The empty
    // string then drops the default note, as it does for a field whose default is empty.
    const std::string value = field.IsCredential() ? "" : field.AsString(defaults);
    if (!value.empty()) text += " (default " + value + ")";
    if (const std::string range = field.RangeText(); !range.empty()) text += " (" + range + ")";
    if (field.Required()) text += " (required)";
  }
  return Wrapped(
      std::string(KeyIndent, ' ') + Padded(field.FieldName(), KeyColumn) + Padded(unit, UnitColumn),
      text);
}

// Where the meaning starts in a list of options, commands or files.
constexpr size_t EntryColumn = 24;

// "  NAME   meaning", the meaning wrapped; a name too long for its column
// gets a line of its own.
std::string Entry(const std::string& name, const std::string& text) {
  // A name of up to 21 characters shares the line with its meaning, as two spaces before it and
  // one after fill the 24. "CORVANTA_CA_FILE" (16) does so; "CORVANTA_CREDENTIAL_KEY_FILE" (28)
  // stands alone, with its meaning starting on the line below.
  const std::string head = "  " + name;
  if (head.size() + 1 > EntryColumn)
    return head + "\n" + Wrapped(std::string(EntryColumn, ' '), text);
  return Wrapped(Padded(head, EntryColumn), text);
}

// The program a usage text is of: the word after "Usage: ".
std::string ProgramOf(const std::string& usage) {
  const std::string head = "Usage: ";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // "Usage: corvantad [--dir DIR]" gives "corvantad"; a text that begins otherwise falls back to
  // the service's name.
  if (usage.rfind(head, 0) != 0) return "corvantad";
  const size_t end = usage.find_first_of(" \n", head.size());
  return usage.substr(head.size(), end == std::string::npos ? end : end - head.size());
}

// The config commands and examples of `program`, on its own folder.
std::string ConfigCommands(const std::string& program) {
  // A verb added to the table ConfigVerbs returns shows up here by itself. The examples below are
  // fixed text apart from the program's name, so a renamed key or type has to be changed in them
  // by hand.
  std::string verbs;
  for (const TConfigVerb& verb : ConfigVerbs()) {
    verbs += Entry("config " + verb.Name + (verb.Arguments.empty() ? "" : " " + verb.Arguments),
                   verb.Help);
  }
  return "Settings without a window:\n" + verbs +
         "\n"
         "Examples:\n"
         "  " +
         program +
         " config set BatteryController.Type=Sungrow \\\n"
         "      BatteryController.Address=192.0.2.10 BatteryController.SlaveAddress=1\n"
         "  printf '%s\\n' \"$AMBER_KEY\" | " +
         program +
         " config set \\\n"
         "      PriceDataSource.Type=Amber PriceDataSource.SiteID=01HXAMPLE \\\n"
         "      PriceDataSource.APIKey=-\n"
         "  " +
         program +
         " config set UsageEstimator.Data='0,400|25200,900'\n"
         "  " +
         program +
         " config validate\n"
         "\n";
}

// The status command, for the help of the program and of the command.
std::string StatusCommands() {
  return "The running program's status:\n" +
         Entry("status",
               "a summary of what the Corvanta that runs in the folder shows: the command in "
               "force and why, the battery, the inverter and the status rows; it changes "
               "nothing. Only the folder's owner and group may read it (DIR/corvanta.sock)") +
         Entry("status --json", "the program's answer as it sends it, one line of JSON") +
         Entry("status --watch",
               "the status again at every change, until the program stops or Ctrl-C (with "
               "--json: a line each)") +
         "\n";
}

// Only ServiceHelp includes this block; DesktopHelp goes without it and without StatusCommands.
std::string RecordCommands() {
  return "What was recorded (DIR/History.db; they only read, beside a running program):\n" +
         Entry("history", "energy and money per local day") +
         Entry("explain TIME|last",
               "a past decision as recorded, and made again by the rules from what it was made "
               "on: the same, or a fault") +
         Entry("replay",
               "recorded days again on a battery model: what happened, the rules with the "
               "current settings and with --set ones, and self consumption") +
         "\n";
}

// The installed service's files belong to its own user: set up as root,
// they would be root's, and its key in root's home.
std::string InstalledService() {
  // The empty head wraps the prose from the left margin. The commands are joined on unwrapped,
  // because Wrapped breaks only at spaces and would count their line breaks as part of a word.
  return Wrapped("",
                 "The installed service (corvantad.service) runs as the user corvanta with "
                 "--dir /var/lib/corvanta. Set it up as root with corvantad-config, which runs "
                 "\"corvantad --dir /var/lib/corvanta config\" as that user, with the key "
                 "beside its data:") +
         "  printf '%s\\n' \"$AMBER_KEY\" | sudo corvantad-config set \\\n"
         "      PriceDataSource.Type=Amber PriceDataSource.SiteID=01HXAMPLE \\\n"
         "      PriceDataSource.APIKey=-\n"
         "  sudo corvantad-config validate && sudo systemctl enable --now corvantad\n"
         "\n";
}

// `ownOptions`: the program's own entries, after those every program takes.
std::string Options(const std::string& helpText, const std::string& ownOptions = "") {
  // `ownOptions` is joined as it is, so it must already be laid out by Entry. DesktopHelp passes
  // --connect this way, which places it between --dry-run and --help.
  return "Options:\n" +
         Entry("--dir DIR", "the folder of Settings.ini, log.txt and Data; it must exist") +
         Entry("--dry-run",
               "run and decide as usual, but write no register to the inverter; each write "
               "left out is logged as \"Dry run: would write ...\"") +
         ownOptions + Entry("-h, --help", helpText) +
         Entry("--version", "show the version and exit") + "\n";
}

// `ownEntries`: the program's own variables, after the web services'.
std::string Environment(const std::string& ownEntries = "") {
  return "Environment:\n" +
         Entry("CORVANTA_AMBER_URL, CORVANTA_LOCALVOLTS_URL, CORVANTA_SOLCAST_URL",
               "another host for a web service (scheme, host and optional port), for tests "
               "and demonstrations") +
         ownEntries +
         Entry("CORVANTA_CA_FILE",
               "a further CA certificate (PEM) to trust; certificates are always checked") +
         Entry("CORVANTA_CREDENTIAL_KEY_FILE",
               "the key file that protects stored API keys; made on first use with mode "
               "0600. Without it, credential.key in the program's folder is used when it "
               "exists (a service keeps its key with its data)") +
         Entry("XDG_CONFIG_HOME",
               "otherwise, where that key is kept: "
               "$XDG_CONFIG_HOME/corvanta/credential.key (default "
               "~/.config/corvanta/credential.key), made on first use with mode 0600") +
         "\n";
}

// `secondOne`: what a second program on the folder does.
std::string Files(const std::string& defaultFolder, const std::string& secondOne) {
  // `secondOne` finishes the sentence about corvanta.lock and so has to start with a verb: "exits
  // 2" for the service, "watches it through corvanta.sock" for the desktop program. The number of
  // days for Data/ follows the archive's own constant.
  return Wrapped("", "Files, in the folder --dir names (default: " + defaultFolder + "):") +
         Entry("Settings.ini", "the settings, one section per component") +
         Entry("log.txt", "the log, appended to; reopened on SIGUSR1 (log rotation) and SIGHUP") +
         Entry(
             "corvanta.lock",
             "names the Corvanta that holds the folder while it runs; a second one " + secondOne) +
         Entry("corvanta.sock",
               "the status socket of the Corvanta that runs there (mode 0660: the folder's "
               "owner and group), removed when it stops") +
         Entry("Data/",
               "copies of the web services' answers, gzip-compressed (read them with "
               "zcat), kept " +
                   std::to_string(ArchiveRetentionDays) + " days") +
         Entry("EstimatedUsage.txt", "optional usage profile to import (lines H:MM,kW)") + "\n";
}

}  // namespace

std::string SettingsReference() {
  // Has to come first: the sections' types and the components made below depend on the class
  // registries being filled.
  RegisterComponentClasses();
  std::string text =
      "Settings (SECTION.KEY=VALUE), by section: the types it takes, its default first,\n"
      "and each type's keys:\n";
  // A fresh component of each type, for its defaults.
  TCorvantaConfig defaults;
  for (const std::string& section : TCorvantaConfig::Sections()) {
    const std::vector<TClassRef>& classes = TCorvantaConfig::SectionClasses(section);
    std::string types;
    for (TClassRef classType : classes) {
      const std::string name = classType->TypeStr();
      // The default type goes to the front and the others to the back: classes A, B (the default)
      // and C give "A", then "B | A", then "B | A | C". The blocks of keys below keep the order of
      // `classes`.
      if (classType->DefaultType()) {
        types.insert(0, name + (types.empty() ? "" : " | "));
      } else {
        types += (types.empty() ? "" : " | ") + name;
      }
    }
    text += "  " + section + ".Type = " + types + "\n";
    for (TClassRef classType : classes) {
      // Puts a new component of this type into the section, so the values read from it are that
      // type's defaults. The reference is taken afterwards and used only within this pass, since
      // the next replacement puts another component in its place.
      defaults.ReplaceComponent(section, classType->TypeStr());
      const TFactoryObject& component = *defaults.ComponentOf(section);
      text += "    " + classType->TypeStr() + ":";
      if (component.FieldsList().Count() == 0) text += " no keys";
      text += "\n";
      for (const auto& field : component.FieldsList()) text += KeyLine(*field, component);
    }
  }
  return text + "\n";
}

// The exit statuses at the end are fixed text, so a command that gains or changes an exit code
// needs its line changed here too, and in its own help where that lists them.
std::string ServiceHelp(const std::string& usage) {
  return usage + "\n" +
         Wrapped("",
                 "Manages a home battery behind a grid-connected solar inverter, without a "
                 "window. It reads the inverter over Modbus TCP, fetches export prices and a "
                 "solar forecast, and on every final price decides the battery's mode and rate "
                 "and writes it to the inverter. Standard output shows each decision, the "
                 "battery status and command as they change, the live values at most once a "
                 "minute, and every problem that stops decisions when it starts and when it "
                 "ends. SIGTERM or SIGINT stops it in order; SIGHUP reopens log.txt and reloads "
                 "Settings.ini; SIGUSR1 only reopens log.txt, after a log rotation.") +
         "\n" + Options("show this help and exit (config --help: the settings alone)") +
         ConfigCommands(ProgramOf(usage)) + StatusCommands() + RecordCommands() +
         SettingsReference() + Environment() + Files("the current directory", "exits 2") +
         InstalledService() +
         "Exit status:\n"
         "  0  stopped by SIGTERM or SIGINT, or the command succeeded\n"
         "  1  could not start (the reason is on standard error and in log.txt); history,\n"
         "     explain, replay: nothing recorded to read\n"
         "  2  a command line mistake, settings that do not validate, or another Corvanta\n"
         "     already runs in the folder\n"
         "  3  status: no Corvanta runs in the folder\n"
         "  4  status: its status cannot be read (permission denied, or no answer)\n"
         "  5  explain: the decision came out differently (a fault)\n";
}

std::string ConfigHelp(const std::string& usage) {
  return usage + "\n" + ConfigCommands(ProgramOf(usage)) + SettingsReference();
}

// Statuses 3 and 4 are also described in ServiceHelp's list, and the two have to change together.
std::string StatusHelp(const std::string& usage) {
  return usage + "\n" + StatusCommands() +
         "Exit status:\n"
         "  0  a Corvanta runs in the folder\n"
         "  3  none runs there\n"
         "  4  its status cannot be read (permission denied, or no answer)\n";
}

// Differs from the service when the folder is already held: the window then watches the holder, so
// status 2 covers only a holder that does not answer on its socket.
std::string DesktopHelp(const std::string& usage) {
  return usage + "\n" +
         Wrapped("",
                 "Manages a home battery behind a grid-connected solar inverter: the status "
                 "window shows the live values and the reasoning of the last decision, and "
                 "File > Settings edits the settings. The service corvantad does the same "
                 "without a window.") +
         "\n" +
         Wrapped("",
                 "A home needs one controller. Where one already runs (a Corvanta holds the "
                 "folder, or, without --dir, the installed service answers on "
                 "/var/lib/corvanta/corvanta.sock), the window watches it through its status "
                 "socket instead: the same rows, report and charts, \"(watching the service)\" "
                 "in its title, no connection to the inverter, and the settings read-only. "
                 "Watching the service takes membership of its group: sudo adduser \"$USER\" "
                 "corvanta, then log in again.") +
         "\n" +
         Options("show this help and exit",
                 Entry("--connect SOCKET",
                       "watch the Corvanta whose status socket is SOCKET, wherever it runs (ssh "
                       "-L /tmp/c.sock:/var/lib/corvanta/corvanta.sock box, then --connect "
                       "/tmp/c.sock)")) +
         ConfigCommands(ProgramOf(usage)) + SettingsReference() +
         Environment(Entry("CORVANTA_SERVICE_SOCKET",
                           "the installed service's status socket, watched when --dir is not "
                           "given (default /var/lib/corvanta/corvanta.sock), for tests and "
                           "demonstrations")) +
         Files("$XDG_DATA_HOME/corvanta, else ~/.local/share/corvanta",
               "watches it through corvanta.sock") +
         "Exit status:\n"
         "  0  the window was closed, or the command succeeded\n"
         "  1  could not start\n"
         "  2  a command line mistake, or another Corvanta holds the folder and does not\n"
         "     answer on its status socket\n";
}

}  // namespace corvanta
