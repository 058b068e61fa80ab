// What the price source tests share: a real local HTTPS server standing in
// for both services, a scratch program folder with its Data folder, a frozen
// clock, Brisbane time (UTC+10, no daylight saving) and sources loaded from
// settings text the way the program loads them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HttpsTestServer.h"
#include "TestSupport.h"
#include "common/DateUtils.h"
#include "framework/IniFileSettingsStore.h"
#include "prices/PollingGridPriceDataSource.h"

namespace corvanta::test {

class PriceSourceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A source of class T loaded from `settings` ("Key=Value" lines of its section).
  template <class T>
  std::unique_ptr<T> Load(const std::string& settings) {
    auto source = std::make_unique<T>();
    LoadInto(*source, settings);
    return source;
  }

  // Freezes the clock at `utc` (the mock clock reads the same as UTC and
  // local); a later time than the clock's lets that much time pass on the
  // monotonic clock too. No thread of a source may be running.
  static void SetNow(TDateTime utc);
  static TDateTime Now();
  static void Advance(int milliseconds);
  // Freezes a clock at `utc` whose local reading is that instant in the zone
  // in force, as the system clock's is. The mock clock reads the same for
  // both, so only this one shows which of the two a step used. No thread of
  // a source may be running.
  static void SetZonedNow(TDateTime utc);

  // One poll tick on a thread of its own, as the timer runs it, so OnUpdate
  // is queued rather than run inline. An exception of the tick is rethrown.
  static void Tick(TPollingGridPriceDataSource& source);

  // The names of the files in Data, sorted.
  std::vector<std::string> DataFiles() const;
  // False when another thread cannot take the source's lock at once.
  static bool LockIsFree(const TGridPriceDataSource& source);

  THttpsTestServer Server;
  TScopedEnvironmentVariable TrustTestCA{"CORVANTA_CA_FILE", Server.CAFile()};
  TScopedEnvironmentVariable AmberHost{"CORVANTA_AMBER_URL", Server.BaseURL()};
  TScopedEnvironmentVariable LocalVoltsHost{"CORVANTA_LOCALVOLTS_URL", Server.BaseURL()};
  TScopedTimeZone Brisbane{"Australia/Brisbane"};
  TTempDirectory Folder;

 private:
  static void LoadInto(TFactoryObject& source, const std::string& settings);
};

// An Amber answer element; `extra` is appended inside the object (for
// example R"(,"estimate":false)").
std::string AmberElement(const std::string& type, const std::string& channel,
                         const std::string& start, const std::string& end,
                         const std::string& perKwh, const std::string& extra = "");

}  // namespace corvanta::test
