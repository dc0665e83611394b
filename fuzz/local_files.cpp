/*
 * Makes the source files a run reads and hands out the folder that holds them. The constructor
 * makes one scratch root, PrepareFolder fills a numbered folder below it the first time a pair of
 * sizes is asked for, and later calls only clear the copies. An empty root_ marks failure
 * throughout: Ready, PrepareFolder and the destructor all test it.
 */
#include "fuzz/local_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fd_write.h"

namespace zel::fuzz {
namespace {

constexpr int kSizes = 4;

size_t ByteCount(FileSize size, bool text) {
  switch (size) {
    case FileSize::Short: return text ? 47 : 40;
    case FileSize::TwoBlocks: return 530;
    case FileSize::OneBlock: return 512;
    case FileSize::Empty: return 0;
  }
  return 0;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const size_t done = platform::WriteFully(fd, contents.data(), contents.size());
  // close comes first in the condition, so the descriptor is released even after a short write,
  // and its own failure counts too.
  return ::close(fd) == 0 && done == contents.size();
}

bool RemoveIfThere(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

std::vector<uint8_t> SourceContents(FileSize size, bool text) {
  std::vector<uint8_t> bytes(ByteCount(size, text));
  const std::string line = "ZEL fuzz line\r\n";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The text may stop inside a line: 47 bytes are three lines of 15 and then "ZE". In the binary
    // pattern 31 is odd, so 256 neighbouring positions give 256 different values; position 9 gives
    // 286, stored as 30.
    bytes[i] = text ? static_cast<uint8_t>(line[i % line.size()]) : static_cast<uint8_t>(i * 31 + 7);
  }
  return bytes;
}

LocalFiles::LocalFiles() : made_(kSizes * kSizes, false) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "zel-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name only after success.
  if (!error && ::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
}

LocalFiles::~LocalFiles() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

std::string LocalFiles::PrepareFolder(FileSize textFile, FileSize binaryFile, std::string& reason) {
  if (root_.empty()) {
    reason = "no scratch directory";
    return {};
  }
  // Ranges from 0 to 15: TwoBlocks text with Empty binary is 1 * 4 + 3, folder "7".
  const int index = static_cast<int>(textFile) * kSizes + static_cast<int>(binaryFile);
  const std::string folder = root_ + "/" + std::to_string(index);
  if (!made_[static_cast<size_t>(index)]) {
    // EEXIST is accepted because an earlier attempt may have made the folder and then failed to
    // write; the files are truncated and written again.
    if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        !WriteWholeFile(folder + "/TEST.TXT", SourceContents(textFile, true)) ||
        !WriteWholeFile(folder + "/TEST.BIN", SourceContents(binaryFile, false))) {
      reason = "cannot write the sources in " + folder + ": " + std::strerror(errno);
      return {};
    }
    // Set only after both writes, so a failed attempt is repeated at the next call.
    made_[static_cast<size_t>(index)] = true;
  }
  if (!RemoveIfThere(folder + "/TEST.TXT.$$$") || !RemoveIfThere(folder + "/TEST.BIN.$$$")) {
    reason = "cannot remove the copies in " + folder + ": " + std::strerror(errno);
    return {};
  }
  return folder;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& contents) {
  contents.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // On a read error contents keeps what was read so far, and only the result tells.
    if (n < 0) ok = false;
    if (n <= 0) break;
    contents.insert(contents.end(), buffer, buffer + n);
  }
  ::close(fd);
  return ok;
}

}  // namespace zel::fuzz
