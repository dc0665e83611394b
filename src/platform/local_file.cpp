#include "platform/local_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_write.h"

namespace zel::platform {

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

// Keeps `fd` only when it is a regular file, and then in blocking mode.
int RegularFileOnly(int fd) {
  if (fd < 0) return -1;
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LocalFile LocalFile::OpenForReading(const std::string& path) {
  return LocalFile(RegularFileOnly(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

LocalFile LocalFile::CreateForWriting(const std::string& path) {
  // O_TRUNC waits for nothing on a regular file and does nothing to a FIFO
  // or a device, which are refused once open.
  return LocalFile(RegularFileOnly(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644)));
}

int LocalFile::Read(uint8_t* buffer, int count) {
  if (fd_ < 0 || count < 0) return -1;
  int total = 0;
  while (total < count) {
    const ssize_t n = ::read(fd_, buffer + total, static_cast<size_t>(count - total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  return total;
}

bool LocalFile::Write(const uint8_t* data, int count) {
  if (fd_ < 0 || count < 0) return false;
  return WriteFully(fd_, data, static_cast<size_t>(count)) == static_cast<size_t>(count);
}

void LocalFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace zel::platform
