// The version of the Corvanta programs: the build's project version, the
// same for the service and the desktop program.
#pragma once

namespace corvanta {

// "0.1.0"
const char* ProgramVersion();

}  // namespace corvanta
