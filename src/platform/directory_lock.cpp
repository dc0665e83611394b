#include "platform/directory_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zel::platform {

DirectoryLock::Result DirectoryLock::TryTake(const std::string& directory, std::string& reason) {
  Release();
  const std::string path = directory + "/" + kWorkdirLockName;
  // Never through a link, never held open across an exec.
  UniqueFd fd = UniqueFd::Open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (!fd.IsOpen()) {
    reason = "cannot make the lock file " + path + ": " + std::strerror(errno);
    return Result::Failed;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    reason = "the lock file " + path + " is not a regular file";
    return Result::Failed;
  }
  int locked = -1;
  do {
    locked = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK) {
      reason = "cannot lock " + path + ": " + std::strerror(error);
      return Result::Failed;
    }
    // Who has it, as the holder wrote it down.
    char text[32] = {};
    const ssize_t got = ::pread(fd.Get(), text, sizeof text - 1, 0);
    const std::string pid = got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
    const bool digits = !pid.empty() && pid.find_first_not_of("0123456789\n") == std::string::npos;
    reason = directory + " is in use by another run" +
             (digits ? " (process " + pid.substr(0, pid.find('\n')) + ")" : std::string());
    return Result::Busy;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.Get(), 0) == 0) [[maybe_unused]] const ssize_t ignored = ::pwrite(fd.Get(), pid.data(), pid.size(), 0);
  fd_ = std::move(fd);
  return Result::Held;
}

}  // namespace zel::platform
