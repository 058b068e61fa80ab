/*
 * Sends state changes to systemd as KEY=VALUE messages through sd_notify, and works out how often
 * the main loop has to report to the watchdog.
 */
#include "app/ServiceManagerNotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace corvanta {

namespace {

void Notify(const std::string& message) {
  // A manager that cannot be told is no reason to stop managing the battery.
  (void)sd_notify(0, message.c_str());
}

}  // namespace

void TServiceManagerNotifier::Ready() const { Notify("READY=1"); }

void TServiceManagerNotifier::Reloading() const { Notify("RELOADING=1"); }

void TServiceManagerNotifier::Stopping() const { Notify("STOPPING=1"); }

void TServiceManagerNotifier::Status(const std::string& text) const {
  std::string line = text;
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  Notify("STATUS=" + line);
}

void TServiceManagerNotifier::Watchdog() const { Notify("WATCHDOG=1"); }

std::optional<std::chrono::milliseconds> TServiceManagerNotifier::WatchdogInterval() const {
  uint64_t usec = 0;
  // Zero means no watchdog for this process and a negative value an error; both give no interval.
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  // Half the limit leaves room for a late call: 30000000 microseconds give 15000 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec / 2));
}

}  // namespace corvanta
