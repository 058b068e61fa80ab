// The command line of corvantad, the service program without a window:
//
//   corvantad [--dir DIR] [--dry-run]          run until SIGINT or SIGTERM
//   corvantad [--dir DIR] config show | validate | set SECTION.KEY=VALUE...
//   corvantad [--dir DIR] status [--json] [--watch]   the running program's status
//   corvantad --help | --version | config --help | status --help
//
// Settings.ini, log.txt and the Data folder live in DIR (default: the
// current directory). Runs on the main thread.
#pragma once

#include "app/CommandLine.h"

namespace corvanta {

const TCommandLine& ServiceCommandLine();

}  // namespace corvanta
