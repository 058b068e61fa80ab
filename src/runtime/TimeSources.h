// The process-wide clock. Every reading of "now" goes through LocalNow() or
// UTCNow(), so installing a TMockTimeSource replaces the clock for every
// reader. A source is installed before worker threads start and is not
// replaced while they run.
//
// Two clocks: the wall clock (LocalNow, UTCNow) says which price interval is
// current and stamps what users read; the monotonic clock (MonotonicNow)
// times every safety guard, so a step of the wall clock, by an operator or
// a time service, can neither stretch nor cut one. A mock moves both as its
// time passes, and can step its wall clock alone (StepWallClock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/DateUtils.h"

namespace corvanta {

using TMonotonicClock = std::chrono::steady_clock;
using TMonotonicTime = TMonotonicClock::time_point;

class TTimeSource;
using TTimeSourceNotifyEvent = std::function<void(TTimeSource& sender)>;

class TTimeSource {
 public:
  virtual ~TTimeSource() = default;

  // The source's time; the system clock when `source` is null.
  static TDateTime LocalNow(const TTimeSource* source);
  static TDateTime UTCNow(const TTimeSource* source);
  static TMonotonicTime MonotonicNow(const TTimeSource* source);

  virtual void SetAlarmDateTime(TDateTime) {}
  virtual TDateTime GetAlarmDateTime() const { return 0; }
  void SetOnAlarm(TTimeSourceNotifyEvent handler) { FOnAlarm = std::move(handler); }
  void SendAlarm();

 protected:
  virtual TDateTime InternalLocalNow() const = 0;
  virtual TDateTime InternalUTCNow() const = 0;
  // The steady clock unless a source says otherwise.
  virtual TMonotonicTime InternalMonotonicNow() const { return TMonotonicClock::now(); }

 private:
  TTimeSourceNotifyEvent FOnAlarm;
};

// A clock that starts at a chosen time and either runs on in real time or
// stays frozen. Its UTC reading equals its local reading.
//
// Its monotonic clock runs and freezes with it. Time passing (each later
// SetDateTime, IncrementMockDateTime) moves both clocks by as much, so the
// guards see that time pass; StepWallClock moves the wall clock alone, as a
// clock set by hand does. Before its time is first set the mock reads the
// system clock.
class TMockTimeSource : public TTimeSource {
 public:
  TMockTimeSource() = default;
  explicit TMockTimeSource(TDateTime initialDateTime);
  // The text in the user's date and time format; EConvertError if it does not parse.
  explicit TMockTimeSource(const std::string& initialDateTimeText);

  TDateTime MockDateTime() const;
  // Must be later than the current mock time (EAssertionFailed otherwise).
  void SetDateTime(TDateTime value);
  void SetDateTime(const std::string& text);
  void SetDate(TDateTime date);
  void SetDate(const std::string& text);
  void SetTime(TDateTime time);
  void SetTime(const std::string& text);
  void IncrementMockDateTime(double minutes);
  // Sets the wall clock `by` days on (negative: back), the monotonic clock
  // unchanged; from the system's time when the mock time is not set.
  void StepWallClock(TDateTime by);
  // Back to the system clock; the monotonic clock runs on from where it is.
  void Reset();

  bool TimeMovesForward() const;
  void SetTimeMovesForward(bool value);

  void SetAlarmDateTime(TDateTime value) override;
  TDateTime GetAlarmDateTime() const override;

 protected:
  TDateTime InternalLocalNow() const override;
  TDateTime InternalUTCNow() const override { return InternalLocalNow(); }
  TMonotonicTime InternalMonotonicNow() const override;

 private:
  // Real time since both clocks were last set, none while frozen. Under the lock.
  TMonotonicClock::duration Elapsed() const;
  TDateTime LockedMockDateTime() const;
  // Takes the readings so far as the new starting point. Under the lock.
  void Rebase();
  // Fires the alarm if it is due; called without the lock held.
  void CheckAlarm();

  mutable std::mutex FMutex;
  // The real (steady) time at which both clocks were last set.
  TMonotonicTime FSetAt = TMonotonicClock::now();
  TDateTime FMockDateTime = 0;
  TMonotonicTime FMonotonicAt = FSetAt;
  TDateTime FAlarmDateTime = 0;
  bool FTimeMovesForward = true;
};

TDateTime LocalNow();
TDateTime UTCNow();
// The monotonic clock of the installed source: for every safety timer.
TMonotonicTime MonotonicNow();
int LocalDate();
// The local reading of the process clock at the moment `utc` (as UTCNow
// reads it): `utc` shifted by the clock's offset from UTC now, to the
// millisecond, however far apart its two readings are.
TDateTime LocalTimeOf(TDateTime utc);
// The system clock, whatever source is installed.
TDateTime SystemLocalNow();
TDateTime SystemUTCNow();
// The wall clock (UTC) at the monotonic moment `moment`, by the clocks as
// they read now: for messages and for what a timer is shown as.
TDateTime UTCAt(TMonotonicTime moment);
// The monotonic moment at which the wall clock (UTC) will read `utc`, by
// the clocks as they read now: a wall-clock time turned into a timer.
TMonotonicTime MonotonicAt(TDateTime utc);

// How far the wall clock may move against the monotonic clock between two
// looks before it counts as set (a time service's slews stay far below).
constexpr std::chrono::minutes WallClockStepLimit{1};

// Notices the wall clock being set: between two looks it moved more, or
// less, than the monotonic clock by over WallClockStepLimit.
//
//   TWallClockStepWatch watch;
//   if (const auto step = watch.Check()) LogWarning("Clock: " + WallClockStepText(*step));
//
// One thread at a time.
class TWallClockStepWatch {
 public:
  // The step since the last look (positive: set forward), when it is over
  // the limit; nullopt otherwise, and at the first look.
  std::optional<std::chrono::milliseconds> Check();

 private:
  bool FLooked = false;
  TDateTime FWall = 0;
  TMonotonicTime FMonotonic;
};

// "the wall clock was set back by 60 min 0 s", to go inside a sentence.
std::string WallClockStepText(std::chrono::milliseconds step);

// Installs `source` (null for the system clock), destroying the previous one.
void SetTimeSource(std::unique_ptr<TTimeSource> source);
// The installed mock source, installing a new one (not yet set) when there is none.
TMockTimeSource& MockTimeSource();

// While it lives, LocalNow, UTCNow and MonotonicNow read `source` on the
// thread that made it, and the installed source everywhere else: past
// decisions are worked out again on their own clock while the program runs
// on the real one. Scopes nest; each gives back the one before.
class TThreadTimeSourceScope {
 public:
  explicit TThreadTimeSourceScope(const TTimeSource& source);
  ~TThreadTimeSourceScope();
  TThreadTimeSourceScope(const TThreadTimeSourceScope&) = delete;
  TThreadTimeSourceScope& operator=(const TThreadTimeSourceScope&) = delete;

 private:
  const TTimeSource* FPrevious;
};

// "YYYYMMDD-HHMMSS" of a local date-time, or of LocalNow() for 0.
std::string GetDateTimeStr(TDateTime dateTime = 0);

}  // namespace corvanta
