// One running Corvanta per folder: an advisory lock on a lock file in the
// program folder, held for the life of the object. Two programs on one
// folder would both poll the services and both command the inverter.
// The lock goes with the process however it ends, so a crash leaves no
// stale lock behind; the file itself stays and only tells who holds it.
//
//   TInstanceLock lock(ProgramFile(InstanceLockFileName), "/srv/corvanta");
//
// Main thread, at start.
#pragma once

#include <string>

#include "common/Exceptions.h"

namespace corvanta {

// Another process holds the folder's lock; the message names the folder and its process id.
CORVANTA_DECLARE_EXCEPTION(EAlreadyRunning, Exception);

constexpr const char* InstanceLockFileName = "corvanta.lock";

class TInstanceLock {
 public:
  // Takes the lock on `path` (creating the file) and writes this process's
  // id into it. EAlreadyRunning "Another Corvanta is already running in
  // <folder> (pid N)" when another process holds it; EFileError when the
  // file cannot be opened.
  TInstanceLock(const std::string& path, const std::string& folder);
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

 private:
  int FDescriptor = -1;
};

}  // namespace corvanta
