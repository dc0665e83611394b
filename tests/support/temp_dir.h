// A scratch directory for a run's local files, removed with everything in it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zel::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeltest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

 private:
  std::string path_;
};

// Open file descriptors of this process: a step must leave the count as it
// found it.
inline int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Things under a test file's name that are no regular file.
enum class OddFile { Directory, Fifo, FifoWithAReader, Device };
inline constexpr OddFile kOddFiles[] = {OddFile::Directory, OddFile::Fifo, OddFile::FifoWithAReader, OddFile::Device};
// Code that meets one must not wait on it: a test over kOddFiles gets this
// bound of its own (support/time_bound.h), far above what it takes.
inline constexpr std::chrono::seconds kOddFileBound{20};
inline const char* OddFileName(OddFile kind) {
  switch (kind) {
    case OddFile::Directory: return "a directory";
    case OddFile::Fifo: return "a FIFO";
    case OddFile::FifoWithAReader: return "a FIFO someone reads";
    case OddFile::Device: return "a device";
  }
  return "?";
}

// Makes one at `path`; a FIFO with a reader keeps its reading end open
// while the holder lives.
class OddFileHolder {
 public:
  OddFileHolder(OddFile kind, const std::string& path) {
    switch (kind) {
      case OddFile::Directory: std::filesystem::create_directory(path); break;
      case OddFile::Fifo: ::mkfifo(path.c_str(), 0600); break;
      case OddFile::FifoWithAReader:
        ::mkfifo(path.c_str(), 0600);
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
      case OddFile::Device: std::filesystem::create_symlink("/dev/zero", path); break;
    }
  }
  ~OddFileHolder() {
    if (reader_ >= 0) ::close(reader_);
  }
  OddFileHolder(const OddFileHolder&) = delete;
  OddFileHolder& operator=(const OddFileHolder&) = delete;

 private:
  int reader_ = -1;
};

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed + (i >> 8)) & 0xFF);
  return bytes;
}

}  // namespace zel::testing
