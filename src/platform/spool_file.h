// A file without a name, for what a program keeps on disk rather than in
// memory while it runs: gone with the program, however it ends.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  SpoolFile(SpoolFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  SpoolFile& operator=(SpoolFile&& other) noexcept;

  // Made in `directory` when it can hold one (so that copies out of it stay
  // on one file system), otherwise in the system's temporary directory.
  // Check IsOpen(); `reason` says why not.
  static SpoolFile Make(const std::string& directory, std::string& reason);

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }
  // All of `bytes` at its end, or nothing (what went out is taken back);
  // false with a reason.
  bool Append(const std::string& bytes, std::string& reason);
  // Writes its first `bytes` to `to` at its position, the kernel copying
  // where it can; false with errno set. Safe beside an Append() on another
  // thread, which only adds beyond them.
  bool CopyTo(int to, uint64_t bytes) const;

 private:
  explicit SpoolFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace zel::platform
