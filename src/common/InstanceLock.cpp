#include "common/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/StrUtils.h"

namespace corvanta {

namespace {

// The process id the holder wrote, or "unknown" while it has not yet.
std::string HolderPid(int descriptor) {
  char buffer[32] = {};
  const ssize_t got = ::pread(descriptor, buffer, sizeof buffer - 1, 0);
  const std::string text(Trim(std::string_view(buffer, got > 0 ? static_cast<size_t>(got) : 0)));
  return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? "unknown"
                                                                                   : text;
}

}  // namespace

TInstanceLock::TInstanceLock(const std::string& path, const std::string& folder) {
  FDescriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (FDescriptor < 0) {
    throw EFileError("Cannot open the lock file \"" + path + "\": " + std::strerror(errno));
  }
  if (::flock(FDescriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const std::string pid = HolderPid(FDescriptor);
    ::close(FDescriptor);
    if (error == EWOULDBLOCK) {
      throw EAlreadyRunning("Another Corvanta is already running in " + folder + " (pid " + pid +
                            ")");
    }
    throw EFileError("Cannot lock \"" + path + "\": " + std::strerror(error));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Only a hint for the next one who finds the lock taken, so a failure to
  // write it costs nothing.
  if (::ftruncate(FDescriptor, 0) == 0) {
    (void)!::pwrite(FDescriptor, pid.data(), pid.size(), 0);
  }
}

TInstanceLock::~TInstanceLock() {
  // Closing the descriptor releases the lock.
  ::close(FDescriptor);
}

}  // namespace corvanta
