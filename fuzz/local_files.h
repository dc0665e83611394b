// The local files of fuzzed runs: a scratch directory per process with one
// folder per pair of file sizes, each holding TEST.TXT and TEST.BIN. The
// files are small, so a run costs little; the read-back copies are removed
// before every run so that none is left from the previous input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/answer_script.h"

namespace zel::fuzz {

// What TEST.TXT or TEST.BIN holds at the given size: lines of text ended by
// CR LF, or every byte value in turn.
std::vector<uint8_t> SourceContents(FileSize size, bool text);

class LocalFiles {
 public:
  LocalFiles();   // creates the scratch directory; Ready() tells whether that worked
  ~LocalFiles();  // removes it with everything in it
  LocalFiles(const LocalFiles&) = delete;
  LocalFiles& operator=(const LocalFiles&) = delete;

  bool Ready() const { return !root_.empty(); }
  // The folder for a run with these sources, created on first use, without
  // read-back copies. Empty with a reason when it cannot be made ready.
  std::string PrepareFolder(FileSize textFile, FileSize binaryFile, std::string& reason);

 private:
  std::string root_;
  std::vector<bool> made_;
};

// The whole contents of a local file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& contents);

}  // namespace zel::fuzz
