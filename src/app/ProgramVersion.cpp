#include "app/ProgramVersion.h"

namespace corvanta {

// CORVANTA_VERSION comes from the build (the project's version).
const char* ProgramVersion() { return CORVANTA_VERSION; }

}  // namespace corvanta
