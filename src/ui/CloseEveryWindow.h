// What a stop signal (SIGTERM, SIGINT, SIGHUP) does to the desktop program:
// the modal dialogs open, innermost first, end as their Cancel or Close
// would, then every window closes, so Qt's loop ends as when the user
// closes the last window. No dialog the program shows can hold a stop up.
//
//   QueueForMainThread([] { CloseEveryWindow(); });   // from the signal's thread
//
// Main (GUI) thread only.
#pragma once

namespace corvanta {

void CloseEveryWindow();

}  // namespace corvanta
