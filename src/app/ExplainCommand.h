// "corvantad explain TIME|last": the decision in force at a local time
// ("2026-12-18 14:05", "14:05" for today, or "last" for the latest), as the
// history recorded it, and that decision made again by the decision rules
// from the settings and inputs recorded with it. It opens History.db
// read-only, so it runs while the service writes.
//
// Exit status: 0 the same decision (or nothing to re-derive), 1 no history
// or no decision then, 2 a wrong word, 5 re-derived differently: a fault,
// also written to the program's log.
#pragma once

#include <optional>
#include <string>

#include "app/CommandLine.h"
#include "common/DateUtils.h"

namespace corvanta {

// The local time a TIME word names, `localNow` giving today's date for a
// time alone; none when it names none.
std::optional<TDateTime> ExplainTimeOf(const std::string& text, TDateTime localNow);

// The "explain" command of the service's command table, with its help.
TCommand ExplainCommand();

}  // namespace corvanta
