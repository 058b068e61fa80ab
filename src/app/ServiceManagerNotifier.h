// What the service tells the service manager that started it (systemd, for
// a unit of Type=notify): when it is ready, reloading or stopping, a one-line
// status for `systemctl status`, and that its main loop still turns, for the
// watchdog. Without a manager listening (NOTIFY_SOCKET unset: a terminal, a
// test) every call does nothing.
//
//   TServiceManagerNotifier manager;
//   manager.Ready();                       // components enabled
//   manager.Status("Force Export 5.00 kW since 19:51");
//   if (auto every = manager.WatchdogInterval()) ...  // call Watchdog() that often
//   manager.Stopping();
//
// Any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvanta {

class TServiceManagerNotifier {
 public:
  void Ready() const;
  // A reload of the settings began; Ready() again when it is done.
  void Reloading() const;
  void Stopping() const;
  // Shown by `systemctl status`; line breaks become spaces, so a text can
  // never add an assignment of its own to the message.
  void Status(const std::string& text) const;
  void Watchdog() const;
  // How often to call Watchdog: half the time the manager waits for it, or
  // nothing when the manager keeps no watchdog on this process.
  std::optional<std::chrono::milliseconds> WatchdogInterval() const;
};

}  // namespace corvanta
