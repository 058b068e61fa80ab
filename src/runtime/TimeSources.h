// The process-wide clock. Every reading of "now" goes through LocalNow() or
// UTCNow(), so installing a TMockTimeSource replaces the clock for every
// reader. A source is installed before worker threads start and is not
// replaced while they run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/DateUtils.h"

namespace corvanta {

class TTimeSource;
using TTimeSourceNotifyEvent = std::function<void(TTimeSource& sender)>;

class TTimeSource {
 public:
  virtual ~TTimeSource() = default;

  // The source's time; the system clock when `source` is null.
  static TDateTime LocalNow(const TTimeSource* source);
  static TDateTime UTCNow(const TTimeSource* source);

  virtual void SetAlarmDateTime(TDateTime) {}
  virtual TDateTime GetAlarmDateTime() const { return 0; }
  void SetOnAlarm(TTimeSourceNotifyEvent handler) { FOnAlarm = std::move(handler); }
  void SendAlarm();

 protected:
  virtual TDateTime InternalLocalNow() const = 0;
  virtual TDateTime InternalUTCNow() const = 0;

 private:
  TTimeSourceNotifyEvent FOnAlarm;
};

// A clock that starts at a chosen time and either runs on in real time or
// stays frozen. Its UTC reading equals its local reading.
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
  // Back to the system clock.
  void Reset();

  bool TimeMovesForward() const;
  void SetTimeMovesForward(bool value);

  void SetAlarmDateTime(TDateTime value) override;
  TDateTime GetAlarmDateTime() const override;

 protected:
  TDateTime InternalLocalNow() const override;
  TDateTime InternalUTCNow() const override { return InternalLocalNow(); }

 private:
  TDateTime LockedMockDateTime() const;
  // Fires the alarm if it is due; called without the lock held.
  void CheckAlarm();

  mutable std::mutex FMutex;
  TDateTime FStartUTCTime = 0;
  TDateTime FMockDateTime = 0;
  TDateTime FAlarmDateTime = 0;
  bool FTimeMovesForward = true;
};

TDateTime LocalNow();
TDateTime UTCNow();
int LocalDate();
// The local reading of the process clock at the moment `utc` (as UTCNow
// reads it): LocalNow shifted by how long ago that was.
TDateTime LocalTimeOf(TDateTime utc);
// The system clock, whatever source is installed.
TDateTime SystemLocalNow();
TDateTime SystemUTCNow();

// Installs `source` (null for the system clock), destroying the previous one.
void SetTimeSource(std::unique_ptr<TTimeSource> source);
// The installed mock source, installing a new one (not yet set) when there is none.
TMockTimeSource& MockTimeSource();

// "YYYYMMDD-HHMMSS" of a local date-time, or of LocalNow() for 0.
std::string GetDateTimeStr(TDateTime dateTime = 0);

}  // namespace corvanta
