#include "runtime/TimeSources.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/Exceptions.h"

namespace corvanta {

namespace {

std::atomic<TTimeSource*> InstalledSource{nullptr};
std::atomic<TMockTimeSource*> CurrentMockTimeSource{nullptr};

// Owns the installed source so it is destroyed at process end.
struct TInstalledSourceOwner {
  std::unique_ptr<TTimeSource> Source;
};
TInstalledSourceOwner& SourceOwner() {
  static TInstalledSourceOwner owner;
  return owner;
}

int64_t UnixMillisecondsNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

TDateTime SystemUTCNow() {
  return MillisecondsToDateTime(UnixMillisecondsNow() +
                                static_cast<int64_t>(UnixDateDelta) * MSecsPerDay);
}

TDateTime SystemLocalNow() {
  const int64_t ms = UnixMillisecondsNow();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
}

TDateTime TTimeSource::LocalNow(const TTimeSource* source) {
  return source ? source->InternalLocalNow() : SystemLocalNow();
}

TDateTime TTimeSource::UTCNow(const TTimeSource* source) {
  return source ? source->InternalUTCNow() : SystemUTCNow();
}

void TTimeSource::SendAlarm() {
  if (FOnAlarm) FOnAlarm(*this);
}

TMockTimeSource::TMockTimeSource(TDateTime initialDateTime) { SetDateTime(initialDateTime); }

TMockTimeSource::TMockTimeSource(const std::string& initialDateTimeText) {
  SetDateTime(StrToDateTime(initialDateTimeText));
}

TDateTime TMockTimeSource::LockedMockDateTime() const {
  if (!FTimeMovesForward || FMockDateTime == 0) return FMockDateTime;
  return FMockDateTime + (SystemUTCNow() - FStartUTCTime);
}

TDateTime TMockTimeSource::MockDateTime() const {
  std::lock_guard lock(FMutex);
  return LockedMockDateTime();
}

void TMockTimeSource::SetDateTime(TDateTime value) {
  {
    std::lock_guard lock(FMutex);
    Assert(value > LockedMockDateTime(), "Mock DateTime should only move forward");
    FMockDateTime = value;
    FStartUTCTime = SystemUTCNow();
  }
  CheckAlarm();
}

void TMockTimeSource::SetDateTime(const std::string& text) { SetDateTime(StrToDateTime(text)); }

void TMockTimeSource::SetDate(TDateTime date) {
  SetDateTime(DateOf(date) + TimeOf(InternalLocalNow()));
}

void TMockTimeSource::SetDate(const std::string& text) {
  auto date = TryStrToDate(text);
  if (!date) throw EConvertError("'" + text + "' is not a valid date");
  SetDate(*date);
}

void TMockTimeSource::SetTime(TDateTime time) {
  SetDateTime(DateOf(InternalLocalNow()) + TimeOf(time));
}

void TMockTimeSource::SetTime(const std::string& text) {
  auto time = TryStrToTime(text);
  if (!time) throw EConvertError("'" + text + "' is not a valid time");
  SetTime(*time);
}

void TMockTimeSource::IncrementMockDateTime(double minutes) {
  SetDateTime(InternalLocalNow() + minutes * OneMinute);
}

void TMockTimeSource::Reset() {
  std::lock_guard lock(FMutex);
  FMockDateTime = 0;
}

bool TMockTimeSource::TimeMovesForward() const {
  std::lock_guard lock(FMutex);
  return FTimeMovesForward;
}

void TMockTimeSource::SetTimeMovesForward(bool value) {
  std::lock_guard lock(FMutex);
  if (FTimeMovesForward == value) return;
  // Freezing keeps the time reached so far; thawing runs on from it.
  FMockDateTime = LockedMockDateTime();
  FStartUTCTime = SystemUTCNow();
  FTimeMovesForward = value;
}

void TMockTimeSource::SetAlarmDateTime(TDateTime value) {
  {
    std::lock_guard lock(FMutex);
    FAlarmDateTime = value;
  }
  CheckAlarm();
}

TDateTime TMockTimeSource::GetAlarmDateTime() const {
  std::lock_guard lock(FMutex);
  return FAlarmDateTime;
}

TDateTime TMockTimeSource::InternalLocalNow() const {
  const TDateTime mock = MockDateTime();
  return mock != 0 ? mock : SystemLocalNow();
}

void TMockTimeSource::CheckAlarm() {
  {
    std::lock_guard lock(FMutex);
    if (FAlarmDateTime <= 0) return;
    const TDateTime now = FMockDateTime != 0 ? LockedMockDateTime() : SystemLocalNow();
    if (now < FAlarmDateTime) return;
    FAlarmDateTime = 0;
  }
  SendAlarm();
}

TDateTime LocalNow() { return TTimeSource::LocalNow(InstalledSource.load()); }

TDateTime UTCNow() { return TTimeSource::UTCNow(InstalledSource.load()); }

int LocalDate() { return static_cast<int>(DateOf(LocalNow())); }

TDateTime LocalTimeOf(TDateTime utc) { return LocalNow() - (UTCNow() - utc); }

void SetTimeSource(std::unique_ptr<TTimeSource> source) {
  auto& owner = SourceOwner();
  TTimeSource* raw = source.get();
  InstalledSource.store(raw);
  if (CurrentMockTimeSource.load() != raw) {
    CurrentMockTimeSource.store(dynamic_cast<TMockTimeSource*>(raw));
  }
  owner.Source = std::move(source);
}

TMockTimeSource& MockTimeSource() {
  if (TMockTimeSource* mock = CurrentMockTimeSource.load()) return *mock;
  SetTimeSource(std::make_unique<TMockTimeSource>());
  return *CurrentMockTimeSource.load();
}

std::string GetDateTimeStr(TDateTime dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime == 0 ? LocalNow() : dateTime);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4d%.2d%.2d-%.2d%.2d%.2d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return buffer;
}

}  // namespace corvanta
