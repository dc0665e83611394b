#include "workspace.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "child_process.h"

namespace zel::bench {

namespace fs = std::filesystem;

Workspace::Workspace() {
  std::string pattern = (fs::temp_directory_path() / "zelbench-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string. On failure path_ stays empty and
  // Ok() is false.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

Workspace::~Workspace() {
  // The error_code form reports a failed removal instead of throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string Workspace::NewDirectory(const std::string& name) const {
  const fs::path path = fs::path(path_) / name;
  std::error_code error;
  fs::remove_all(path, error);
  // False also when the directory already exists, so leftovers that could not be removed are
  // reported, not reused.
  if (!fs::create_directories(path, error)) return "";
  return path.string();
}

// The files are made and compared a piece at a time: the bench's own
// memory stays small, so that what wait4 reports of a program it starts
// (a forked child starts from its parent's high-water mark) is the
// program's own.
constexpr size_t kPiece = 64 * 1024;

bool MakeTestFiles(const std::string& directory, size_t bytes, std::string& reason) {
  static const char kWords[][8] = {"card", "unit", "clock", "block", "line", "text", "byte", "file"};
  std::ofstream text(directory + "/TEST.TXT", std::ios::binary | std::ios::trunc);
  size_t written = 0;
  for (uint32_t lineNumber = 1; written < bytes; ++lineNumber) {
    std::string line = std::to_string(lineNumber);
    for (uint32_t word = 0; line.size() < 60; ++word) line += std::string(" ") + kWords[(lineNumber * 7 + word) % 8];
    line += "\r\n";
    const size_t take = std::min(line.size(), bytes - written);
    text.write(line.data(), static_cast<std::streamsize>(take));
    written += take;
  }
  text.close();
  if (!text) {
    reason = "cannot write " + directory + "/TEST.TXT";
    return false;
  }
  std::ofstream binary(directory + "/TEST.BIN", std::ios::binary | std::ios::trunc);
  uint64_t state = 0x9E3779B97F4A7C15ULL;  // xorshift64: the same file every time
  std::vector<char> piece(kPiece);
  for (size_t done = 0; done < bytes;) {
    const size_t count = std::min(kPiece, bytes - done);
    for (size_t i = 0; i < count; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      piece[i] = static_cast<char>(static_cast<uint8_t>(state >> 32));
    }
    binary.write(piece.data(), static_cast<std::streamsize>(count));
    done += count;
  }
  binary.close();
  if (!binary) reason = "cannot write " + directory + "/TEST.BIN";
  return static_cast<bool>(binary);
}

bool SameContents(const std::string& a, const std::string& b) {
  std::error_code error;
  if (!fs::exists(a, error) || !fs::exists(b, error) || fs::file_size(a, error) != fs::file_size(b, error)) {
    return false;
  }
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> one(kPiece), other(kPiece);
  for (;;) {
    first.read(one.data(), static_cast<std::streamsize>(one.size()));
    second.read(other.data(), static_cast<std::streamsize>(other.size()));
    const std::streamsize got = first.gcount();
    if (got != second.gcount() || !std::equal(one.begin(), one.begin() + got, other.begin())) return false;
    if (got == 0) return true;
  }
}

std::string SizeName(size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace zel::bench
