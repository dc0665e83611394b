// The bench's scratch space: a temporary directory removed with everything
// in it, and the test files a run reads, made to a size.
#pragma once

#include <cstddef>
#include <string>

namespace zel::bench {

class Workspace {
 public:
  Workspace();  // a fresh directory under $TMPDIR or /tmp
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // A new, empty directory inside; empty when it cannot be made.
  std::string NewDirectory(const std::string& name) const;

 private:
  std::string path_;
};

// Writes TEST.TXT (lines of text with CR LF, never an ETX byte, which would
// end a text block early) and TEST.BIN (every byte value, pseudo-random)
// of exactly `bytes` bytes each into `directory`. False with the reason.
bool MakeTestFiles(const std::string& directory, size_t bytes, std::string& reason);

// True when `a` and `b` hold the same bytes.
bool SameContents(const std::string& a, const std::string& b);

// "4 KiB", "16 MiB".
std::string SizeName(size_t bytes);

}  // namespace zel::bench
