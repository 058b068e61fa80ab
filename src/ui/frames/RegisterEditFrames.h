// Registers every component's edit frame with EditFrameFactory(). Called at
// program start on the main thread; later calls do nothing.
#pragma once

namespace corvanta {

void RegisterEditFrames();

}  // namespace corvanta
