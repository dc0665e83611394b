/*
 * Chooses the root of the bench's work directories and prepares one directory per socket under it,
 * leaving the making and copying to the platform code.
 */
#include "bench_ui/socket_directory.h"

#include "platform/work_directory.h"

namespace zel::bench_ui {

std::string BenchWorkRoot(const std::string& given, std::string& note) {
  // Cleared first, so a note left from an earlier call does not outlive a successful one.
  note.clear();
  if (!given.empty()) return given;
  const std::string own = platform::UserWorkDirectory(platform::kBenchWorkName);
  if (!own.empty()) return own;
  note = "no work directory of the user's own: neither XDG_DATA_HOME nor HOME is set; the sockets work in " +
         platform::AbsolutePath(platform::kBenchWorkName);
  // The returned name is relative, so it depends on the current directory; the note spells out the
  // absolute path.
  return platform::kBenchWorkName;
}

bool PrepareSocketDirectory(const std::string& root, size_t socket, const std::string& port,
                            const std::string& samples, std::string& path, std::string& reason) {
  // The current directory's files first; the samples fill only what is
  // still missing.
  return platform::PrepareRunDirectory(root, socket + 1, port, {".", samples}, path, reason);
}

}  // namespace zel::bench_ui
