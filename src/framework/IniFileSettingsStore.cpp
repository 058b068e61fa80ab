/*
 * Keeps an INI text as an ordered list of sections, each with ordered key and value pairs, and
 * serves settings from that image. Reads find the section named by the current Path() and then the
 * key, both ignoring case; numbers are converted from text on reading and to text on writing.
 * Changes touch only the image and set FModified, which UpdateFile clears once the text is on
 * disk. The destructor calls UpdateFile if a change is still pending and there is a file name.
 * ParseLines and SaveToStrings are the two directions between text and image.
 */
#include "framework/IniFileSettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <utility>

#include "common/Exceptions.h"
#include "common/FormatSettings.h"
#include "common/StrUtils.h"
#include "runtime/Logging.h"

namespace corvanta {

TIniFileSettingsStore::TIniFileSettingsStore(std::string fileName)
    : FFileName(std::move(fileName)) {
  if (FFileName.empty()) return;
  auto text = ReadTextFile(FFileName, FEncoding);
  if (text) {
    // FModified stays false after this first read, so a store that is only read from does not
    // rewrite its file.
    ParseLines(SplitLines(*text));
    return;
  }
  // A file that is there but cannot be read is not an empty one: taking it
  // for one would write defaults over every setting it holds.
  const int error = errno;
  if (FileExists(FFileName)) {
    throw EFileError("Cannot read file \"" + FFileName + "\": " + std::strerror(error));
  }
}

TIniFileSettingsStore::~TIniFileSettingsStore() {
  if (FFileName.empty() || !FModified) return;
  try {
    UpdateFile();
  } catch (const std::exception& e) {
    LogException(e, "TIniFileSettingsStore.Destroy");
  }
}

void TIniFileSettingsStore::UpdateFile() {
  Assert(!FFileName.empty(), "TIniFileSettingsStore.UpdateFile needs a file name");
  WriteFileAtomically(FFileName, EncodeText(StringData(), FEncoding));
  // Reached only when the write did not throw; after a failure the flag stays set and the
  // destructor tries again.
  FModified = false;
}

std::string TIniFileSettingsStore::StringData() const {
  std::string text;
  for (const std::string& line : SaveToStrings()) text += line + "\n";
  return text;
}

void TIniFileSettingsStore::LoadFromString(const std::string& text) {
  LoadFromStrings(SplitLines(text));
}

void TIniFileSettingsStore::LoadFromStrings(const std::vector<std::string>& lines) {
  // Without this, sections from the old image would count as the first of their name and the new
  // text's sections would be ignored as duplicates.
  FSections.clear();
  ParseLines(lines);
  FModified = true;
}

void TIniFileSettingsStore::LoadFromStream(std::istream& stream) {
  // A stream already read to its end may carry a fail state, in which seekg does nothing; clearing
  // it first lets the text be read from the start.
  stream.clear();
  stream.seekg(0);
  LoadFromString(std::string(std::istreambuf_iterator<char>(stream), {}));
}

// Each section ends with a blank line: section S with A set to 1 gives "[S]", "A=1" and "". A key
// that was read without '=' comes out as "Key=".
std::vector<std::string> TIniFileSettingsStore::SaveToStrings() const {
  std::vector<std::string> lines;
  for (const TSection& section : FSections) {
    lines.push_back("[" + section.Name + "]");
    for (const TEntry& entry : section.Entries) lines.push_back(entry.Key + "=" + entry.Value);
    lines.emplace_back();
  }
  return lines;
}

void TIniFileSettingsStore::SaveToStream(std::ostream& stream) const {
  stream.seekp(0);
  stream << StringData();
}

bool TIniFileSettingsStore::HasSection(const std::string& name) const {
  return FindSection(name) != nullptr;
}

// Matches the whole section name, not a prefix: erasing "A" leaves "A\B" in place. The store
// counts as modified even if nothing matched.
void TIniFileSettingsStore::EraseSection(const std::string& name) {
  std::erase_if(FSections, [&](const TSection& section) { return SameText(section.Name, name); });
  FModified = true;
}

void TIniFileSettingsStore::Clear() {
  FSections.clear();
  FModified = true;
}

// Appends to FSections without clearing it, so a caller that wants a fresh image empties it first.
// Warnings are those of this pass only.
void TIniFileSettingsStore::ParseLines(const std::vector<std::string>& lines) {
  FParseWarnings.clear();
  TSection* current = nullptr;
  bool ignoringDuplicate = false;
  for (size_t lineIndex = 0; lineIndex < lines.size(); ++lineIndex) {
    const std::string_view line = Trim(lines[lineIndex]);
    // Blank lines and ';' comments do not enter the image, so they are not carried into the text
    // written back.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() != ']') {
      // There is no continue here: the line goes on to the entry code below, and the section
      // opened before it stays current.
      FParseWarnings.push_back("line " + std::to_string(lineIndex + 1) + ": \"" +
                               std::string(line) +
                               "\" has no closing ']', so it opens no section and the settings "
                               "below it are not read as that section's");
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string name(Trim(line.substr(1, line.size() - 2)));
      // The first section of a name wins; a later one's keys are ignored.
      ignoringDuplicate = FindSection(name) != nullptr;
      if (!ignoringDuplicate) {
        FSections.push_back({name, {}});
        // The pointer stays good until FSections next grows, which in this loop happens only just
        // before it is set again.
        current = &FSections.back();
      }
      continue;
    }
    // Entries ahead of the first section header have nowhere to go and are dropped, as are those
    // under a repeated header.
    if (!current || ignoringDuplicate) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      current->Entries.push_back({std::string(line), ""});
    } else {
      // Only the first '=' splits, so "Mask = a=b" gives key "Mask" and value "a=b". The outer
      // ends were already trimmed with the line.
      current->Entries.push_back({std::string(TrimRight(line.substr(0, equals))),
                                  std::string(TrimLeft(line.substr(equals + 1)))});
    }
  }
}

const TIniFileSettingsStore::TSection* TIniFileSettingsStore::FindSection(
    const std::string& name) const {
  for (const TSection& section : FSections) {
    if (SameText(section.Name, name)) return &section;
  }
  return nullptr;
}

TIniFileSettingsStore::TSection* TIniFileSettingsStore::FindSection(const std::string& name) {
  // Casting const away is sound because this overload runs on a non-const store, whose sections
  // are not const either.
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

// Returns the first match, the same entry that InternalSetString updates, so a key that occurs
// twice reads back what was last set. The pointer is valid only until the entries or sections
// change.
const TIniFileSettingsStore::TEntry* TIniFileSettingsStore::FindEntry(
    const std::string& name) const {
  const TSection* section = FindSection(Path());
  if (!section) return nullptr;
  for (const TEntry& entry : section->Entries) {
    if (SameText(entry.Key, name)) return &entry;
  }
  return nullptr;
}

// The clone gets its own copy of the sections and the same path but no file name, so its
// destructor writes nothing and later changes to either store do not reach the other.
std::unique_ptr<TSettingsStore> TIniFileSettingsStore::InternalClone() const {
  auto clone = std::make_unique<TIniFileSettingsStore>();
  clone->FSections = FSections;
  clone->SetPath(Path());
  return clone;
}

std::vector<std::string> TIniFileSettingsStore::InternalGetSubPaths() const {
  std::vector<std::string> subPaths;
  // The trailing backslash keeps siblings out: under path "A", section "A\B" gives "B" while "AB"
  // does not match. The whole remainder is returned, so "A\B\C" gives "B\C".
  const std::string prefix = Path().empty() ? "" : Path() + "\\";
  for (const TSection& section : FSections) {
    if (!StartsText(prefix, section.Name)) continue;
    std::string subPath = section.Name.substr(prefix.size());
    if (std::find(subPaths.begin(), subPaths.end(), subPath) == subPaths.end()) {
      subPaths.push_back(std::move(subPath));
    }
  }
  return subPaths;
}

bool TIniFileSettingsStore::InternalValueExists(const std::string& name) const {
  return FindEntry(name) != nullptr;
}

std::string TIniFileSettingsStore::InternalGetString(const std::string& name,
                                                     const std::string& defaultValue) const {
  const TEntry* entry = FindEntry(name);
  return entry ? entry->Value : defaultValue;
}

int32_t TIniFileSettingsStore::InternalGetInteger(const std::string& name,
                                                  int32_t defaultValue) const {
  const TEntry* entry = FindEntry(name);
  // Text that does not convert to a number yields the default, just as a missing key does.
  return entry ? TryStrToInt(entry->Value).value_or(defaultValue) : defaultValue;
}

int64_t TIniFileSettingsStore::InternalGetInt64(const std::string& name,
                                                int64_t defaultValue) const {
  const TEntry* entry = FindEntry(name);
  return entry ? TryStrToInt64(entry->Value).value_or(defaultValue) : defaultValue;
}

double TIniFileSettingsStore::InternalGetFloat(const std::string& name, double defaultValue) const {
  const TEntry* entry = FindEntry(name);
  if (!entry) return defaultValue;
  // The file is '.'-text whatever the locale; a decimal comma is what
  // earlier versions wrote under a decimal-comma locale.
  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = ',';
  // The '.' reading wins when it succeeds; "1,5" fails it and is read as 1.5 by the second. The
  // argument of value_or is evaluated either way, so the fallback has to be a form that returns a
  // default.
  return TryStrToFloat(entry->Value, TFormatSettings::Invariant())
      .value_or(StrToFloatDef(entry->Value, defaultValue, comma));
}

void TIniFileSettingsStore::InternalSetString(const std::string& name, const std::string& value) {
  // A line break would end the entry early and let the rest of the value
  // become keys or sections of its own.
  if (value.find_first_of("\r\n") != std::string::npos) {
    throw EConvertError("The value of setting " + name + " cannot contain a line break");
  }
  TSection* section = FindSection(Path());
  if (!section) {
    FSections.push_back({Path(), {}});
    section = &FSections.back();
  }
  FModified = true;
  for (TEntry& entry : section->Entries) {
    if (SameText(entry.Key, name)) {
      // An existing entry keeps its position and the spelling of its key; only the value changes.
      entry.Value = value;
      return;
    }
  }
  section->Entries.push_back({name, value});
}

void TIniFileSettingsStore::InternalSetInteger(const std::string& name, int32_t value) {
  InternalSetString(name, std::to_string(value));
}

void TIniFileSettingsStore::InternalSetInt64(const std::string& name, int64_t value) {
  InternalSetString(name, std::to_string(value));
}

void TIniFileSettingsStore::InternalSetFloat(const std::string& name, double value) {
  // Written with the invariant format, the one InternalGetFloat tries first, so the text does not
  // depend on the user's locale.
  InternalSetString(name, FloatToStr(value, TFormatSettings::Invariant()));
}

void TIniFileSettingsStore::InternalDeletePath(const std::string& fullPath) {
  EraseSection(fullPath);
}

void TIniFileSettingsStore::InternalDeleteValue(const std::string& name) {
  TSection* section = FindSection(Path());
  if (!section) return;
  const size_t before = section->Entries.size();
  // Removes each entry of that name; if a repeated key lost only its first entry, the next one
  // would become visible to FindEntry.
  std::erase_if(section->Entries, [&](const TEntry& entry) { return SameText(entry.Key, name); });
  // The size shows whether anything went, so deleting an absent value does not cause a write.
  if (section->Entries.size() != before) FModified = true;
}

}  // namespace corvanta
