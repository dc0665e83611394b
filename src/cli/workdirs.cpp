#include "cli/workdirs.h"

#include <filesystem>
#include <system_error>

#include "comm/test_files.h"

namespace zel::cli {

namespace fs = std::filesystem;

std::string WorkdirName(size_t position, const std::string& port) {
  std::string name = std::to_string(position) + "-" + port;
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (name.size() > kWorkdirNameBytes) {
    size_t cut = kWorkdirNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    name.resize(cut);
  }
  return name;
}

bool PrepareWorkdir(const std::string& root, size_t position, const std::string& port, const std::string& sources,
                    std::string& path, std::string& reason) {
  path = (fs::path(root) / WorkdirName(position, port)).string();
  std::error_code error;
  fs::create_directories(path, error);
  if (error || !fs::is_directory(path)) {
    reason = "cannot make the directory " + path + (error ? ": " + error.message() : "");
    return false;
  }
  for (const char* name : comm::kSourceFiles) {
    const fs::path target = fs::path(path) / name;
    const fs::path source = fs::path(sources) / name;
    if (fs::exists(fs::symlink_status(target)) || !fs::is_regular_file(source)) continue;
    fs::copy_file(source, target, error);
    if (error) {
      reason = "cannot copy " + source.string() + " to " + path + ": " + error.message();
      return false;
    }
  }
  return true;
}

}  // namespace zel::cli
