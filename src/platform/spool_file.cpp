#include "platform/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fd_write.h"

namespace zel::platform {

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

SpoolFile SpoolFile::Make(const std::string& directory, std::string& reason) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return SpoolFile(fd);
  std::error_code ignored;
  const std::string temporary = std::filesystem::temp_directory_path(ignored).string();
  const int elsewhere = ::open(temporary.empty() ? "/tmp" : temporary.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (elsewhere >= 0) return SpoolFile(elsewhere);
  reason = "cannot make a file without a name in " + directory + " or " + temporary + ": " + std::strerror(errno);
  return SpoolFile();
}

bool SpoolFile::Append(const std::string& bytes, std::string& reason) {
  if (fd_ < 0) {
    reason = "no spool file";
    return false;
  }
  const size_t written = WriteFully(fd_, bytes.data(), bytes.size());
  if (written == bytes.size()) {
    size_ += bytes.size();
    return true;
  }
  reason = std::strerror(errno);
  [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(size_));
  ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
  return false;
}

bool SpoolFile::CopyTo(int to, uint64_t bytes) const {
  loff_t from = 0;
  uint64_t left = bytes;
  // In the kernel first; between file systems that cannot, or where the
  // call is not there, through a buffer.
  while (left > 0) {
    const ssize_t copied = ::copy_file_range(fd_, &from, to, nullptr, left, 0);
    if (copied > 0) {
      left -= static_cast<uint64_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    if (copied == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) {
      if (copied == 0) errno = EIO;
      return false;
    }
    break;
  }
  char buffer[16 * 1024];
  while (left > 0) {
    const ssize_t got = ::pread(fd_, buffer, std::min<uint64_t>(left, sizeof buffer), from);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    if (WriteFully(to, buffer, static_cast<size_t>(got)) != static_cast<size_t>(got)) return false;
    from += got;
    left -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace zel::platform
