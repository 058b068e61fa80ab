// One running Corvanta per folder: an advisory lock on the program folder
// itself, held for the life of the object. Two programs on one folder would
// both poll the services and both command the inverter. The lock goes with
// the process however it ends, so a crash leaves no stale lock behind; and
// as it is the folder that is locked, no file deleted from it (the lock
// file included) lets a second program in. The lock file only tells who
// holds the lock.
//
//   TInstanceLock lock("/srv/corvanta/", "/srv/corvanta");
//
// Main thread, at start.
#pragma once

#include <string>

#include "common/Exceptions.h"

namespace corvanta {

// Another process holds the folder's lock; the message names the folder and its process id.
CORVANTA_DECLARE_EXCEPTION(EAlreadyRunning, Exception);

// In the program folder: the id of the process that holds its lock.
constexpr const char* InstanceLockFileName = "corvanta.lock";

class TInstanceLock {
 public:
  // Locks `folder` ("" for the current directory), shown as `folderName`,
  // and writes this process's id into its InstanceLockFileName.
  // EAlreadyRunning "Another Corvanta is already running in <folderName>
  // (pid N)" when another holds it (N "unknown" when its lock file does not
  // say); EFileError when the folder cannot be opened or locked.
  TInstanceLock(const std::string& folder, const std::string& folderName);
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

 private:
  // The open folder, whose descriptor holds the lock.
  int FDescriptor = -1;
};

}  // namespace corvanta
