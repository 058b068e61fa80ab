#include "common/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/FileUtils.h"
#include "common/StrUtils.h"

namespace corvanta {

namespace {

// The process id the holder wrote, or "unknown" while it has not yet (or
// the file is gone).
std::string HolderPid(const std::string& lockFile) {
  const int descriptor = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return "unknown";
  char buffer[32] = {};
  const ssize_t got = ::pread(descriptor, buffer, sizeof buffer - 1, 0);
  ::close(descriptor);
  const std::string text(Trim(std::string_view(buffer, got > 0 ? static_cast<size_t>(got) : 0)));
  return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? "unknown"
                                                                                   : text;
}

}  // namespace

TInstanceLock::TInstanceLock(const std::string& folder, const std::string& folderName) {
  const std::string directory = folder.empty() ? "." : folder;
  FDescriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FDescriptor < 0) {
    throw EFileError("Cannot open the folder \"" + directory + "\": " + std::strerror(errno));
  }
  const std::string lockFile = IncludeTrailingPathDelimiter(directory) + InstanceLockFileName;
  if (::flock(FDescriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(FDescriptor);
    if (error == EWOULDBLOCK) {
      throw EAlreadyRunning("Another Corvanta is already running in " + folderName + " (pid " +
                            HolderPid(lockFile) + ")");
    }
    throw EFileError("Cannot lock the folder \"" + directory + "\": " + std::strerror(error));
  }
  // Only a hint for the next one who finds the lock taken, so a failure to
  // write it costs nothing.
  const int hint =
      ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (hint >= 0) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    (void)!::write(hint, pid.data(), pid.size());
    ::close(hint);
  }
}

TInstanceLock::~TInstanceLock() {
  // Closing the descriptor releases the lock.
  ::close(FDescriptor);
}

}  // namespace corvanta
