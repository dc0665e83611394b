#include "cli/workdirs.h"

#include <filesystem>
#include <system_error>

#include "comm/test_files.h"

namespace zel::cli {

namespace fs = std::filesystem;

std::string SafePortName(const std::string& port) {
  std::string safe = port;
  for (char& c : safe) {
    if (c == '/' || c == ':') c = '_';
  }
  return safe;
}

bool PrepareWorkdir(const std::string& root, size_t position, const std::string& port, const std::string& sources,
                    std::string& path, std::string& reason) {
  path = (fs::path(root) / (std::to_string(position) + "-" + SafePortName(port))).string();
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
