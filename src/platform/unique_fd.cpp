#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zel::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

UniqueFd UniqueFd::Open(const std::string& path, int flags, mode_t mode) {
  return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

ExclusiveFileLock::ExclusiveFileLock(const UniqueFd& fd) : fd_(fd.Get()) {
  int done = -1;
  do {
    done = ::flock(fd_, LOCK_EX);
  } while (done != 0 && errno == EINTR);
  held_ = done == 0;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (!held_) return;
  const int saved = errno;
  ::flock(fd_, LOCK_UN);
  errno = saved;
}

}  // namespace zel::platform
