#include "PriceSourceTestFixture.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>

#include "common/FileUtils.h"
#include "common/ProgramFolders.h"
#include "framework/FieldsList.h"
#include "runtime/MainThreadQueue.h"
#include "runtime/TimeSources.h"

namespace corvanta::test {

void PriceSourceTest::SetUp() {
  SetProgramFolder(Folder.Path());
  ForceDirectories(DataFolder());
}

void PriceSourceTest::TearDown() {
  // Work queued by sources of this test is dropped with them; run the rest.
  ProcessMainThreadQueue();
  SetTimeSource(nullptr);
  SetProgramFolder("");
}

void PriceSourceTest::LoadInto(TFactoryObject& source, const std::string& settings) {
  TObjectUtils::RegisterClass(source.ClassType());
  TIniFileSettingsStore store;
  store.LoadFromString("[PriceDataSource]\n" + settings);
  store.ChangePath("PriceDataSource");
  source.ResetToDefaults();
  source.LoadSettings(store);
}

void PriceSourceTest::SetNow(TDateTime utc) {
  // Later on the frozen clock: that much time passes, for the monotonic
  // clock too, so the polling's waits see it pass.
  if (MockTimeSource().MockDateTime() != 0 && utc > Now()) {
    MockTimeSource().SetDateTime(utc);
    return;
  }
  // Else a fresh frozen clock, so a test may also start over at an earlier time.
  SetTimeSource(nullptr);
  MockTimeSource().SetTimeMovesForward(false);
  MockTimeSource().SetDateTime(utc);
}

TDateTime PriceSourceTest::Now() { return MockTimeSource().MockDateTime(); }

void PriceSourceTest::SetZonedNow(TDateTime utc) {
  SetTimeSource(std::make_unique<test::TZonedFrozenClock>(utc));
}

void PriceSourceTest::Advance(int milliseconds) {
  SetNow(MillisecondsToDateTime(DateTimeToMilliseconds(Now()) + milliseconds));
}

void PriceSourceTest::Tick(TPollingGridPriceDataSource& source) {
  std::exception_ptr failure;
  std::thread timerThread([&] {
    try {
      source.OnTimer();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  timerThread.join();
  if (failure) std::rethrow_exception(failure);
}

std::vector<std::string> PriceSourceTest::DataFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool PriceSourceTest::LockIsFree(const TGridPriceDataSource& source) {
  bool free = false;
  std::thread other([&] {
    free = source.CriticalSection()->TryAcquire();
    if (free) source.CriticalSection()->Release();
  });
  other.join();
  return free;
}

std::string AmberElement(const std::string& type, const std::string& channel,
                         const std::string& start, const std::string& end,
                         const std::string& perKwh, const std::string& extra) {
  // The members a real answer carries, the ones the source ignores included.
  return R"({"type":")" + type + R"(","date":"2024-01-31","duration":5,"startTime":")" + start +
         R"(","endTime":")" + end + R"(","nemTime":")" + end + R"(","perKwh":)" + perKwh +
         R"(,"renewables":45.2,"spotPerKwh":8.1,"channelType":")" + channel +
         R"(","spikeStatus":"none","tariffInformation":{"period":"offPeak"},"descriptor":"low")" +
         extra + "}";
}

}  // namespace corvanta::test
