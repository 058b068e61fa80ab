/*
 * Answers every "now" from the calling thread's own source if a scope has set one, else from the
 * installed source, else from the system clocks. The mock keeps no ticking state: it works out
 * both of its readings on demand from a base plus the real time since FSetAt, and takes a new base
 * under FMutex before it changes how they run. Its alarm handler is called with that mutex
 * released. The remaining functions convert between wall clock and monotonic time, or compare how
 * far each has moved to notice that the wall clock was set.
 */
#include "runtime/TimeSources.h"

#include <cmath>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "common/Exceptions.h"

namespace corvanta {

namespace {

// Borrowed pointers to the source that SourceOwner() holds, atomic so that readers take no lock.
// The second is null unless the installed source is a mock.
std::atomic<TTimeSource*> InstalledSource{nullptr};
std::atomic<TMockTimeSource*> CurrentMockTimeSource{nullptr};
// This thread's own clock (TThreadTimeSourceScope); none most of the time.
thread_local const TTimeSource* ThreadSource = nullptr;

const TTimeSource* SourceOfThisThread() {
  return ThreadSource ? ThreadSource : InstalledSource.load();
}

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
  // UnixDateDelta is in days, so it is scaled to milliseconds; the cast makes that product 64-bit.
  return MillisecondsToDateTime(UnixMillisecondsNow() +
                                static_cast<int64_t>(UnixDateDelta) * MSecsPerDay);
}

TDateTime SystemLocalNow() { return UTCToLocal(SystemUTCNow()); }

TDateTime TTimeSource::LocalNow(const TTimeSource* source) {
  return source ? source->InternalLocalNow() : SystemLocalNow();
}

TDateTime TTimeSource::UTCNow(const TTimeSource* source) {
  return source ? source->InternalUTCNow() : SystemUTCNow();
}

TMonotonicTime TTimeSource::MonotonicNow(const TTimeSource* source) {
  return source ? source->InternalMonotonicNow() : TMonotonicClock::now();
}

void TTimeSource::SendAlarm() {
  if (FOnAlarm) FOnAlarm(*this);
}

TMockTimeSource::TMockTimeSource(TDateTime initialDateTime) { SetDateTime(initialDateTime); }

TMockTimeSource::TMockTimeSource(const std::string& initialDateTimeText) {
  SetDateTime(StrToDateTime(initialDateTimeText));
}

TMonotonicClock::duration TMockTimeSource::Elapsed() const {
  return FTimeMovesForward ? TMonotonicClock::now() - FSetAt : TMonotonicClock::duration::zero();
}

// A stored 0 means "not set" and is passed on as 0, so callers can fall back to the system clock.
// Otherwise the elapsed milliseconds are added as a fraction of a day: 43,200,000 ms after
// 45000.25 the reading is 45000.75.
TDateTime TMockTimeSource::LockedMockDateTime() const {
  if (FMockDateTime == 0) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed());
  return FMockDateTime + static_cast<double>(elapsed.count()) / MSecsPerDay;
}

// FSetAt must change last: both readings are worked out from the old one, and moving it first
// would lose the time since then.
void TMockTimeSource::Rebase() {
  FMockDateTime = LockedMockDateTime();
  FMonotonicAt += Elapsed();
  FSetAt = TMonotonicClock::now();
}

TDateTime TMockTimeSource::MockDateTime() const {
  std::lock_guard lock(FMutex);
  return LockedMockDateTime();
}

void TMockTimeSource::SetDateTime(TDateTime value) {
  {
    std::lock_guard lock(FMutex);
    const TDateTime current = LockedMockDateTime();
    // Checked before anything is changed, so a refused value leaves the clock as it was. An unset
    // mock reads 0 here and takes any value above that.
    Assert(value > current, "Mock DateTime should only move forward");
    Rebase();
    // Time passes for the guards too; setting the first time is no passing.
    if (current != 0) {
      // Moving the mock from 10:00 to 10:05 adds 300,000 ms to the monotonic clock, so a
      // five-minute guard runs out as it would in real time.
      FMonotonicAt += std::chrono::milliseconds(DateTimeToMilliseconds(value) -
                                                DateTimeToMilliseconds(current));
    }
    FMockDateTime = value;
  }
  // Called after the block has released FMutex, which CheckAlarm() locks itself; std::mutex cannot
  // be locked twice by one thread.
  CheckAlarm();
}

void TMockTimeSource::StepWallClock(TDateTime by) {
  {
    std::lock_guard lock(FMutex);
    Rebase();
    // Stepping an unset mock also sets it: from here on it runs from the system's time plus `by`.
    FMockDateTime = (FMockDateTime != 0 ? FMockDateTime : SystemLocalNow()) + by;
  }
  CheckAlarm();
}

TMonotonicTime TMockTimeSource::InternalMonotonicNow() const {
  std::lock_guard lock(FMutex);
  return FMonotonicAt + Elapsed();
}

void TMockTimeSource::SetDateTime(const std::string& text) { SetDateTime(StrToDateTime(text)); }

void TMockTimeSource::SetDate(TDateTime date) {
  // Keeps the time of day the clock reads now. The result goes through SetDateTime(), so a day
  // before the mock's current one is refused once the mock has been set.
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
  // On an unset mock this counts from the system's time and is the first setting, so the monotonic
  // clock does not jump with it.
  SetDateTime(InternalLocalNow() + minutes * OneMinute);
}

void TMockTimeSource::Reset() {
  std::lock_guard lock(FMutex);
  // Banks the monotonic time gained so far before the mock time is dropped. The alarm stays set
  // and is compared with the system's time from then on.
  Rebase();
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
  Rebase();
  // Changed only after Rebase(), because Elapsed() goes by this flag: thawing first would count
  // the frozen time as passed, and freezing first would drop the time since the last base.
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

// Runs only when the date-time is set, the wall clock is stepped or an alarm is set; time passing
// by itself fires nothing. The alarm is cleared under the lock before the handler runs, so it
// fires once, and the handler may read the clock or set the next alarm without a deadlock.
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

TDateTime LocalNow() { return TTimeSource::LocalNow(SourceOfThisThread()); }

TDateTime UTCNow() { return TTimeSource::UTCNow(SourceOfThisThread()); }

TMonotonicTime MonotonicNow() { return TTimeSource::MonotonicNow(SourceOfThisThread()); }

// Keeps only the address of `source`, which must outlive the scope. Scopes have to end on the
// thread that made them and in reverse order, or FPrevious would bring back the wrong source.
TThreadTimeSourceScope::TThreadTimeSourceScope(const TTimeSource& source)
    : FPrevious(ThreadSource) {
  ThreadSource = &source;
}

TThreadTimeSourceScope::~TThreadTimeSourceScope() { ThreadSource = FPrevious; }

TDateTime UTCAt(TMonotonicTime moment) {
  // Negative for a moment already past. With UTC at 12:00:00, a moment 90 s ahead gives 12:01:30.
  const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(moment - MonotonicNow());
  return MillisecondsToDateTime(DateTimeToMilliseconds(UTCNow()) + ahead.count());
}

TMonotonicTime MonotonicAt(TDateTime utc) {
  const TMonotonicTime now = MonotonicNow();
  return now +
         std::chrono::milliseconds(DateTimeToMilliseconds(utc) - DateTimeToMilliseconds(UTCNow()));
}

std::optional<std::chrono::milliseconds> TWallClockStepWatch::Check() {
  const TDateTime wall = UTCNow();
  const TMonotonicTime monotonic = MonotonicNow();
  const bool looked = FLooked;
  const TDateTime lastWall = FWall;
  const TMonotonicTime lastMonotonic = FMonotonic;
  // The new readings are stored before any return, so a step is reported once and the next look
  // measures from here.
  FLooked = true;
  FWall = wall;
  FMonotonic = monotonic;
  if (!looked) return std::nullopt;
  const std::chrono::milliseconds step =
      std::chrono::milliseconds(DateTimeToMilliseconds(wall) - DateTimeToMilliseconds(lastWall)) -
      std::chrono::duration_cast<std::chrono::milliseconds>(monotonic - lastMonotonic);
  // If the wall clock moved 3,610 s while the monotonic clock moved 10 s, the step is 3,600,000 ms
  // and is returned. A step of exactly the limit is not.
  if (step > WallClockStepLimit || step < -WallClockStepLimit) return step;
  return std::nullopt;
}

std::string WallClockStepText(std::chrono::milliseconds step) {
  // To the second: the two clocks are read a moment apart.
  const auto seconds = std::chrono::round<std::chrono::seconds>(
      step < std::chrono::milliseconds::zero() ? -step : step);
  // The sign is carried by the word alone, as `seconds` is already positive: -3,599,600 ms rounds
  // to 3,600 s and reads "back by 60 min 0 s".
  return std::string("the wall clock was set ") +
         (step < std::chrono::milliseconds::zero() ? "back" : "forward") + " by " +
         std::to_string(seconds.count() / 60) + " min " + std::to_string(seconds.count() % 60) +
         " s";
}

int LocalDate() { return static_cast<int>(DateOf(LocalNow())); }

TDateTime LocalTimeOf(TDateTime utc) {
  // The two readings are a moment apart, which would shift the result by
  // that moment (a time at a whole minute shown a minute early); a zone's
  // offset is whole minutes, so the moment is rounded away.
  const double offsetMinutes = std::round((LocalNow() - UTCNow()) * MinsPerDay);
  // Under a mock the local and UTC readings agree, so the offset rounds to 0 and `utc` comes back
  // unchanged.
  return utc + offsetMinutes / MinsPerDay;
}

void SetTimeSource(std::unique_ptr<TTimeSource> source) {
  auto& owner = SourceOwner();
  TTimeSource* raw = source.get();
  // The new pointer is published before the move below destroys the old source, so later readings
  // cannot pick up a dead one. A reader already using the old source is not waited for, which is
  // why sources are not replaced while workers run.
  InstalledSource.store(raw);
  if (CurrentMockTimeSource.load() != raw) {
    CurrentMockTimeSource.store(dynamic_cast<TMockTimeSource*>(raw));
  }
  owner.Source = std::move(source);
}

// The reference is good only until the next SetTimeSource(), which destroys the mock.
TMockTimeSource& MockTimeSource() {
  if (TMockTimeSource* mock = CurrentMockTimeSource.load()) return *mock;
  SetTimeSource(std::make_unique<TMockTimeSource>());
  return *CurrentMockTimeSource.load();
}

std::string GetDateTimeStr(TDateTime dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime == 0 ? LocalNow() : dateTime);
  char buffer[32];
  // Zero-padded fields make the texts sort in time order: 5 March 2024, 07:08:09 gives
  // 20240305-070809.
  std::snprintf(buffer, sizeof buffer, "%.4d%.2d%.2d-%.2d%.2d%.2d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return buffer;
}

}  // namespace corvanta
