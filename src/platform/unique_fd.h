// An open file descriptor that closes itself when it goes, so that every
// path of its owner releases it, and a lock on the file it is open on.
#pragma once

#include <string>
#include <sys/types.h>

namespace zel::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` over (-1: none).
  explicit UniqueFd(int fd) : fd_(fd) {}
  // Closes without touching errno, which may still tell why something failed.
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;

  // open(2) of `path` with `flags` and O_CLOEXEC: not open, errno telling
  // why, when it fails.
  static UniqueFd Open(const std::string& path, int flags, mode_t mode = 0644);

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int Release();
  // Closes it now (errno kept) and takes `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// flock(2): an exclusive lock on the file `fd` is open on, held until the
// lock goes (or the file's last descriptor is closed). Waits for another
// holder to let go.
class ExclusiveFileLock {
 public:
  explicit ExclusiveFileLock(const UniqueFd& fd);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace zel::platform
