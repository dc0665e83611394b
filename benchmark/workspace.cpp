/*
 * Gives the bench a scratch directory that lives as long as its Workspace object, and fills
 * directories in it with repeatable test files. A run takes a named directory first, has the files
 * written there, and afterwards compares originals and copies. Failures come back as an empty path
 * or as false, so callers must check before going on.
 */
#include "workspace.h"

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

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& reason) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so a late write error shows in the check below.
  out.close();
  if (!out) reason = "cannot write " + path;
  return static_cast<bool>(out);
}

}  // namespace

bool MakeTestFiles(const std::string& directory, size_t bytes, std::string& reason) {
  static const char kWords[][8] = {"card", "unit", "clock", "block", "line", "text", "byte", "file"};
  std::vector<uint8_t> text;
  text.reserve(bytes + 80);
  for (uint32_t lineNumber = 1; text.size() < bytes; ++lineNumber) {
    std::string line = std::to_string(lineNumber);
    for (uint32_t word = 0; line.size() < 60; ++word) line += std::string(" ") + kWords[(lineNumber * 7 + word) % 8];
    line += "\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  // Cuts the last line short to reach the exact size.
  text.resize(bytes);

  std::vector<uint8_t> binary(bytes);
  uint64_t state = 0x9E3779B97F4A7C15ULL;  // xorshift64: the same file every time
  for (uint8_t& byte : binary) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<uint8_t>(state >> 32);
  }
  return WriteFile(directory + "/TEST.TXT", text, reason) && WriteFile(directory + "/TEST.BIN", binary, reason);
}

bool SameContents(const std::string& a, const std::string& b) {
  std::error_code error;
  if (!fs::exists(a, error) || !fs::exists(b, error) || fs::file_size(a, error) != fs::file_size(b, error)) {
    return false;
  }
  return ReadWholeFile(a) == ReadWholeFile(b);
}

std::string SizeName(size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace zel::bench
