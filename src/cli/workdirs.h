// A working directory of its own for each run of a multi-port run, so that
// no two runs write the same read-back copies.
#pragma once

#include <string>

namespace zel::cli {

// The most bytes a work directory's name takes: well within every file
// system's limit on one name (255 bytes on Linux's own).
inline constexpr size_t kWorkdirNameBytes = 100;

// "<position>-<port>" as one path component: '/', ':' and control
// characters become '_', and a long name is cut (on a character boundary)
// to kWorkdirNameBytes. The position keeps it unique.
std::string WorkdirName(size_t position, const std::string& port);

// Creates `root`/WorkdirName(position, port)/ (and `root` itself) if
// needed, and copies TEST.TXT and TEST.BIN into it from `sources` where it
// has none of its own and `sources` has one, as
// platform::PrepareWorkDirectory does. `path` gets the directory; false
// with a reason.
bool PrepareWorkdir(const std::string& root, size_t position, const std::string& port, const std::string& sources,
                    std::string& path, std::string& reason);

}  // namespace zel::cli
