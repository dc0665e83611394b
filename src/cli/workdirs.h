// A working directory of its own for each run of a multi-port run, so that
// no two runs write the same read-back copies.
#pragma once

#include <string>

namespace zel::cli {

// A port's name as one path component: '/' and ':' become '_'.
std::string SafePortName(const std::string& port);

// Creates `root`/<position>-<SafePortName(port)>/ (and `root` itself) if
// needed, and copies TEST.TXT and TEST.BIN into it from `sources` where it
// has none of its own. `path` gets the directory; false with a reason.
bool PrepareWorkdir(const std::string& root, size_t position, const std::string& port, const std::string& sources,
                    std::string& path, std::string& reason);

}  // namespace zel::cli
