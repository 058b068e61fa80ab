// Process facilities that differ between operating systems.
#pragma once

namespace corvanta {

// A debugger (on Linux: any tracer) is attached to this process.
bool IsDebuggerAttached();

// A write beyond the file-size limit (ulimit -f) then fails with an error
// that the writer reports, instead of a signal that ends the process
// without a word. Process-wide; idempotent.
void IgnoreFileSizeLimitSignal();

}  // namespace corvanta
