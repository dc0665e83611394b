// The folder that keeps failed runs' wire traces, $XDG_DATA_HOME/zeltest/traces,
// within a budget of bytes (ZELTEST_TRACE_BUDGET, 256 MiB unless set): each
// trace written there makes room for itself by removing the oldest traces
// first, so that a shift of failing soak iterations cannot fill the disk.
// Only the folder's *.trace files count, and only they are ever removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zel::records {

inline constexpr uint64_t kDefaultTraceBudget = uint64_t{256} << 20;

// A budget as ZELTEST_TRACE_BUDGET gives it: bytes, or a number with K, M
// or G (KiB, MiB, GiB: "512M"); "0" keeps no trace. False with a reason.
bool ParseTraceBudget(const std::string& text, uint64_t& bytes, std::string& reason);
// ZELTEST_TRACE_BUDGET, or the default when it is unset or empty; one that
// is no size leaves the default, with `problem` saying so ("" otherwise).
uint64_t TraceBudgetFromEnvironment(std::string& problem);
// "256 MiB", "1.5 KiB", "812 bytes".
std::string BytesShown(uint64_t bytes);

// $XDG_DATA_HOME/zeltest/traces (~/.local/share/zeltest/traces); "" when
// the user has no data directory.
std::string DefaultTraceDirectory();

struct TraceFolderUsage {
  uint64_t bytes = 0;
  uint64_t files = 0;
};
// What the traces in `directory` take now; a folder not made yet holds none.
// False with a reason when it cannot be read.
bool MeasureTraceFolder(const std::string& directory, TraceFolderUsage& usage, std::string& reason);

// One folder of traces and its budget, shared by every run of the program
// that writes there. It counts the folder's bytes and knows its oldest
// traces (a thousand, whatever the folder holds), and reads the folder
// again only when those are gone, when another program has changed it (at
// most every `rereadAfter`) or after a few hundred traces, so that a trace
// costs about the same and the memory stays small however many the folder
// holds.
class TraceFolder {
 public:
  // The program's one for `directory` (its budget from the environment).
  static TraceFolder& For(const std::string& directory);
  TraceFolder(std::string directory, uint64_t budget,
              std::chrono::milliseconds rereadAfter = std::chrono::milliseconds(2000));
  ~TraceFolder();
  TraceFolder(const TraceFolder&) = delete;
  TraceFolder& operator=(const TraceFolder&) = delete;

  uint64_t Budget() const { return budget_; }
  // Writes `text` as the new file `name` in the folder (made when missing),
  // then removes the oldest traces until the folder is within its budget
  // again, and returns the file's path. "" with a reason when it is not kept: the
  // budget is 0 or smaller than the trace, or the file cannot be written
  // whole, in which case nothing of it is left behind.
  std::string Keep(const std::string& name, const std::string& text, std::string& reason);

 private:
  struct Listing;
  bool Read(std::string& reason);
  bool ReadWhenStale(std::string& reason);
  // Removes the oldest traces but `newest` until the folder holds at most `budget`.
  void RemoveOldestBeyond(uint64_t budget, const std::string& newest);

  std::mutex mutex_;
  std::string directory_;
  uint64_t budget_;
  std::chrono::milliseconds rereadAfter_;
  std::unique_ptr<Listing> listing_;
};

}  // namespace zel::records
