/*
 * Resolves section paths and hands each typed read or write to a virtual Internal method, so a
 * concrete store supplies only the storage. Calls carry just a value name; which section they mean
 * depends on the current path, so the path has to be set first. Booleans have no storage of their
 * own here and travel through the integer methods.
 */
#include "framework/SettingStores.h"

namespace corvanta {

void TSettingsStore::SetPath(const std::string& path) {
  FPath = path;
  // The new path is already stored when the hook runs, so an override can read Path(). It runs
  // even when the path has not changed.
  InternalPathChanged();
}

std::string TSettingsStore::GetFullPath(const std::string& newPath) const {
  // Only the first backslash goes: "\A\B" gives "A\B", and "\" alone gives the empty root path.
  if (!newPath.empty() && newPath.front() == '\\') return newPath.substr(1);
  if (newPath == "..") {
    // From "A\B" this leaves "A"; from "A" or the root it leaves the empty path.
    const size_t last = FPath.rfind('\\');
    return last == std::string::npos ? std::string() : FPath.substr(0, last);
  }
  if (FPath.empty()) return newPath;
  if (newPath.empty()) return FPath;
  return FPath + "\\" + newPath;
}

std::string TSettingsStore::GetString(const std::string& name,
                                      const std::string& defaultValue) const {
  return InternalGetString(name, defaultValue);
}

int32_t TSettingsStore::GetInteger(const std::string& name, int32_t defaultValue) const {
  return InternalGetInteger(name, defaultValue);
}

int64_t TSettingsStore::GetInt64(const std::string& name, int64_t defaultValue) const {
  return InternalGetInt64(name, defaultValue);
}

double TSettingsStore::GetFloat(const std::string& name, double defaultValue) const {
  return InternalGetFloat(name, defaultValue);
}

bool TSettingsStore::GetBoolean(const std::string& name, bool defaultValue) const {
  return InternalGetBoolean(name, defaultValue);
}

void TSettingsStore::SetString(const std::string& name, const std::string& value) {
  InternalSetString(name, value);
}

void TSettingsStore::SetInteger(const std::string& name, int32_t value) {
  InternalSetInteger(name, value);
}

void TSettingsStore::SetInt64(const std::string& name, int64_t value) {
  InternalSetInt64(name, value);
}

void TSettingsStore::SetFloat(const std::string& name, double value) {
  InternalSetFloat(name, value);
}

void TSettingsStore::SetBoolean(const std::string& name, bool value) {
  InternalSetBoolean(name, value);
}

bool TSettingsStore::ValueExists(const std::string& name) const {
  return InternalValueExists(name);
}

void TSettingsStore::DeletePath(const std::string& path) { InternalDeletePath(GetFullPath(path)); }

void TSettingsStore::DeleteValue(const std::string& name) { InternalDeleteValue(name); }

std::vector<std::string> TSettingsStore::GetSubPaths() const { return InternalGetSubPaths(); }

bool TSettingsStore::InternalGetBoolean(const std::string& name, bool defaultValue) const {
  // Any nonzero integer reads as true.
  return InternalGetInteger(name, defaultValue ? 1 : 0) != 0;
}

void TSettingsStore::InternalSetBoolean(const std::string& name, bool value) {
  InternalSetInteger(name, value ? 1 : 0);
}

}  // namespace corvanta
