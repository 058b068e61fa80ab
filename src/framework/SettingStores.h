// Path-based typed access to settings. A store has a current path that
// selects a section ("BatteryManager", "A\B"); getters return the caller's
// default when a key is missing or its text does not convert.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/EnumUtils.h"

namespace corvanta {

CORVANTA_ENUM(TAccessMode, uint8_t, amReadWrite, amReadOnly);

class TSettingsStore {
 public:
  virtual ~TSettingsStore() = default;

  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& path);
  // "\X" is absolute, ".." goes up one level, anything else is relative.
  std::string GetFullPath(const std::string& newPath) const;
  void ChangePath(const std::string& newPath) { SetPath(GetFullPath(newPath)); }

  TAccessMode AccessMode() const { return FAccessMode; }
  void SetAccessMode(TAccessMode mode) { InternalSetAccessMode(mode); }

  // A new independent store with the same content and path; it never writes to disk.
  std::unique_ptr<TSettingsStore> Clone() const { return InternalClone(); }

  std::string GetString(const std::string& name, const std::string& defaultValue) const;
  int32_t GetInteger(const std::string& name, int32_t defaultValue) const;
  int64_t GetInt64(const std::string& name, int64_t defaultValue) const;
  double GetFloat(const std::string& name, double defaultValue) const;
  bool GetBoolean(const std::string& name, bool defaultValue) const;

  void SetString(const std::string& name, const std::string& value);
  void SetInteger(const std::string& name, int32_t value);
  void SetInt64(const std::string& name, int64_t value);
  void SetFloat(const std::string& name, double value);
  void SetBoolean(const std::string& name, bool value);

  bool ValueExists(const std::string& name) const;
  // Erases the section GetFullPath(path); deeper sections are kept.
  void DeletePath(const std::string& path);
  void DeleteValue(const std::string& name);
  // The section names below the current path, relative to it, in file order.
  std::vector<std::string> GetSubPaths() const;

 protected:
  virtual void InternalPathChanged() {}
  virtual void InternalSetAccessMode(TAccessMode mode) { FAccessMode = mode; }
  virtual std::unique_ptr<TSettingsStore> InternalClone() const = 0;
  virtual std::vector<std::string> InternalGetSubPaths() const = 0;
  virtual bool InternalValueExists(const std::string& name) const = 0;
  virtual std::string InternalGetString(const std::string& name,
                                        const std::string& defaultValue) const = 0;
  virtual int32_t InternalGetInteger(const std::string& name, int32_t defaultValue) const = 0;
  virtual int64_t InternalGetInt64(const std::string& name, int64_t defaultValue) const = 0;
  virtual double InternalGetFloat(const std::string& name, double defaultValue) const = 0;
  virtual bool InternalGetBoolean(const std::string& name, bool defaultValue) const;
  virtual void InternalSetString(const std::string& name, const std::string& value) = 0;
  virtual void InternalSetInteger(const std::string& name, int32_t value) = 0;
  virtual void InternalSetInt64(const std::string& name, int64_t value) = 0;
  virtual void InternalSetFloat(const std::string& name, double value) = 0;
  virtual void InternalSetBoolean(const std::string& name, bool value);
  virtual void InternalDeletePath(const std::string& fullPath) = 0;
  virtual void InternalDeleteValue(const std::string& name) = 0;

 private:
  TAccessMode FAccessMode = amReadWrite;
  std::string FPath;
};

}  // namespace corvanta
