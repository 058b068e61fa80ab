// "corvantad status [--json] [--watch]": what the Corvanta that runs in the
// folder shows, read through its status socket (StatusSocket.h). It only
// reads: it takes no lock and writes to no inverter.
//
//   (no option)  a summary that fits a screen: a first line with the command
//                in force, the price it was decided on, the battery and the
//                inverter; then the status rows, the Why line, and any
//                problem or guard
//   --json       the status answer as the program sent it, one line of JSON
//   --watch      follows the program: a summary (or a line of JSON) for each
//                change, until the program stops or SIGINT, SIGTERM or SIGHUP
//
// Exit status, as a service's status check gives it: 0 a program runs in the
// folder (and, with --watch, it stopped or the watch was interrupted), 3 none
// does, 4 it cannot be told (the socket may not be opened by this user, or
// the program does not answer).
#pragma once

#include <string>

#include "app/CommandLine.h"
#include "common/DateUtils.h"

namespace corvanta {

// The "status" command of the service's command table, with its help.
TCommand StatusCommand();

// The summary of `status` (a status answer line) as `corvantad status`
// prints it when the time is `utcNow`: times in local HH:MM, numbers with
// '.' decimals whatever the locale. EConvertError when the line is not a
// status answer.
//
//   Force Export 5.00 kW since 19:51 — high price 130.4 c/kWh, floor 11.0 c/kWh;
//     battery 77 %, 7.9 kWh; inverter OK, last reading 1 s ago       (one line)
//     Battery Status: OK
//     ...
//   Why: 130.4 c/kWh is at or above the floor 11.0 c/kWh ... → Force Export 5.00 kW
std::string StatusSummary(const std::string& status, TDateTime utcNow);

}  // namespace corvanta
