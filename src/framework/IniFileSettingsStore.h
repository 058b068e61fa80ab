// The settings store over an INI file: an in-memory image of the whole file
// that is written back in one go (atomically) after a change. The file is
// read in the encoding its byte-order mark names and written back in it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "common/FileUtils.h"
#include "framework/SettingStores.h"

namespace corvanta {

class TIniFileSettingsStore : public TSettingsStore {
 public:
  // With a file name the file is read now (a missing file gives an empty
  // image; one that exists but cannot be read raises EFileError) and written
  // back when the store is destroyed after a change. With an empty name the
  // store lives in memory only.
  explicit TIniFileSettingsStore(std::string fileName = "");
  // Writes a changed image first; a write that fails there is logged, so
  // callers that must see the error call UpdateFile() before releasing.
  ~TIniFileSettingsStore() override;

  const std::string& FileName() const { return FFileName; }
  bool Modified() const { return FModified; }

  // Writes the whole file now; EFileError leaves the old file intact.
  void UpdateFile();
  // The text UpdateFile would write, one line break after every line.
  std::string StringData() const;
  void LoadFromString(const std::string& text);
  void LoadFromStrings(const std::vector<std::string>& lines);
  void LoadFromStream(std::istream& stream);
  std::vector<std::string> SaveToStrings() const;
  void SaveToStream(std::ostream& stream) const;

  // What the last read found amiss in the text, one line each, naming the
  // line ("line 7: ..."): a section header without its closing ']', which
  // opens no section. The lines are still read by the rules above.
  const std::vector<std::string>& ParseWarnings() const { return FParseWarnings; }

  bool HasSection(const std::string& name) const;
  void EraseSection(const std::string& name);
  void Clear();

 protected:
  std::unique_ptr<TSettingsStore> InternalClone() const override;
  std::vector<std::string> InternalGetSubPaths() const override;
  bool InternalValueExists(const std::string& name) const override;
  std::string InternalGetString(const std::string& name,
                                const std::string& defaultValue) const override;
  int32_t InternalGetInteger(const std::string& name, int32_t defaultValue) const override;
  int64_t InternalGetInt64(const std::string& name, int64_t defaultValue) const override;
  double InternalGetFloat(const std::string& name, double defaultValue) const override;
  void InternalSetString(const std::string& name, const std::string& value) override;
  void InternalSetInteger(const std::string& name, int32_t value) override;
  void InternalSetInt64(const std::string& name, int64_t value) override;
  void InternalSetFloat(const std::string& name, double value) override;
  void InternalDeletePath(const std::string& fullPath) override;
  void InternalDeleteValue(const std::string& name) override;

 private:
  struct TEntry {
    std::string Key;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };

  const TSection* FindSection(const std::string& name) const;
  TSection* FindSection(const std::string& name);
  const TEntry* FindEntry(const std::string& name) const;
  void ParseLines(const std::vector<std::string>& lines);

  std::string FFileName;
  TTextEncoding FEncoding = TTextEncoding::Utf8;
  std::vector<TSection> FSections;
  bool FModified = false;
  std::vector<std::string> FParseWarnings;
};

}  // namespace corvanta
