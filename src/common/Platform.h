// Process facilities that differ between operating systems.
#pragma once

namespace corvanta {

// A debugger (on Linux: any tracer) is attached to this process.
bool IsDebuggerAttached();

}  // namespace corvanta
