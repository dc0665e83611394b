// Local files of a test run (the sources and their read-back copies).
// A LocalFile closes itself when it goes out of scope, so every path of a
// step releases it.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile() { Close(); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  LocalFile(LocalFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LocalFile& operator=(LocalFile&& other) noexcept;

  // An existing regular file, read only. Check IsOpen() for the outcome.
  static LocalFile OpenForReading(const std::string& path);
  // A regular file created anew (truncated if it exists), write only.
  //
  // Both open without blocking and refuse anything but a regular file: a
  // FIFO or a device under a test file's name would otherwise hold the run
  // in open() or in a read for as long as it likes.
  static LocalFile CreateForWriting(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  // Up to `count` bytes; fewer only at the end of the file. Returns the
  // number read (0 at the end) or -1 when the read failed.
  int Read(uint8_t* buffer, int count);
  // All `count` bytes or false.
  bool Write(const uint8_t* data, int count);
  void Close();

 private:
  explicit LocalFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zel::platform
