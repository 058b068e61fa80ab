// The command line of corvantad, the service program without a window:
//
//   corvantad [--dir DIR]                      run until SIGINT or SIGTERM
//   corvantad [--dir DIR] config show | validate | set SECTION.KEY=VALUE...
//   corvantad --help | --version | config --help
//
// Settings.ini, log.txt and the Data folder live in DIR (default: the
// current directory). Runs on the main thread.
#pragma once

#include "app/CommandLine.h"

namespace corvanta {

const TCommandLine& ServiceCommandLine();

}  // namespace corvanta
