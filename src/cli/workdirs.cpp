/*
 * Builds one directory name from a run's position and port, then has the platform layer prepare
 * that directory under the root.
 */
#include "cli/workdirs.h"

#include <filesystem>

#include "platform/work_directory.h"

namespace zel::cli {

std::string WorkdirName(size_t position, const std::string& port) {
  std::string name = std::to_string(position) + "-" + port;
  for (char& c : name) {
    // Unsigned, since a signed char would put UTF-8 bytes below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (name.size() > kWorkdirNameBytes) {
    // A three-byte character at bytes 98 to 100 moves the cut from 100 to 98.
    size_t cut = kWorkdirNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    name.resize(cut);
  }
  return name;
}

bool PrepareWorkdir(const std::string& root, size_t position, const std::string& port, const std::string& sources,
                    std::string& path, std::string& reason) {
  // Assigned before the preparation, so it is set even when that fails.
  path = (std::filesystem::path(root) / WorkdirName(position, port)).string();
  return platform::PrepareWorkDirectory(path, sources, reason);
}

}  // namespace zel::cli
